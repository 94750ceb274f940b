/*
 * Runs PingWorker's search on the worker thread. Each try waits tryIntervalMs_ and then pings the
 * supervisor or the worker once. The first non-empty answer is published as a literal, together
 * with a worker mode, and ends the run with None. If every try goes unanswered, an empty mapping
 * and "Unknown" are published instead, and the run ends with NoAnswer or Cancelled.
 * publishAnswer() sets both published fields together, so answer() and workerMode() always come
 * from the same search.
 */
#include "utils/discovery/pingWorker.h"

#include "utils/base/log.h"
#include "vx/configOperations.h"
#include "vx/literal.h"

#include <QVariantMap>
#include <optional>

namespace {

// The worker mode for every outcome other than an answered worker ping.
const QString kUnknown = QStringLiteral("Unknown");

}  // namespace

PingWorker::PingWorker(bool ping_supervisor, int timeout, QObject *parent)
    : WorkerThread(QString(), parent),
      pingSupervisor_(ping_supervisor),
      timeout_(timeout),
      workerRunningMode_(localWorkerRunningMode)
{
}

PingWorker::~PingWorker()
{
    stopAndWait();
}

void PingWorker::publishAnswer(const QString &answer, const QString &workerMode)
{
    publish(answer_, answer);
    publish(workerMode_, workerMode);
}

WorkerThread::Outcome PingWorker::work()
{
    VLOG_RUNNING(QStringLiteral("PingWorker"), QStringLiteral("run"));
    // Like QThread's interruption, a cancel belongs to the search it was asked for.
    forgetCancel();
    if (!vx::available()) {
        VLOG_WARNING(QStringLiteral("vx API not available; cannot discover supervisor/worker."));
        publishAnswer(QStringLiteral("{}"), kUnknown);
        return {Error::Unavailable, QStringLiteral("vx API not available")};
    }

    // nullopt makes vx::ping use the default supervisor; the worker ping below is given target_ as
    // it is, even when empty.
    const std::optional<QString> pingTarget =
        target_.isEmpty() ? std::nullopt : std::optional<QString>(target_);
    // The limit is a count of tries; it equals seconds only with the default 1000 ms interval. The
    // sleep comes first, so even the first answer arrives one interval after start.
    for (int attempt = 0; attempt < allowedDiscoveryTimeInSeconds_ && !cancelRequested(); ++attempt) {
        QThread::msleep(static_cast<unsigned long>(tryIntervalMs_));
        // One try lasts at most the core's client time-out: the core connects, sends and reads
        // within that limit on this thread, and answers "" when nobody replied in time.
        const QVariantMap found = pingSupervisor_ ? vx::ping(pingTarget, true).toMap()
                                                  : vx::workerping(target_, true).toMap();
        if (found.isEmpty())
            continue;
        QString workerMode = kUnknown;
        // Only an answered worker ping asks how the local worker service runs; an empty reply from
        // that question is reported as "False".
        if (!pingSupervisor_) {
            const QString running = workerRunningMode_ ? workerRunningMode_() : QString();
            workerMode = running.isEmpty() ? QStringLiteral("False") : running;
        }
        publishAnswer(vx::literal(found), workerMode);
        return {};
    }
    publishAnswer(vx::literal(QVariantMap()), kUnknown);
    // The flag is read after the loop, so a cancel that lands during the last try also ends as
    // Cancelled rather than NoAnswer.
    if (cancelRequested())
        return {Error::Cancelled, QStringLiteral("The search was cancelled")};
    return {Error::NoAnswer, QStringLiteral("Nothing answered at '%1'")
                                 .arg(target_.isEmpty() ? QStringLiteral("the default supervisor") : target_)};
}
