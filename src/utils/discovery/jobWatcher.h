// JobWatcher polls the status of one submitted job on its own thread until the job ends or the
// watcher gives up: every 3 seconds, at most max_tries + 2 polls (a little over 5 minutes).
//
//   auto *watcher = new JobWatcher(std::nullopt, this);
//   connect(watcher, &JobWatcher::statusReported, this, &Page::updateSimpleStatus);
//   watcher->setJobId(jobId);
//   watcher->start();
//
// statusReported(status) is the progress: every status seen ("pending", "running", ...), the final
// one ("complete", "failed", "panic", "killed"), "timeout" when it gives up, or "unavailable" when the
// farm API cannot be loaded. The result then says how the watch ended: None once a final status was
// seen (the job's own success or failure is that status), TimedOut, Unavailable, or Cancelled after
// cancel(). A cancel takes effect after the current sleep and is never undone, so a cancelled watcher
// ends at once when started again.
#pragma once

#include "utils/base/workerThread.h"

#include <QString>
#include <QtGlobal>
#include <optional>

class JobWatcher final : public WorkerThread {
    Q_OBJECT
public:
    explicit JobWatcher(std::optional<qint64> job_id = std::nullopt, QObject *parent = nullptr);
    // Cancels a running watch and waits for its result.
    ~JobWatcher() override;

    // --- Settings, before start().
    void setJobId(std::optional<qint64> job_id) { configure(jobId_, job_id, "the job id"); }
    void setMaxTries(int tries) { configure(maxTries_, tries, "the number of polls"); }
    // The sleep between polls, in milliseconds.
    void setPollIntervalMs(int milliseconds) { configure(pollIntervalMs_, milliseconds, "the poll interval"); }

    const std::optional<qint64> &jobId() const { return jobId_; }
    int maxTries() const { return maxTries_; }

    // The latest status reported, "None" before the first.
    QString lastStatus() const { return published(lastStatus_); }

Q_SIGNALS:
    void statusReported(const QString &status);

private:
    Outcome work() override;
    void report(const QString &status);

    std::optional<qint64> jobId_;
    int maxTries_ = 100;
    int pollIntervalMs_ = 3000;
    QString lastStatus_ = QStringLiteral("None");  // published by the run
};
