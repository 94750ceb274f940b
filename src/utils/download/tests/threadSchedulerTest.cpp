// The scheduler against workers whose start and end the test controls: each gated worker records
// that it started and then waits for the test to open its gate.
#include "utils/base/log.h"
#include "utils/download/threadScheduler.h"
#include "tests/support/eventLoopWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSemaphore>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>

namespace {

// What the workers did, in the order they did it.
class Recorder {
public:
    // Workers call this from their own threads, so every field is guarded by the mutex.
    // maxRunning_ is the peak of running_ seen at any start; three starts before any end gives 3.
    void started(const QString &name)
    {
        QMutexLocker lock(&mutex_);
        started_ << name;
        ++running_;
        maxRunning_ = std::max(maxRunning_, running_);
    }
    void ended(const QString &name)
    {
        QMutexLocker lock(&mutex_);
        ended_ << name;
        --running_;
    }
    // Each accessor returns a copy taken under the lock, so callers never read a list while a
    // worker appends to it.
    QStringList startedNames() const { QMutexLocker lock(&mutex_); return started_; }
    QStringList endedNames() const { QMutexLocker lock(&mutex_); return ended_; }
    int maxRunning() const { QMutexLocker lock(&mutex_); return maxRunning_; }

private:
    mutable QMutex mutex_;
    QStringList started_, ended_;
    int running_ = 0, maxRunning_ = 0;
};

// work() blocks on a semaphore until open() releases one permit. If open() comes first, the permit
// is already there and work() passes straight through.
class GatedWorker : public WorkerThread {
public:
    GatedWorker(const QString &name, Recorder &recorder) : WorkerThread(name), recorder_(recorder) {}
    // Releases the gate and joins the thread, so a worker still blocked in work() (for example,
    // one left running after a stop) is never destroyed while its thread runs. An extra permit
    // left on an ended worker does no harm.
    ~GatedWorker() override
    {
        open();
        wait();
    }
    void open() { gate_.release(); }

protected:
    Outcome work() override
    {
        // The start is recorded before blocking and the end after, so between the two the worker
        // counts as running.
        recorder_.started(widgetName());
        gate_.acquire();
        recorder_.ended(widgetName());
        return {};
    }

private:
    Recorder &recorder_;
    QSemaphore gate_;
};

// Spins the main thread's event loop while polling, so queued signals such as QThread::finished
// reach their receivers.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    return testsupport::processEventsUntil(condition, timeoutMs);
}

// Counts the scheduler's finished notifications as the main thread receives them (queued).
class FinishedCounter {
public:
    explicit FinishedCounter(QThread &thread)
    {
        // context_ lives on the main thread, so the finished signal emitted by the scheduler
        // thread is queued. count_ only rises while the main thread processes events. Destroying
        // context_ with the counter disconnects the lambda.
        QObject::connect(&thread, &QThread::finished, &context_, [this] { ++count_; });
    }
    int count() const { return count_; }
    bool waitFor(int n) { return waitUntil([&] { return count_ >= n; }); }

private:
    QObject context_;
    int count_ = 0;
};

// Lets the scheduler poll a few times, so a worker that should not start would have started.
void settle()
{
    // Sleeping three poll intervals before processing events gives the scheduler several passes in
    // which to start anything it would.
    QThread::msleep(3 * ThreadScheduler::pollIntervalMs);
    QCoreApplication::processEvents();
}

class ThreadSchedulerTest : public ::testing::Test {
protected:
    // Workers are declared before any scheduler in a test, so they outlive it.
    std::shared_ptr<WorkerQueue> queueOf(int count, const QString &prefix = QStringLiteral("w"))
    {
        auto queue = std::make_shared<WorkerQueue>();
        for (int i = 0; i < count; ++i) {
            workers.push_back(std::make_unique<GatedWorker>(prefix + QString::number(i), recorder));
            // The queue holds raw pointers; ownership stays with workers for the whole test.
            queue->put(workers.back().get());
        }
        return queue;
    }
    GatedWorker &worker(const QString &name)
    {
        for (auto &w : workers)
            if (w->widgetName() == name)
                return *w;
        // Throwing for an unknown name makes a misspelt name fail the test instead of returning an
        // invalid reference.
        throw std::out_of_range(name.toStdString());
    }

    // workers is declared last, so it is destroyed first. Threads that finish inside a GatedWorker
    // destructor still find recorder and log alive.
    vlog::Capture log;
    Recorder recorder;
    std::vector<std::unique_ptr<GatedWorker>> workers;
};

// An empty queue counts as a normal run: exit code 0, has_finished set, and no "Starting" line in
// the log.
TEST_F(ThreadSchedulerTest, EmptyQueueStartsNothingAndFinishes)
{
    ThreadScheduler scheduler(std::make_shared<WorkerQueue>());
    FinishedCounter finished(scheduler);
    scheduler.start();
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_TRUE(scheduler.isFinished());
    EXPECT_TRUE(scheduler.has_finished);
    EXPECT_EQ(scheduler.exit_code, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Scheduler exiting normally")));
    EXPECT_FALSE(log.messages().join('\n').contains(QStringLiteral("Starting")));
}

// A default-constructed scheduler has no queue: it ends with exit code 1 and leaves has_finished
// false.
TEST_F(ThreadSchedulerTest, NoQueueEndsInError)
{
    ThreadScheduler scheduler;
    FinishedCounter finished(scheduler);
    scheduler.start();
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_EQ(scheduler.exit_code, 1);
    EXPECT_FALSE(scheduler.has_finished);
    EXPECT_TRUE(log.contains(QStringLiteral("No queue items to run in scheduler.  Exiting in error.")));
    EXPECT_FALSE(log.contains(QStringLiteral("Scheduler exiting normally")));
}

// Trace: w0, w1 and w2 fill slots 0 to 2. Opening w1 frees slot 1 for w3, and opening w0 frees
// slot 0 for w4. Once the queue is empty, the scheduler waits on its slots in index order.
TEST_F(ThreadSchedulerTest, FiveWorkersWithLimitThreeReuseTheFreedSlot)
{
    auto queue = queueOf(5);
    ThreadScheduler scheduler(queue, 3);
    FinishedCounter finished(scheduler);
    scheduler.start();

    ASSERT_TRUE(waitUntil([&] { return recorder.startedNames().size() == 3; }));
    settle();
    // Started in queue order (their threads may get going in any order).
    QStringList startedFirst = recorder.startedNames();
    // Sorted because the workers' threads record their starts in any order; the queue order is
    // checked through the log lines instead.
    startedFirst.sort();
    EXPECT_EQ(startedFirst, (QStringList{"w0", "w1", "w2"}));
    const QStringList messages = log.messages();
    auto startLine = [&](const char *name) {
        return messages.indexOf(QStringLiteral("Starting (ini) thread for '%1'").arg(name));
    };
    EXPECT_GE(startLine("w0"), 0);
    EXPECT_LT(startLine("w0"), startLine("w1"));
    EXPECT_LT(startLine("w1"), startLine("w2"));

    // w1 frees slot 1: the fourth worker takes it, and nothing else starts.
    worker("w1").open();
    ASSERT_TRUE(waitUntil([&] { return recorder.startedNames().size() == 4; }));
    settle();
    EXPECT_EQ(recorder.startedNames().last(), "w3");
    EXPECT_EQ(recorder.startedNames().size(), 4);
    EXPECT_TRUE(log.contains(QStringLiteral("Starting (queue) thread for 'w3'")));

    worker("w0").open();
    ASSERT_TRUE(waitUntil([&] { return recorder.startedNames().size() == 5; }));
    EXPECT_TRUE(log.contains(QStringLiteral("Starting (queue) thread for 'w4'")));

    // With w3 still running in slot 1, the scheduler gets past slot 0 and no further.
    worker("w2").open();
    worker("w4").open();
    // Slot 1 now holds w3, which is still blocked. The scheduler therefore waits there, even
    // though w2 in slot 2 has already ended.
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("waiting on thread 1...")); }));
    settle();
    EXPECT_TRUE(log.contains(QStringLiteral("done with thread 0.")));
    EXPECT_FALSE(log.contains(QStringLiteral("done with thread 1.")));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(scheduler.has_finished);

    worker("w3").open();
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_TRUE(scheduler.has_finished);
    EXPECT_EQ(scheduler.exit_code, 0);
    EXPECT_EQ(recorder.maxRunning(), 3);
    const QStringList atEnd = log.messages();
    // Slot 1 is reported done before slot 2 because slots are waited on in index order, not in the
    // order their workers end.
    EXPECT_LT(atEnd.indexOf("done with thread 1."), atEnd.indexOf("done with thread 2."));
}

TEST_F(ThreadSchedulerTest, LimitOfOneRunsStrictlyInQueueOrder)
{
    auto queue = std::make_shared<WorkerQueue>();
    for (const QString name : {"uninstall-vexa-worker", "install-vexa-core", "install-vexa-worker"}) {
        workers.push_back(std::make_unique<GatedWorker>(name, recorder));
        // With the gate already open, each worker runs to its end without the test. With limit 1,
        // start and end order must both equal queue order.
        workers.back()->open();  // each runs straight through
        queue->put(workers.back().get());
    }
    ThreadScheduler scheduler(queue, 1);
    FinishedCounter finished(scheduler);
    scheduler.start();
    ASSERT_TRUE(finished.waitFor(1));
    const QStringList order{"uninstall-vexa-worker", "install-vexa-core", "install-vexa-worker"};
    EXPECT_EQ(recorder.startedNames(), order);
    EXPECT_EQ(recorder.endedNames(), order);
    EXPECT_EQ(recorder.maxRunning(), 1);
}

TEST_F(ThreadSchedulerTest, StopLeavesQueuedWorkersUnstartedAndDoesNotWaitForRunningOnes)
{
    auto queue = queueOf(5);
    ThreadScheduler scheduler(queue, 2);
    FinishedCounter finished(scheduler);
    scheduler.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.startedNames().size() == 2; }));

    scheduler.requestStop();
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_TRUE(worker("w0").isRunning());
    EXPECT_TRUE(worker("w1").isRunning());
    EXPECT_TRUE(queue->empty());
    EXPECT_TRUE(log.contains(QStringLiteral("Thread abort requested")));
    // Three is the number of workers still queued when the stop came, since two of five had
    // started.
    EXPECT_EQ(log.messages().count(QStringLiteral("popping the thread queue")), 3);
    EXPECT_TRUE(scheduler.has_finished);

    worker("w0").open();
    worker("w1").open();
    // Letting the scheduler settle after w0 and w1 end shows that none of w2 to w4 started
    // afterwards.
    settle();
    QStringList started = recorder.startedNames();
    started.sort();
    EXPECT_EQ(started, (QStringList{"w0", "w1"}));
}

TEST_F(ThreadSchedulerTest, StopWhileWaitingForTheLastWorkersEndsWithinAPoll)
{
    auto queue = queueOf(2);
    ThreadScheduler scheduler(queue, 3);
    FinishedCounter finished(scheduler);
    scheduler.start();
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("waiting on thread 0...")); }));
    scheduler.requestStop();
    ASSERT_TRUE(finished.waitFor(1));
    // The stop ends the scheduler while w0 is still blocked, so it does not wait for its last
    // workers.
    EXPECT_TRUE(worker("w0").isRunning());
    EXPECT_TRUE(log.contains(QStringLiteral("done with thread 1.")));
}

TEST_F(ThreadSchedulerTest, RestartKeepsHasFinishedAndSchedulesAgainAfterAStop)
{
    auto first = queueOf(3, QStringLiteral("a"));
    ThreadScheduler scheduler(first, 1);
    FinishedCounter finished(scheduler);
    scheduler.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.startedNames().size() == 1; }));
    scheduler.requestStop();
    ASSERT_TRUE(finished.waitFor(1));
    ASSERT_TRUE(scheduler.has_finished);
    // Lets the first run's only started worker end; a1 and a2 are never started.
    worker("a0").open();

    // A retry: new workers, the same scheduler started again.
    scheduler.updateQueue(queueOf(2, QStringLiteral("b")));
    scheduler.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.startedNames().contains("b0"); }));
    // has_finished is not cleared on a restart. It stays true throughout the second run, and
    // finished is then counted a second time.
    EXPECT_TRUE(scheduler.has_finished);  // still set from the first run while the second runs
    worker("b0").open();
    ASSERT_TRUE(waitUntil([&] { return recorder.startedNames().contains("b1"); }));
    EXPECT_EQ(finished.count(), 1);
    worker("b1").open();
    ASSERT_TRUE(finished.waitFor(2));
    EXPECT_TRUE(scheduler.has_finished);
    EXPECT_EQ(recorder.startedNames(), (QStringList{"a0", "b0", "b1"}));
}

TEST_F(ThreadSchedulerTest, StopBetweenStartAndRunEndsTheRunAsStopped)
{
    auto queue = queueOf(2);
    ThreadScheduler scheduler(queue, 1);
    FinishedCounter finished(scheduler);
    // started() is emitted on the new thread just before run(): hold it there until the stop is in.
    QSemaphore stopIssued;
    // The direct connection runs the lambda on the new thread just before run(). Blocking it there
    // guarantees run() begins with stop_requested already set, so it returns kStoppedBeforeRun
    // without starting a worker.
    QObject::connect(&scheduler, &QThread::started, &scheduler, [&] { stopIssued.acquire(); },
                     Qt::DirectConnection);
    scheduler.start();
    scheduler.requestStop();
    stopIssued.release();

    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_TRUE(scheduler.stop_requested);
    EXPECT_FALSE(scheduler.has_finished);
    EXPECT_EQ(scheduler.exit_code, ThreadScheduler::kStoppedBeforeRun);
    EXPECT_FALSE(log.contains(QStringLiteral("Scheduler exiting normally")));
    settle();
    EXPECT_TRUE(recorder.startedNames().isEmpty());
}

// A stop asked for while the scheduler is idle (before a start or after a run ended) does not
// carry over into the next start.
TEST_F(ThreadSchedulerTest, StopWhileIdleDoesNotStopTheNextRun)
{
    ThreadScheduler scheduler(queueOf(1, QStringLiteral("a")), 1);
    FinishedCounter finished(scheduler);
    scheduler.requestStop();  // empties the queue, like a cancel before anything began
    scheduler.start();
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_EQ(scheduler.exit_code, 0);
    EXPECT_TRUE(scheduler.has_finished);

    scheduler.requestStop();  // after the run ended
    scheduler.updateQueue(queueOf(1, QStringLiteral("b")));
    scheduler.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.startedNames().contains("b0"); }));
    worker("b0").open();
    ASSERT_TRUE(finished.waitFor(2));
    EXPECT_EQ(scheduler.exit_code, 0);
    // A stop asked for after the first run is cleared when the next run starts, so b0 runs and the
    // run ends normally.
    EXPECT_FALSE(scheduler.stop_requested);
    EXPECT_EQ(recorder.startedNames(), (QStringList{"b0"}));
}

TEST_F(ThreadSchedulerTest, ClearQueueDiscardsWaitingWorkers)
{
    ThreadScheduler withoutQueue;
    // With no queue, clearQueue simply returns.
    withoutQueue.clearQueue();  // nothing to clear, nothing to fail

    auto queue = queueOf(3);
    ThreadScheduler scheduler(queue);
    scheduler.clearQueue();
    EXPECT_TRUE(queue->empty());
    FinishedCounter finished(scheduler);
    scheduler.start();
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_TRUE(recorder.startedNames().isEmpty());
    EXPECT_TRUE(scheduler.has_finished);
}

TEST_F(ThreadSchedulerTest, RetainDropsWaitingWorkersWhileTheRunningOneFinishes)
{
    auto queue = queueOf(4);
    ThreadScheduler scheduler(queue, 1);
    FinishedCounter finished(scheduler);
    scheduler.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.startedNames().size() == 1; }));

    // w0 runs; of w1, w2 and w3 only w2 is kept.
    QStringList asked;
    // retain is asked about each waiting worker in queue order; w0 was already taken from the
    // queue. It keeps those for which the predicate is true and returns how many it removed: three
    // asked, one kept, so 2.
    EXPECT_EQ(queue->retain([&](WorkerThread *waiting) {
        asked << waiting->widgetName();
        return waiting->widgetName() == QLatin1String("w2");
    }), 2);
    EXPECT_EQ(asked, (QStringList{"w1", "w2", "w3"}));
    EXPECT_EQ(queue->size(), 1);
    settle();
    // With w2 still queued and w0 running, the scheduler neither finishes nor starts w2 until w0
    // ends.
    EXPECT_EQ(finished.count(), 0) << "the scheduler must wait for the running worker";

    worker("w0").open();
    worker("w2").open();
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_EQ(recorder.startedNames(), (QStringList{"w0", "w2"}));
    EXPECT_EQ(recorder.endedNames(), (QStringList{"w0", "w2"}));
    EXPECT_TRUE(scheduler.has_finished);
}

TEST_F(ThreadSchedulerTest, UpdateQueueReplacesTheQueue)
{
    auto first = queueOf(1, QStringLiteral("old"));
    ThreadScheduler scheduler(first);
    auto second = queueOf(1, QStringLiteral("new"));
    scheduler.updateQueue(second);
    EXPECT_TRUE(log.contains(QStringLiteral("ThreadScheduler running updateQueue.")));
    worker("new0").open();
    FinishedCounter finished(scheduler);
    scheduler.start();
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_EQ(recorder.startedNames(), (QStringList{"new0"}));
    // The replaced queue is left untouched, and its worker never starts.
    EXPECT_EQ(first->size(), 1);
}

}  // namespace

namespace {

TEST_F(ThreadSchedulerTest, LimitBelowOneRunsOneAtATime)
{
    auto queue = queueOf(2);
    for (auto &w : workers)
        w->open();
    ThreadScheduler scheduler(queue, 0);
    // A limit below one is stored as 1.
    EXPECT_EQ(scheduler.max_running, 1);
    FinishedCounter finished(scheduler);
    scheduler.start();
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_EQ(recorder.startedNames(), (QStringList{"w0", "w1"}));
    EXPECT_EQ(recorder.maxRunning(), 1);
}

}  // namespace
