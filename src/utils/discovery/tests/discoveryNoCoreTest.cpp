// Without a native core the discovery workers report at once: nothing found, or "unavailable".
#include "utils/discovery/jobWatcher.h"
#include "utils/base/log.h"
#include "utils/discovery/pingWorker.h"
#include "tests/support/workerResults.h"

#include <QTest>
#include <gmock/gmock.h>

namespace {

// Points the core path at a file that does not exist. This runs during static initialization,
// before any test starts a worker, so both workers find no farm API.
const bool kNoCore = [] {
    qputenv("VX_CORE_PATH", QByteArrayLiteral("/nonexistent/vexa-test/lib_vx_missing.so"));
    return true;
}();

}  // namespace

TEST(DiscoveryWithoutCore, PingWorkerReportsNothingFound)
{
    // Both ping modes take the same early exit, before any try or any question about the worker
    // mode.
    for (bool supervisorMode : {true, false}) {
        vlog::Capture log;
        PingWorker worker(supervisorMode, 1000);
        testsupport::WorkerResults results(worker);
        // A 5 s interval would overrun the 3 s wait below if a try were made, so finishing in time
        // shows that the availability check comes before any sleep.
        worker.setTryIntervalMs(5000);  // never reached: no try is made
        QStringList reports;
        QObject receiver;
        QObject::connect(&worker, &WorkerThread::result, &receiver,
                         [&reports, &worker] { reports << worker.answer() << worker.workerMode(); });
        worker.start();
        // Waits for the thread to end and for the queued result to be delivered to the main
        // thread.
        ASSERT_TRUE(QTest::qWaitFor([&] { return worker.isFinished() && !reports.isEmpty(); }, 3000));
        EXPECT_EQ(reports, (QStringList{QStringLiteral("{}"), QStringLiteral("Unknown")}));
        EXPECT_EQ(results.count(), 1);
        EXPECT_EQ(results.error(), WorkerThread::Error::Unavailable);
        EXPECT_TRUE(log.contains(QStringLiteral("vx API not available; cannot discover supervisor/worker.")));
    }
}

TEST(DiscoveryWithoutCore, JobWatcherReportsUnavailable)
{
    vlog::Capture log;
    // Job id 5 shows up in the log line through idText().
    JobWatcher watcher(5);
    testsupport::WorkerResults results(watcher);
    QStringList reports;
    QObject receiver;
    QObject::connect(&watcher, &JobWatcher::statusReported, &receiver,
                     [&reports](const QString &status) { reports << status; });
    watcher.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished() && !reports.isEmpty(); }, 3000));
    // Exactly one report: the watcher stops at "unavailable" without polling.
    EXPECT_EQ(reports, QStringList{QStringLiteral("unavailable")});
    EXPECT_EQ(results.count(), 1);
    EXPECT_EQ(results.error(), WorkerThread::Error::Unavailable);
    EXPECT_TRUE(log.contains(QStringLiteral("vx API not available; cannot watch job 5.")));
}
