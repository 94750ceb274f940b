// The thread scheduler: a thread that starts worker threads from a first-in-first-out queue and keeps
// at most `max_running` of them running at once, until the queue is empty and the running ones are done.
// Stages and pages watch its started/finished notifications and `has_finished` instead of the workers.
//
//   auto queue = std::make_shared<WorkerQueue>();
//   queue->put(worker);                       // workers stay owned by the caller
//   scheduler.updateQueue(queue);
//   scheduler.start();
#pragma once

#include "utils/base/workerThread.h"

#include <QMutex>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

// Thread-safe FIFO of workers. The queue does not own them: the stage or page that made the workers
// keeps them alive until the scheduler has finished.
class WorkerQueue {
public:
    void put(WorkerThread *worker);
    // The next worker, or nullptr when the queue is empty; never waits.
    WorkerThread *takeNoWait();
    // Keeps only the waiting workers keep answers true for, in order, as one step (the scheduler
    // cannot take one in between); keep must not call the queue. Returns how many were dropped.
    int retain(const std::function<bool(WorkerThread *worker)> &keep);
    bool empty() const;
    int size() const;

private:
    mutable QMutex mutex_;
    QQueue<WorkerThread *> items_;
};

class ThreadScheduler : public QThread {
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 300;

    explicit ThreadScheduler(std::shared_ptr<WorkerQueue> queue = nullptr, int max_running = 3,
                             QObject *parent = nullptr);
    // Stops the scheduling and waits for the scheduler's own thread (at most one poll), never for
    // the workers.
    ~ThreadScheduler() override;

    // Starts a run. Hides QThread::start() so that a stop belongs to the run it was asked for: the
    // previous run's stop is forgotten here, on the caller's thread, and a stop that lands before
    // the new thread reaches run() is still honoured. Call it on a ThreadScheduler, not a QThread.
    void start(QThread::Priority priority = InheritPriority);

    // Replaces the queue; called from the main thread before start().
    void updateQueue(std::shared_ptr<WorkerQueue> queue);
    std::shared_ptr<WorkerQueue> queue() const;

    // Stops the scheduling: queued workers never start, running ones are not waited for.
    void requestStop();
    // Takes every waiting worker out of the queue and discards it (the owner still owns it).
    void clearQueue();

    const int max_running;  // at least 1: a limit below that could never finish the queue
    std::atomic<bool> stop_requested{false};
    // Set at the end of a completed run; never cleared, also not by a later start.
    std::atomic<bool> has_finished{false};
    // 0 after a completed run, 1 when the run had no queue, 2 when a stop came before the run began
    // (nothing started, has_finished untouched); -1 before the first run ends.
    std::atomic<int> exit_code{-1};
    static constexpr int kStoppedBeforeRun = 2;

protected:
    void run() override;

private:
    // A worker's end and a stop wake the scheduler at once; the poll is only the longest wait.
    void noteWorkerEnded(WorkerThread *worker);
    void wake();
    // Waits until a worker ends or a stop comes (or the poll passes), unless one already did since
    // the last call.
    void waitForWake();
    // Whether the worker ended: its thread is finished, or it said so just before finishing.
    bool ended(WorkerThread *worker);
    QMetaObject::Connection watchEnd(WorkerThread *worker);

    mutable QMutex queueMutex_;
    std::shared_ptr<WorkerQueue> queue_;

    QMutex wakeMutex_;
    QWaitCondition wakeCondition_;
    quint64 wakeups_ = 0;         // guarded by wakeMutex_
    quint64 wakeupsSeen_ = 0;     // the scheduler thread's own
    QSet<WorkerThread *> endedWorkers_;  // guarded by wakeMutex_
};
