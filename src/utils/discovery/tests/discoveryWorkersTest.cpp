// PingWorker and JobWatcher against the built core and the sample farm on loopback ports. Tests
// shorten the waits through the workers' own settings (try interval, poll interval, tries).
#include "sampleFarmFixture.h"

#include "utils/discovery/jobWatcher.h"
#include "utils/core/moduleUtils.h"
#include "utils/discovery/pingWorker.h"
#include "vx/nativeCore.h"
#include "vx/vx.h"
#include "tests/support/workerResults.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gmock/gmock.h>

using testsupport::LoopbackSampleFarm;

namespace {

// Set up during static initialization so every test here runs on the built core with its own
// configuration.
const QString kConfPath = testsupport::useBuiltCoreWithPrivateConf();

// What the accessors answered when a result arrived, together with the error kind it carried.
struct PingReport {
    QString result;
    QString mode;
    WorkerThread::Error error;
};

// Starts the worker and collects its results on the main thread (queued, as the pages get them)
// with what its accessors answer then, until the thread has ended.
QList<PingReport> runPing(PingWorker &worker)
{
    // receiver is declared after reports, so it is destroyed first, and its destruction drops the
    // connection before the captured locals go away.
    QList<PingReport> reports;
    QObject receiver;
    QObject::connect(&worker, &WorkerThread::result, &receiver, [&reports, &worker](WorkerThread::Error error) {
        reports << PingReport{worker.answer(), worker.workerMode(), error};
    });
    worker.start();
    // Waits for both an ended thread and a delivered result; processEvents() then delivers any
    // further queued result, so a second result would be counted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker.isFinished() && !reports.isEmpty(); }, 60000));
    QCoreApplication::processEvents();
    return reports;
}

// Waits only for the thread to end, because some runs report nothing at all, such as a restart
// after a cancel.
QStringList runWatch(JobWatcher &watcher, int timeoutMs = 60000)
{
    QStringList reports;
    QObject receiver;
    QObject::connect(&watcher, &JobWatcher::statusReported, &receiver,
                     [&reports](const QString &status) { reports << status; });
    watcher.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, timeoutMs));
    QCoreApplication::processEvents();
    return reports;
}

moduleUtils::Mapping readMapping(const QString &text)
{
    // Reads the worker's literal answer back into a mapping, as the pages do.
    return moduleUtils::parseLiteral(text).value<moduleUtils::Mapping>();
}

class DiscoveryWorkers : public testsupport::SampleFarmTest {
protected:
    // A cmdline job on the sample farm's worker. If the reply has no job, the returned id is
    // whatever toLongLong gives for the missing field, after the size expectation has failed.
    qint64 submitCommand(const QString &commandLine)
    {
        const vx::Job job({{"hosts", farm.workerName()}, {"priority", 1}}, QStringLiteral("watch test"),
                          QStringLiteral("cmdline"), {{QStringLiteral("cmdline"), commandLine}});
        const QList<vx::Job> submitted = vx::submit(job);
        EXPECT_EQ(submitted.size(), 1);
        return submitted.value(0).value(QStringLiteral("id")).toLongLong();
    }
};

}  // namespace

// A supervisor ping never asks the worker-mode question, so the mode stays "Unknown".
TEST_F(DiscoveryWorkers, SupervisorThatAnswersIsReportedOnceWithUnknownMode)
{
    PingWorker worker(true, 1000);
    worker.setTryIntervalMs(20);
    worker.setTarget(farm.supervisor().endpoint());
    const QList<PingReport> reports = runPing(worker);
    ASSERT_EQ(reports.size(), 1);
    const moduleUtils::Mapping found = readMapping(reports.at(0).result);
    EXPECT_EQ(found.value(QStringLiteral("address")).toString(), farm.supervisor().endpoint());
    EXPECT_FALSE(found.value(QStringLiteral("version")).toString().isEmpty());
    EXPECT_EQ(reports.at(0).mode, QStringLiteral("Unknown"));
    EXPECT_EQ(reports.at(0).error, WorkerThread::Error::None);
}

TEST_F(DiscoveryWorkers, EmptyTargetPingsTheCurrentSupervisorAndTheWorkerRunsAgain)
{
    // Default settings: a supervisor ping, a 1000 ms timeout and 30 tries; only the interval is
    // shortened.
    PingWorker worker;
    worker.setTryIntervalMs(20);
    EXPECT_TRUE(worker.pingsSupervisor());
    EXPECT_EQ(worker.timeout(), 1000);
    EXPECT_EQ(worker.allowedDiscoveryTimeInSeconds(), 30);
    // Two starts of one object show that a finished search can be started again and gives one
    // result each time.
    for (int run = 0; run < 2; ++run) {
        const QList<PingReport> reports = runPing(worker);
        ASSERT_EQ(reports.size(), 1) << run;
        EXPECT_EQ(readMapping(reports.at(0).result).value(QStringLiteral("address")).toString(),
                  farm.supervisor().endpoint());
    }
}

TEST_F(DiscoveryWorkers, AnsweredWorkerPingReportsHowTheLocalWorkerServiceRuns)
{
    // Each row maps the worker-mode reply to the mode reported: an empty reply becomes "False",
    // and any other reply is passed through.
    const std::vector<std::pair<QString, QString>> table{
        {QString(), QStringLiteral("False")},
        {QStringLiteral("desktop"), QStringLiteral("desktop")},
        {QStringLiteral("service"), QStringLiteral("service")},
    };
    for (const auto &row : table) {
        PingWorker worker(false, 1000);
        worker.setTryIntervalMs(20);
        worker.setTarget(farm.worker().endpoint());
        int asked = 0;
        worker.setWorkerRunningMode([&asked, running = row.first] {
            ++asked;
            return running;
        });
        const QList<PingReport> reports = runPing(worker);
        ASSERT_EQ(reports.size(), 1);
        // The worker ping answer has five entries here; only their count is checked.
        EXPECT_EQ(readMapping(reports.at(0).result).items.size(), 5);
        EXPECT_EQ(reports.at(0).mode, row.second);
        // The question is asked once per answered ping.
        EXPECT_EQ(asked, 1);
    }
}

TEST_F(DiscoveryWorkers, NobodyAnsweringIsReportedAfterEveryTry)
{
    // The previous timeout is restored at the end, since it applies to every later request.
    const int previous = vx::gettimeout();
    vx::settimeout(500);
    // A peer that hangs up at once: each try reaches it and finds nothing, so tries can be counted.
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost));
    int connections = 0;
    // Every connection counts as one try; the socket is aborted at once, so the try gets no
    // answer.
    QObject::connect(&peer, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = peer.nextPendingConnection()) {
            ++connections;
            socket->abort();
            socket->deleteLater();
        }
    });
    for (bool supervisorMode : {true, false}) {
        connections = 0;
        PingWorker worker(supervisorMode, 1000);
        // Four tries, 10 ms apart, each bounded by the 500 ms client timeout set above.
        worker.setAllowedDiscoveryTimeInSeconds(4);
        worker.setTryIntervalMs(10);
        worker.setTarget(QStringLiteral("127.0.0.1:%1").arg(peer.serverPort()));
        bool asked = false;
        worker.setWorkerRunningMode([&asked] {
            asked = true;
            return QStringLiteral("service");
        });
        const QList<PingReport> reports = runPing(worker);
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports.at(0).result, QStringLiteral("{}"));
        EXPECT_EQ(reports.at(0).mode, QStringLiteral("Unknown"));
        EXPECT_EQ(reports.at(0).error, WorkerThread::Error::NoAnswer);
        // Gives the main thread time to handle the last connection before the count is checked.
        QTest::qWait(50);
        EXPECT_EQ(connections, 4);
        // No ping was answered, so the worker-mode question was never asked.
        EXPECT_FALSE(asked);
    }
    vx::settimeout(previous);
}

TEST_F(DiscoveryWorkers, WatchOfAJobThatSucceedsEndsWithComplete)
{
    // The job runs for about 0.3 s, so several 100 ms polls may see "pending" or "running" before
    // "complete".
    JobWatcher watcher(submitCommand(QStringLiteral("sleep 0.3; exit 0")));
    watcher.setPollIntervalMs(100);
    EXPECT_EQ(watcher.maxTries(), 100);
    const QStringList reports = runWatch(watcher);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), QStringLiteral("complete"));
    EXPECT_EQ(watcher.lastStatus(), QStringLiteral("complete"));
    EXPECT_EQ(watcher.error(), WorkerThread::Error::None);
    // The final status is reported once and is not followed by "timeout".
    EXPECT_EQ(reports.count(QStringLiteral("complete")), 1);
    EXPECT_FALSE(reports.contains(QStringLiteral("timeout")));
}

TEST_F(DiscoveryWorkers, WatchOfAJobThatFailsEndsWithFailed)
{
    JobWatcher watcher;
    watcher.setJobId(submitCommand(QStringLiteral("exit 3")));
    watcher.setPollIntervalMs(100);
    const QStringList reports = runWatch(watcher);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), QStringLiteral("failed"));
    // The watch did its work: the job's failure is its final status, not the watcher's error.
    EXPECT_EQ(watcher.error(), WorkerThread::Error::None);
}

// The job sleeps far longer than the watch lasts, so every poll sees a status that is not final.
TEST_F(DiscoveryWorkers, WatchOfAJobThatNeverEndsReportsEveryPollThenTimeout)
{
    const qint64 id = submitCommand(QStringLiteral("sleep 30"));
    JobWatcher watcher(id);
    // With 2 tries, passes 0 to 3 poll, which is about 1.2 s of 300 ms sleeps, and pass 3 gives
    // up.
    watcher.setMaxTries(2);
    watcher.setPollIntervalMs(300);
    const QStringList reports = runWatch(watcher);
    // max_tries + 2 polls, each reporting the job's status, then the give-up.
    ASSERT_EQ(reports.size(), 5) << reports.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(reports.last(), QStringLiteral("timeout"));
    EXPECT_EQ(watcher.error(), WorkerThread::Error::TimedOut);
    for (const QString &status : reports.mid(0, 4))
        EXPECT_THAT(status.toStdString(), ::testing::AnyOf("pending", "running"));
    // The job is still sleeping after the watch, so it is killed here.
    try {
        vx::kill(id);
    } catch (const std::exception &) {
        // the daemon's teardown ends the command anyway
    }
}

TEST_F(DiscoveryWorkers, WatchWithoutJobOrOfAnUnknownJobOnlyTimesOut)
{
    // Without an id no poll is made; an unknown id gives an empty poll, which reports nothing.
    // Either way only the give-up is reported.
    for (const std::optional<qint64> &id : {std::optional<qint64>(), std::optional<qint64>(987654)}) {
        JobWatcher watcher(id);
        // One try: passes 0, 1 and 2 run, and pass 2 gives up, since 2 > 1.
        watcher.setMaxTries(1);
        watcher.setPollIntervalMs(10);
        EXPECT_EQ(runWatch(watcher), QStringList{QStringLiteral("timeout")});
        EXPECT_EQ(watcher.error(), WorkerThread::Error::TimedOut);
    }
}

TEST_F(DiscoveryWorkers, CancelEndsTheWatchAfterTheCurrentSleepAndStaysSet)
{
    const qint64 id = submitCommand(QStringLiteral("sleep 30"));
    JobWatcher watcher(id);
    watcher.setPollIntervalMs(200);
    QStringList reports;
    QObject receiver;
    QObject::connect(&watcher, &JobWatcher::statusReported, &receiver,
                     [&reports](const QString &status) { reports << status; });
    watcher.start();
    // Cancels only after the watch has reported at least once, so the loop is past its first
    // check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.isEmpty(); }, 20000));
    watcher.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(reports.contains(QStringLiteral("timeout")));
    EXPECT_EQ(watcher.error(), WorkerThread::Error::Cancelled);

    // The flag is never cleared: started again, the watcher ends at once without a report.
    reports.clear();
    // The run ends at the first check of the loop, before any poll, sleep or report.
    EXPECT_EQ(runWatch(watcher), QStringList());
    EXPECT_EQ(watcher.error(), WorkerThread::Error::Cancelled);
    try {
        vx::kill(id);
    } catch (const std::exception &) {
    }
}

// --- One result per run, whatever ends it.

namespace {

using testsupport::Ending;

// One row of the result test: what answers, what ends the search, and the error kind expected.
struct PingResultCase {
    const char *label;
    bool supervisorAnswers;  // else a peer that hangs up on every try
    Ending ending;           // what ends the search once it has tried (Itself: nothing)
    WorkerThread::Error kind;
};

// Lets gtest print a case by its label in failure messages.
void PrintTo(const PingResultCase &c, std::ostream *os) { *os << c.label; }

class PingWorkerResult : public DiscoveryWorkers, public ::testing::WithParamInterface<PingResultCase> {};

}  // namespace

TEST_P(PingWorkerResult, IsSentOnceWithTheKindOfItsEnd)
{
    const PingResultCase &c = GetParam();
    const int previous = vx::gettimeout();
    // Each try against the hanging-up peer is bounded at 500 ms.
    vx::settimeout(500);
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost));
    int tries = 0;
    QObject::connect(&peer, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = peer.nextPendingConnection()) {
            ++tries;
            socket->abort();
            socket->deleteLater();
        }
    });

    testsupport::WorkerResults results;
    auto worker = std::make_unique<PingWorker>(true, 1000);
    results.watch(*worker);
    worker->setTryIntervalMs(10);
    // With 1000 tries, only the cancel or the destruction can end the search within the test's 60
    // s.
    worker->setAllowedDiscoveryTimeInSeconds(c.ending == Ending::Itself ? 2 : 1000);
    worker->setTarget(c.supervisorAnswers ? farm.supervisor().endpoint()
                                          : QStringLiteral("127.0.0.1:%1").arg(peer.serverPort()));
    // The condition given to runUntilItEnds counts connections to the peer.
    const bool ended = testsupport::runUntilItEnds(worker, c.ending, [&] { return tries > 0; }, 60000);
    // Restored before the assertion, so a failed run does not leave the short timeout for later
    // tests.
    vx::settimeout(previous);
    ASSERT_TRUE(ended);

    testsupport::expectOneResult(results, c.kind, worker.get());
    // In the destroyed case the pointer may be empty, so the answer is checked only while the
    // worker still exists.
    if (worker) {
        // The answer is "{}" exactly when the search did not end with None.
        EXPECT_EQ(worker->answer() == QStringLiteral("{}"), c.kind != WorkerThread::Error::None);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, PingWorkerResult,
    ::testing::Values(PingResultCase{"answered", true, Ending::Itself, WorkerThread::Error::None},
                      PingResultCase{"noAnswer", false, Ending::Itself, WorkerThread::Error::NoAnswer},
                      PingResultCase{"cancelled", false, Ending::Cancel, WorkerThread::Error::Cancelled},
                      PingResultCase{"destroyed", false, Ending::Destruction, WorkerThread::Error::Cancelled}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(DiscoveryWorkers, ACancelBelongsToTheSearchItWasAskedFor)
{
    // The cancel comes before start(), so work() forgets it and the search still ends with None.
    // JobWatcher keeps such a flag instead.
    PingWorker worker;
    worker.setTryIntervalMs(20);
    worker.setTarget(farm.supervisor().endpoint());
    worker.cancel();
    const QList<PingReport> reports = runPing(worker);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.at(0).error, WorkerThread::Error::None);
}

namespace {

struct WatchResultCase {
    const char *label;
    // A job id the supervisor does not know makes every poll empty.
    const char *command;  // the watched job's; empty: a job id the supervisor does not know
    Ending ending;        // what ends the watch once it has reported (Itself: nothing)
    WorkerThread::Error kind;
};

void PrintTo(const WatchResultCase &c, std::ostream *os) { *os << c.label; }

class JobWatcherResult : public DiscoveryWorkers, public ::testing::WithParamInterface<WatchResultCase> {};

}  // namespace

TEST_P(JobWatcherResult, IsSentOnceWithTheKindOfItsEnd)
{
    const WatchResultCase &c = GetParam();
    // An empty command watches the unknown id 987654, which can only time out.
    const qint64 id = *c.command ? submitCommand(QString::fromUtf8(c.command)) : 987654;
    testsupport::WorkerResults results;
    auto watcher = std::make_unique<JobWatcher>(id);
    results.watch(*watcher);
    watcher->setPollIntervalMs(100);
    // The unknown id gets one try, so it gives up after three quick passes; real jobs get 100.
    watcher->setMaxTries(*c.command ? 100 : 1);
    int reports = 0;
    // qApp as context means the count is updated on the main thread.
    QObject::connect(watcher.get(), &JobWatcher::statusReported, qApp, [&] { ++reports; });
    const bool ended = testsupport::runUntilItEnds(watcher, c.ending, [&] { return reports > 0; }, 60000);
    // The job is killed before the assertion, which returns early on failure, so no sleeping job
    // is left behind.
    if (*c.command) {
        try {
            vx::kill(id);
        } catch (const std::exception &) {
            // ended already
        }
    }
    ASSERT_TRUE(ended);

    testsupport::expectOneResult(results, c.kind, watcher.get());
}

// One case for each way a watch can end, each expecting exactly one result of the matching kind.
INSTANTIATE_TEST_SUITE_P(
    Discovery, JobWatcherResult,
    ::testing::Values(WatchResultCase{"jobEnded", "exit 0", Ending::Itself, WorkerThread::Error::None},
                      WatchResultCase{"gaveUp", "", Ending::Itself, WorkerThread::Error::TimedOut},
                      WatchResultCase{"cancelled", "sleep 30", Ending::Cancel, WorkerThread::Error::Cancelled},
                      WatchResultCase{"destroyed", "sleep 30", Ending::Destruction, WorkerThread::Error::Cancelled}),
    [](const auto &info) { return std::string(info.param.label); });
