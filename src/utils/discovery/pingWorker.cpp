#include "utils/discovery/pingWorker.h"

#include "utils/base/log.h"
#include "vx/configOperations.h"
#include "vx/literal.h"

#include <QVariantMap>
#include <optional>

PingWorker::PingWorker(bool ping_supervisor, int timeout, QObject *parent)
    : QThread(parent), ping_supervisor(ping_supervisor), timeout(timeout), workerRunningMode(localWorkerRunningMode)
{
}

PingWorker::~PingWorker()
{
    requestInterruption();
    wait();
}

void PingWorker::run()
{
    VLOG_RUNNING(QStringLiteral("PingWorker"), QStringLiteral("run"));
    const QString unknown = QStringLiteral("Unknown");
    if (!vx::available()) {
        VLOG_WARNING(QStringLiteral("vx API not available; cannot discover supervisor/worker."));
        Q_EMIT finishedSignal(QStringLiteral("{}"), unknown);
        return;
    }

    const std::optional<QString> pingTarget =
        target.isEmpty() ? std::nullopt : std::optional<QString>(target);
    QVariantMap result;
    QString workerMode = unknown;
    for (int attempt = 0; attempt < allowedDiscoveryTimeInSeconds && !isInterruptionRequested(); ++attempt) {
        QThread::msleep(static_cast<unsigned long>(tryIntervalMs));
        // One try lasts at most the core's client time-out: the core connects, sends and reads
        // within that limit on this thread, and answers "" when nobody replied in time.
        result = ping_supervisor ? vx::ping(pingTarget, true).toMap()
                                 : vx::workerping(target, true).toMap();
        if (result.isEmpty())
            continue;
        if (!ping_supervisor) {
            const QString running = workerRunningMode ? workerRunningMode() : QString();
            workerMode = running.isEmpty() ? QStringLiteral("False") : running;
        }
        break;
    }
    Q_EMIT finishedSignal(vx::literal(result), workerMode);
}
