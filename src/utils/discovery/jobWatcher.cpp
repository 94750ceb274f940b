/*
 * Runs JobWatcher's poll loop on the worker thread. Each pass asks the supervisor for the job's
 * status. A status it gets goes through report(), which publishes it for lastStatus() and emits
 * statusReported. The pass then sleeps one poll interval. The loop ends with None on a final
 * status, TimedOut once tries passes maxTries_, or Cancelled when cancelRequested() is seen at the
 * top of a pass. Nothing here clears a cancel, so a cancel stays in force for later starts.
 */
#include "utils/discovery/jobWatcher.h"

#include "utils/base/log.h"
#include "vx/configOperations.h"
#include "vx/jobOperations.h"

#include <QStringList>
#include <exception>

namespace {

// Text for log and error lines: the id, or "None" when no job id was set.
QString idText(const std::optional<qint64> &id)
{
    return id ? QString::number(*id) : QStringLiteral("None");
}

bool isFinal(const QString &status)
{
    // The statuses after which a job changes no more; polling stops as soon as one is seen.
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
        // Only the first job returned is read.
        return jobs.first().value(QStringLiteral("status")).toString();
    } catch (const std::exception &error) {
        VLOG_DEBUG(QStringLiteral("job %1 could not be polled: %2").arg(id).arg(QString::fromUtf8(error.what())));
        return std::nullopt;
    }
}

}  // namespace

JobWatcher::JobWatcher(std::optional<qint64> job_id, QObject *parent) : WorkerThread(QString(), parent), jobId_(job_id) {}

JobWatcher::~JobWatcher()
{
    stopAndWait();
}

void JobWatcher::report(const QString &status)
{
    publish(lastStatus_, status);
    Q_EMIT statusReported(status);
}

WorkerThread::Outcome JobWatcher::work()
{
    VLOG_RUNNING(QStringLiteral("JobWatcher"), QStringLiteral("run"));
    if (!vx::available()) {
        VLOG_WARNING(QStringLiteral("vx API not available; cannot watch job %1.").arg(idText(jobId_)));
        report(QStringLiteral("unavailable"));
        return {Error::Unavailable, QStringLiteral("vx API not available")};
    }

    // Kept only for the give-up log line; callers read lastStatus_ through lastStatus() instead.
    QString lastStatus = QStringLiteral("None");
    // tries counts passes, not answered polls, so a pass with no id or no answer still moves
    // toward the give-up. With maxTries_ 2, passes 0 to 3 each poll and pass 3 gives up: max_tries
    // + 2 polls in all, 102 by default.
    for (int tries = 0; !cancelRequested(); ++tries) {
        bool done = false;
        if (jobId_) {
            if (const std::optional<QString> status = pollStatus(*jobId_)) {
                lastStatus = *status;
                VLOG_DEBUG(QStringLiteral("checking job %1: %2").arg(*jobId_).arg(*status));
                done = isFinal(*status);
                report(*status);
            }
        }
        // A poll that found the job finished is the last word; it is not followed by "timeout".
        const bool givingUp = !done && tries > maxTries_;
        if (givingUp) {
            VLOG_DEBUG(QStringLiteral("Timing out looking for status on job %1 (%2).").arg(idText(jobId_), lastStatus));
            report(QStringLiteral("timeout"));
        }
        VLOG_DEBUG(QStringLiteral("job thread sleeping for job %1").arg(idText(jobId_)));
        // The sleep comes before both returns, so a final status or the give-up hands back its
        // result one poll interval later, and a cancel is noticed only after it.
        QThread::msleep(static_cast<unsigned long>(pollIntervalMs_));
        if (done)
            return {};
        if (givingUp)
            return {Error::TimedOut, QStringLiteral("No final status for job %1 after %2 polls")
                                         .arg(idText(jobId_)).arg(tries + 1)};
    }
    // Reached only when cancelRequested() was true at the top of a pass.
    return {Error::Cancelled, QStringLiteral("The watch of job %1 was stopped").arg(idText(jobId_))};
}
