// JobWatcher polls the status of one submitted job on its own thread until the job ends or the
// watcher gives up: every 3 seconds, at most max_tries + 2 polls (a little over 5 minutes).
//
//   auto *watcher = new JobWatcher(std::nullopt, this);
//   connect(watcher, &JobWatcher::returnSignal, this, &Page::updateSimpleStatus);
//   watcher->setJobId(jobId);
//   watcher->start();
//
// returnSignal(status) reports every status seen ("pending", "running", ...), the final one
// ("complete", "failed", "panic", "killed"), "timeout" when it gives up, or "unavailable" when the
// farm API cannot be loaded. stop() takes effect after the current sleep and is never undone, so a
// stopped watcher ends at once when started again.
#pragma once

#include <QString>
#include <QThread>
#include <QtGlobal>
#include <atomic>
#include <optional>

class JobWatcher : public QThread {
    Q_OBJECT
public:
    explicit JobWatcher(std::optional<qint64> job_id = std::nullopt, QObject *parent = nullptr);
    // Stops a running watch and waits for it to end.
    ~JobWatcher() override;

    // Set while the watcher is idle.
    void setJobId(std::optional<qint64> job_id);
    // Safe from any thread while the watcher runs.
    void stop();

    std::optional<qint64> job_id;
    std::atomic<bool> stop_requested{false};
    int max_tries = 100;
    // The sleep between polls, in milliseconds.
    int pollIntervalMs = 3000;

Q_SIGNALS:
    void returnSignal(const QString &status);

protected:
    void run() override;
};
