// PingWorker and JobWatcher against the built core and the sample farm on loopback ports. Tests
// shorten the waits through the workers' own fields (tryIntervalMs, pollIntervalMs, max_tries).
#include "sampleFarmFixture.h"

#include "utils/discovery/jobWatcher.h"
#include "utils/core/moduleUtils.h"
#include "utils/discovery/pingWorker.h"
#include "vx/nativeCore.h"
#include "vx/vx.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gmock/gmock.h>

using testsupport::LoopbackSampleFarm;

namespace {

const QString kConfPath = testsupport::useBuiltCoreWithPrivateConf();

struct PingReport {
    QString result;
    QString mode;
};

// Starts the worker and collects its reports on the main thread (queued, as the pages get them)
// until the thread has ended.
QList<PingReport> runPing(PingWorker &worker)
{
    QList<PingReport> reports;
    QObject receiver;
    QObject::connect(&worker, &PingWorker::finishedSignal, &receiver,
                     [&reports](const QString &result, const QString &mode) { reports << PingReport{result, mode}; });
    worker.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker.isFinished() && !reports.isEmpty(); }, 60000));
    QCoreApplication::processEvents();
    return reports;
}

QStringList runWatch(JobWatcher &watcher, int timeoutMs = 60000)
{
    QStringList reports;
    QObject receiver;
    QObject::connect(&watcher, &JobWatcher::returnSignal, &receiver,
                     [&reports](const QString &status) { reports << status; });
    watcher.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, timeoutMs));
    QCoreApplication::processEvents();
    return reports;
}

moduleUtils::Mapping readMapping(const QString &text)
{
    return moduleUtils::parseLiteral(text).value<moduleUtils::Mapping>();
}

class DiscoveryWorkers : public testsupport::SampleFarmTest {
protected:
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

TEST_F(DiscoveryWorkers, SupervisorThatAnswersIsReportedOnceWithUnknownMode)
{
    PingWorker worker(true, 1000);
    worker.tryIntervalMs = 20;
    worker.target = farm.supervisor().endpoint();
    const QList<PingReport> reports = runPing(worker);
    ASSERT_EQ(reports.size(), 1);
    const moduleUtils::Mapping found = readMapping(reports.at(0).result);
    EXPECT_EQ(found.value(QStringLiteral("address")).toString(), farm.supervisor().endpoint());
    EXPECT_FALSE(found.value(QStringLiteral("version")).toString().isEmpty());
    EXPECT_EQ(reports.at(0).mode, QStringLiteral("Unknown"));
}

TEST_F(DiscoveryWorkers, EmptyTargetPingsTheCurrentSupervisorAndTheWorkerRunsAgain)
{
    PingWorker worker;
    worker.tryIntervalMs = 20;
    EXPECT_TRUE(worker.ping_supervisor);
    EXPECT_EQ(worker.timeout, 1000);
    EXPECT_EQ(worker.allowedDiscoveryTimeInSeconds, 30);
    for (int run = 0; run < 2; ++run) {
        const QList<PingReport> reports = runPing(worker);
        ASSERT_EQ(reports.size(), 1) << run;
        EXPECT_EQ(readMapping(reports.at(0).result).value(QStringLiteral("address")).toString(),
                  farm.supervisor().endpoint());
    }
}

TEST_F(DiscoveryWorkers, AnsweredWorkerPingReportsHowTheLocalWorkerServiceRuns)
{
    const std::vector<std::pair<QString, QString>> table{
        {QString(), QStringLiteral("False")},
        {QStringLiteral("desktop"), QStringLiteral("desktop")},
        {QStringLiteral("service"), QStringLiteral("service")},
    };
    for (const auto &row : table) {
        PingWorker worker(false, 1000);
        worker.tryIntervalMs = 20;
        worker.target = farm.worker().endpoint();
        int asked = 0;
        worker.workerRunningMode = [&asked, running = row.first] {
            ++asked;
            return running;
        };
        const QList<PingReport> reports = runPing(worker);
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(readMapping(reports.at(0).result).items.size(), 5);
        EXPECT_EQ(reports.at(0).mode, row.second);
        EXPECT_EQ(asked, 1);
    }
}

TEST_F(DiscoveryWorkers, NobodyAnsweringIsReportedAfterEveryTry)
{
    const int previous = vx::gettimeout();
    vx::settimeout(500);
    // A peer that hangs up at once: each try reaches it and finds nothing, so tries can be counted.
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost));
    int connections = 0;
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
        worker.allowedDiscoveryTimeInSeconds = 4;
        worker.tryIntervalMs = 10;
        worker.target = QStringLiteral("127.0.0.1:%1").arg(peer.serverPort());
        bool asked = false;
        worker.workerRunningMode = [&asked] {
            asked = true;
            return QStringLiteral("service");
        };
        const QList<PingReport> reports = runPing(worker);
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports.at(0).result, QStringLiteral("{}"));
        EXPECT_EQ(reports.at(0).mode, QStringLiteral("Unknown"));
        QTest::qWait(50);
        EXPECT_EQ(connections, 4);
        EXPECT_FALSE(asked);
    }
    vx::settimeout(previous);
}

TEST_F(DiscoveryWorkers, WatchOfAJobThatSucceedsEndsWithComplete)
{
    JobWatcher watcher(submitCommand(QStringLiteral("sleep 0.3; exit 0")));
    watcher.pollIntervalMs = 100;
    EXPECT_EQ(watcher.max_tries, 100);
    const QStringList reports = runWatch(watcher);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), QStringLiteral("complete"));
    EXPECT_EQ(reports.count(QStringLiteral("complete")), 1);
    EXPECT_FALSE(reports.contains(QStringLiteral("timeout")));
}

TEST_F(DiscoveryWorkers, WatchOfAJobThatFailsEndsWithFailed)
{
    JobWatcher watcher;
    watcher.setJobId(submitCommand(QStringLiteral("exit 3")));
    watcher.pollIntervalMs = 100;
    const QStringList reports = runWatch(watcher);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), QStringLiteral("failed"));
}

TEST_F(DiscoveryWorkers, WatchOfAJobThatNeverEndsReportsEveryPollThenTimeout)
{
    const qint64 id = submitCommand(QStringLiteral("sleep 30"));
    JobWatcher watcher(id);
    watcher.max_tries = 2;
    watcher.pollIntervalMs = 300;
    const QStringList reports = runWatch(watcher);
    // max_tries + 2 polls, each reporting the job's status, then the give-up.
    ASSERT_EQ(reports.size(), 5) << reports.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(reports.last(), QStringLiteral("timeout"));
    for (const QString &status : reports.mid(0, 4))
        EXPECT_THAT(status.toStdString(), ::testing::AnyOf("pending", "running"));
    try {
        vx::kill(id);
    } catch (const std::exception &) {
        // the daemon's teardown ends the command anyway
    }
}

TEST_F(DiscoveryWorkers, WatchWithoutJobOrOfAnUnknownJobOnlyTimesOut)
{
    for (const std::optional<qint64> &id : {std::optional<qint64>(), std::optional<qint64>(987654)}) {
        JobWatcher watcher(id);
        watcher.max_tries = 1;
        watcher.pollIntervalMs = 10;
        EXPECT_EQ(runWatch(watcher), QStringList{QStringLiteral("timeout")});
    }
}

TEST_F(DiscoveryWorkers, StopEndsTheWatchAfterTheCurrentSleepAndStaysSet)
{
    const qint64 id = submitCommand(QStringLiteral("sleep 30"));
    JobWatcher watcher(id);
    watcher.pollIntervalMs = 200;
    QStringList reports;
    QObject receiver;
    QObject::connect(&watcher, &JobWatcher::returnSignal, &receiver,
                     [&reports](const QString &status) { reports << status; });
    watcher.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.isEmpty(); }, 20000));
    watcher.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(reports.contains(QStringLiteral("timeout")));

    // The flag is never cleared: started again, the watcher ends at once without a report.
    reports.clear();
    EXPECT_EQ(runWatch(watcher), QStringList());
    try {
        vx::kill(id);
    } catch (const std::exception &) {
    }
}
