#include "utils/discovery/jobWatcher.h"

#include "utils/base/log.h"
#include "vx/configOperations.h"
#include "vx/jobOperations.h"

#include <QStringList>
#include <exception>

namespace {

QString idText(const std::optional<qint64> &id)
{
    return id ? QString::number(*id) : QStringLiteral("None");
}

bool isFinal(const QString &status)
{
    static const QStringList finalStates{QStringLiteral("complete"), QStringLiteral("failed"),
                                         QStringLiteral("panic"), QStringLiteral("killed")};
    return finalStates.contains(status);
}

// The job's status, or nothing when the supervisor knows no such job or could not be asked (a
// failed poll counts like an empty one, and the watch goes on).
std::optional<QString> pollStatus(qint64 id)
{
    try {
        vx::JobQuery query;
        query.id = id;
        const QList<vx::Job> jobs = vx::jobinfo(query);
        if (jobs.isEmpty())
            return std::nullopt;
        return jobs.first().value(QStringLiteral("status")).toString();
    } catch (const std::exception &error) {
        VLOG_DEBUG(QStringLiteral("job %1 could not be polled: %2").arg(id).arg(QString::fromUtf8(error.what())));
        return std::nullopt;
    }
}

}  // namespace

JobWatcher::JobWatcher(std::optional<qint64> job_id, QObject *parent) : QThread(parent), job_id(job_id) {}

JobWatcher::~JobWatcher()
{
    stop();
    wait();
}

void JobWatcher::setJobId(std::optional<qint64> id)
{
    job_id = id;
}

void JobWatcher::stop()
{
    stop_requested = true;
}

void JobWatcher::run()
{
    VLOG_RUNNING(QStringLiteral("JobWatcher"), QStringLiteral("run"));
    if (!vx::available()) {
        VLOG_WARNING(QStringLiteral("vx API not available; cannot watch job %1.").arg(idText(job_id)));
        Q_EMIT returnSignal(QStringLiteral("unavailable"));
        return;
    }

    bool done = false;
    int tries = 0;
    QString lastStatus = QStringLiteral("None");
    while (!stop_requested && !done) {
        if (job_id) {
            if (const std::optional<QString> status = pollStatus(*job_id)) {
                lastStatus = *status;
                VLOG_DEBUG(QStringLiteral("checking job %1: %2").arg(*job_id).arg(*status));
                if (isFinal(*status))
                    done = true;
                Q_EMIT returnSignal(*status);
            }
        }
        // A poll that found the job finished is the last word; it is not followed by "timeout".
        if (!done && tries > max_tries) {
            VLOG_DEBUG(QStringLiteral("Timing out looking for status on job %1 (%2).").arg(idText(job_id), lastStatus));
            done = true;
            Q_EMIT returnSignal(QStringLiteral("timeout"));
        }
        VLOG_DEBUG(QStringLiteral("job thread sleeping for job %1").arg(idText(job_id)));
        QThread::msleep(static_cast<unsigned long>(pollIntervalMs));
        ++tries;
    }
}
