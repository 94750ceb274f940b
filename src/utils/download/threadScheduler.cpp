/*
 * Runs worker threads from a shared first-in-first-out queue on the scheduler's own thread, with
 * at most max_running of them active at once. WorkerQueue puts one mutex around every queue
 * operation. run() starts the first batch. After that, each time a worker ends it refills that
 * worker's slot from the queue. Between checks it sleeps on a condition variable that worker
 * endings and stops signal, and pollIntervalMs is the longest it sleeps. requestStop empties the
 * queue and wakes the loop. run() finishes by waiting on the last workers, dropping its signal
 * connections and recording has_finished and exit_code.
 */
#include "utils/download/threadScheduler.h"

#include "utils/base/log.h"

#include <QMutexLocker>
#include <QVector>
#include <algorithm>
#include <utility>

void WorkerQueue::put(WorkerThread *worker)
{
    QMutexLocker lock(&mutex_);
    items_.enqueue(worker);
}

WorkerThread *WorkerQueue::takeNoWait()
{
    QMutexLocker lock(&mutex_);
    // The emptiness test and the dequeue happen under one lock, so two callers can never both take
    // the same last worker.
    return items_.isEmpty() ? nullptr : items_.dequeue();
}

int WorkerQueue::retain(const std::function<bool(WorkerThread *worker)> &keep)
{
    QMutexLocker lock(&mutex_);
    // The kept workers go into a new queue that replaces the old one. The predicate runs while the
    // lock is held.
    QQueue<WorkerThread *> kept;
    for (WorkerThread *worker : std::as_const(items_)) {
        if (keep(worker))
            kept.enqueue(worker);
    }
    // For example, 5 waiting workers with keep true for 2 of them leaves those 2 in their order
    // and returns 3.
    const int dropped = int(items_.size() - kept.size());
    items_ = kept;
    return dropped;
}

bool WorkerQueue::empty() const
{
    QMutexLocker lock(&mutex_);
    return items_.isEmpty();
}

int WorkerQueue::size() const
{
    QMutexLocker lock(&mutex_);
    return items_.size();
}

// A limit of 0 or a negative limit is raised to 1.
ThreadScheduler::ThreadScheduler(std::shared_ptr<WorkerQueue> queue, int max_running, QObject *parent)
    : QThread(parent), max_running(std::max(1, max_running)), queue_(std::move(queue))
{
}

ThreadScheduler::~ThreadScheduler()
{
    if (isRunning()) {
        requestStop();
        // run() returns soon after the stop flag is set. The main loop stops on the flag, and the
        // final loop stops waiting on each worker at its next poll.
        wait();
    }
}

void ThreadScheduler::start(QThread::Priority priority)
{
    // The flag is reset only when no run is active; calling start on a running scheduler keeps
    // that run's pending stop.
    if (!isRunning())
        stop_requested = false;
    QThread::start(priority);
}

void ThreadScheduler::updateQueue(std::shared_ptr<WorkerQueue> queue)
{
    VLOG_RUNNING(QStringLiteral("ThreadScheduler"), QStringLiteral("updateQueue"));
    // The shared_ptr itself is read from the scheduler thread and from requestStop, so replacing
    // it needs queueMutex_.
    QMutexLocker lock(&queueMutex_);
    queue_ = std::move(queue);
}

std::shared_ptr<WorkerQueue> ThreadScheduler::queue() const
{
    QMutexLocker lock(&queueMutex_);
    return queue_;
}

void ThreadScheduler::requestStop()
{
    VLOG_INFO(QStringLiteral("Thread abort requested"));
    stop_requested = true;
    // Draining matters because the refill step in run() does not check the stop flag; an empty
    // queue means nothing more can start.
    if (const auto q = queue()) {
        while (q->takeNoWait())
            VLOG_DEBUG(QStringLiteral("popping the thread queue"));
    }
    quit();
    // Without this, a scheduler sleeping in waitForWake would only notice the stop when the poll
    // runs out.
    wake();
}

void ThreadScheduler::wake()
{
    QMutexLocker lock(&wakeMutex_);
    // This is a counter rather than a flag so that a wake arriving before waitForWake starts
    // waiting is still seen as new.
    ++wakeups_;
    wakeCondition_.wakeAll();
}

void ThreadScheduler::noteWorkerEnded(WorkerThread *worker)
{
    QMutexLocker lock(&wakeMutex_);
    // The finished signal runs on the worker's thread, possibly before isFinished() reports true,
    // so the end is recorded here as well.
    endedWorkers_.insert(worker);
    ++wakeups_;
    wakeCondition_.wakeAll();
}

void ThreadScheduler::waitForWake()
{
    QMutexLocker lock(&wakeMutex_);
    // For example, wakeups_ 5 and wakeupsSeen_ 4 returns at once and records 5. Equal counts sleep
    // up to pollIntervalMs unless woken.
    if (wakeups_ == wakeupsSeen_)
        wakeCondition_.wait(&wakeMutex_, pollIntervalMs);
    wakeupsSeen_ = wakeups_;
}

bool ThreadScheduler::ended(WorkerThread *worker)
{
    // A finished thread is answered without taking the lock.
    if (worker->isFinished())
        return true;
    QMutexLocker lock(&wakeMutex_);
    return endedWorkers_.contains(worker);
}

QMetaObject::Connection ThreadScheduler::watchEnd(WorkerThread *worker)
{
    {
        QMutexLocker lock(&wakeMutex_);
        endedWorkers_.remove(worker);  // a worker run again has not ended yet
    }
    // Direct: the worker's own thread says it is done, with no event loop in between.
    return connect(worker, &QThread::finished, this, [this, worker] { noteWorkerEnded(worker); },
                   Qt::DirectConnection);
}

void ThreadScheduler::clearQueue()
{
    if (const auto q = queue()) {
        // The workers are only dropped from the queue; their owners still hold them.
        while (q->takeNoWait()) {
        }
    }
}

void ThreadScheduler::run()
{
    VLOG_RUNNING(QStringLiteral("ThreadScheduler"), QStringLiteral("run"));
    // One copy is kept for the whole run, so an updateQueue during the run does not change which
    // queue is drained.
    const auto q = queue();
    if (!q) {
        VLOG_DEBUG(QStringLiteral("No queue items to run in scheduler.  Exiting in error."));
        exit_code = 1;
        return;
    }
    // start() forgot any earlier stop, so a stop seen here was asked for this run before it began:
    // the queue is already empty and the run ends as stopped, not as a completed one.
    if (stop_requested) {
        VLOG_DEBUG(QStringLiteral("Scheduler stopped before it began"));
        exit_code = kStoppedBeforeRun;
        return;
    }

    {
        QMutexLocker lock(&wakeMutex_);
        // Ends recorded by an earlier run, and wakes counted before this point, must not count as
        // activity in this run.
        endedWorkers_.clear();
        wakeupsSeen_ = wakeups_;
    }
    QVector<QMetaObject::Connection> endWatches;
    QVector<WorkerThread *> running;
    // Fewer workers start when the queue is shorter. For example, a limit of 3 and 2 queued
    // workers gives a running list of 2.
    for (int i = 0; i < max_running; ++i) {
        WorkerThread *worker = q->takeNoWait();
        if (!worker)
            break;
        running.append(worker);
        VLOG_DEBUG(QStringLiteral("Starting (ini) thread for '%1'").arg(worker->widgetName()));
        // The watch is connected before start() so that a worker that ends immediately is still
        // recorded.
        endWatches << watchEnd(worker);
        worker->start();
    }

    // The loop stops as soon as the queue is empty. Workers that are still running are waited for
    // afterwards.
    while (!q->empty() && !stop_requested) {
        for (auto &slot : running) {
            if (!ended(slot))
                continue;
            WorkerThread *next = q->takeNoWait();
            // An ended slot with nothing to replace it keeps its finished worker, and the final
            // wait on that worker returns at once.
            if (!next)
                continue;
            // Assigning through the reference replaces the slot in running, so only the newest
            // worker of each slot is waited for at the end.
            slot = next;
            VLOG_DEBUG(QStringLiteral("Starting (queue) thread for '%1'").arg(next->widgetName()));
            endWatches << watchEnd(next);
            next->start();
        }
        waitForWake();
    }

    for (int i = 0; i < running.size(); ++i) {
        VLOG_DEBUG(QStringLiteral("waiting on thread %1...").arg(i));
        WorkerThread *worker = running.at(i);
        // Waiting in poll-sized steps lets a stop that arrives now end the run within one poll.
        while (!stop_requested && !worker->wait(pollIntervalMs)) {
        }
        // After a stop, the worker is asked to quit and is not waited for any longer.
        if (stop_requested)
            worker->quit();
        VLOG_DEBUG(QStringLiteral("done with thread %1.").arg(i));
    }

    // Dropping the connections keeps later finished signals from reused workers out of
    // endedWorkers_.
    for (const QMetaObject::Connection &watch : endWatches)
        disconnect(watch);
    VLOG_DEBUG(QStringLiteral("Scheduler exiting normally"));
    // has_finished is only set here, on a completed run. The early returns for a missing queue or
    // an early stop leave it unchanged.
    has_finished = true;
    exit_code = 0;
}
