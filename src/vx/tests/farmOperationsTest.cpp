// The library over the built core and the sample farm, on real loopback sockets: pings found and
// not found, submission and queries through the records, and updatelocalconfig merging a real
// vx.conf. The process's vx.conf (VX_CONF) lives in a temporary directory, never in /etc.
#include "sampleFarmFixture.h"

#include "tests/support/loopbackServer.h"
#include "tests/support/tempRoot.h"
#include "vx/nativeCore.h"
#include "vx/vx.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <future>
#include <gmock/gmock.h>

using testsupport::LoopbackSampleFarm;

namespace {

// Set before anything loads the core, so the core and the library's VX_CLIENT_DEFAULT_CONF both
// name this file.
const QString kConfPath = testsupport::useBuiltCoreWithPrivateConf();

QString confPath()
{
    return kConfPath;
}

// Runs a farm call on another thread and waits for it: a call that never returns fails the test
// instead of hanging it.
template <typename F>
auto returnsWithin(F call, int seconds) -> std::optional<decltype(call())>
{
    // std::async with launch::async runs the call on a thread of its own, so a call that blocks
    // can't stall the test thread's wait.
    auto future = std::async(std::launch::async, call);
    // If the call is still running after the given seconds the result is empty and the caller
    // reports a hang; with the 300 ms client timeout used below, a working ping returns long
    // before the 20 seconds run out.
    if (future.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        future.wait();  // keep the thread's lifetime inside the test
        return std::nullopt;
    }
    // get hands back the call's value, or rethrows whatever the call threw, so exceptions from the
    // library still reach the test.
    return future.get();
}

// Polls one job's status through jobinfo and hands the polling to waitForJobStatus with the two
// final states, complete and failed, that end the wait.
QString waitForFinalStatus(qint64 id)
{
    auto statusOf = [id] {
        vx::JobQuery query;
        query.id = id;
        const QList<vx::Job> jobs = vx::jobinfo(query);
        // An id that jobinfo doesn't return yields an empty status string rather than an error, so
        // polling can go on.
        return jobs.isEmpty() ? QString() : jobs.first().value(QStringLiteral("status")).toString();
    };
    return testsupport::waitForJobStatus(statusOf, {"complete", "failed"});
}

// Adds nothing to the sample-farm fixture; the tests reach the supervisor and worker through its
// farm member.
class FarmOperations : public testsupport::SampleFarmTest {
};

}  // namespace

TEST_F(FarmOperations, PingFindsTheSupervisorAndTheWorker)
{
    const QVariantMap supervisor = vx::ping(std::nullopt, true).toMap();
    EXPECT_EQ(supervisor.value("address").toString(), farm.supervisor().endpoint());
    for (const char *key : {"macaddress", "version", "build", "os"})
        EXPECT_FALSE(supervisor.value(key).toString().isEmpty()) << key;

    const QVariantMap worker = vx::workerping(farm.worker().endpoint(), true).toMap();
    // The worker's answer has exactly five fields, and its version must equal the supervisor's.
    EXPECT_EQ(worker.size(), 5);
    EXPECT_EQ(worker.value("version"), supervisor.value("version"));

    const QString line = vx::ping(farm.supervisor().endpoint()).toString();
    // The text form begins with the queried endpoint and a space, so a reply from some other
    // address fails this check.
    EXPECT_TRUE(line.startsWith(farm.supervisor().endpoint() + QLatin1Char(' '))) << line.toStdString();
}

TEST_F(FarmOperations, PingOfNobodyOrASilentPeerFindsNothingWithinTheClientTimeOut)
{
    // The client timeout is global library state, so the old value is saved here and put back once
    // both peers are tried.
    const int previous = vx::gettimeout();
    vx::settimeout(300);
    // A free port with no listener, so each connection attempt is refused at once.
    const QString nobody = QStringLiteral("127.0.0.1:%1").arg(testsupport::unusedPort());
    QTcpServer silent;  // accepts connections in the kernel's backlog, never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QString silentPeer = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());

    // For both the refused and the silent peer, ping and workerping must each return an empty map
    // within the timeout rather than throw or hang.
    for (const QString &target : {nobody, silentPeer}) {
        const auto found = returnsWithin([&] { return vx::ping(target, true).toMap(); }, 20);
        ASSERT_TRUE(found.has_value()) << "ping did not return: " << target.toStdString();
        EXPECT_TRUE(found->isEmpty()) << target.toStdString();
        const auto workerFound = returnsWithin([&] { return vx::workerping(target, true).toMap(); }, 20);
        ASSERT_TRUE(workerFound.has_value()) << "workerping did not return: " << target.toStdString();
        EXPECT_TRUE(workerFound->isEmpty()) << target.toStdString();
    }
    vx::settimeout(previous);
}

TEST_F(FarmOperations, SubmittedCommandLinesEndCompleteOrFailed)
{
    // The two jobs differ only in name and command: exit 0 must end complete and exit 3 failed.
    const vx::Job ok({{"hosts", farm.workerName()}, {"priority", 1}}, QStringLiteral("ok"), QStringLiteral("cmdline"),
                     {{QStringLiteral("cmdline"), QStringLiteral("exit 0")}});
    const vx::Job bad({{"hosts", farm.workerName()}, {"priority", 1}}, QStringLiteral("bad"),
                      QStringLiteral("cmdline"), {{QStringLiteral("cmdline"), QStringLiteral("exit 3")}});
    // One submit sends both jobs; the returned records follow submission order and carry the ids
    // the supervisor assigned.
    const QList<vx::Job> submitted = vx::submit(QList<vx::Job>{ok, bad});
    ASSERT_EQ(submitted.size(), 2);
    const qint64 okId = submitted.at(0).value("id").toLongLong();
    const qint64 badId = submitted.at(1).value("id").toLongLong();
    EXPECT_GT(okId, 0);
    EXPECT_NE(okId, badId);
    EXPECT_EQ(submitted.at(0).value("name").toString(), QStringLiteral("ok"));

    // Both jobs are awaited first so the status filter below sees final states, not running ones.
    EXPECT_EQ(waitForFinalStatus(okId), QStringLiteral("complete"));
    EXPECT_EQ(waitForFinalStatus(badId), QStringLiteral("failed"));

    vx::JobQuery byStatus;
    // Passing a list of ids limits the query to these two jobs, and the status filter then leaves
    // only the failing one.
    byStatus.id = QVariantList{okId, badId};
    byStatus.status = QStringLiteral("failed");
    const QList<vx::Job> failed = vx::jobinfo(byStatus);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).value("id").toLongLong(), badId);
}

TEST_F(FarmOperations, SubmissionThatTheSupervisorRefusesRaisesItsReason)
{
    // Nothing listens on this port, so the submit must end in SubmitError with a message that
    // isn't empty.
    vx::setsupervisor(QStringLiteral("127.0.0.1:%1").arg(testsupport::unusedPort()));
    try {
        vx::submit(QVariantMap{{"name", "nowhere"}, {"prototype", "cmdline"}});
        // Reached only if submit returned instead of throwing.
        FAIL() << "no error";
    } catch (const vx::SubmitError &error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
}

// A supervisor whose answer comes too late: the job is stored, the client hears nothing. The
// library says so (not "refused"), and the retry with the same client token gets the stored job.
TEST_F(FarmOperations, UnansweredSubmissionRetriedWithItsTokenLeavesExactlyOneJob)
{
    // The proxy forwards to the real supervisor's port; the test depends on its answer arriving
    // after the 500 ms client timeout set below, so the job is stored but the client hears
    // nothing.
    testsupport::LoopbackServer proxy(QStringLiteral(VX_DELAYED_PROXY_SCRIPT),
                                      {QString::number(farm.supervisor().port()), QStringLiteral("3"),
                                       QStringLiteral("1")});
    vx::setsupervisor(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
    const int previous = vx::gettimeout();
    vx::settimeout(500);
    // The process id makes the name unique to this run, so the name query below counts only this
    // test's jobs.
    const QString name = QStringLiteral("retried-%1").arg(QCoreApplication::applicationPid());
    const vx::Job job({{"hosts", farm.workerName()}}, name, QStringLiteral("cmdline"),
                      {{QStringLiteral("cmdline"), QStringLiteral("exit 0")}});

    QString token;
    QVariantList unanswered;
    try {
        vx::submit(job);
        ADD_FAILURE() << "the held-back answer was taken";
    } catch (const vx::NoAnswerError &error) {
        token = error.clientToken();
        unanswered = error.jobs();
        EXPECT_TRUE(error.message().contains(QStringLiteral("may have been stored"))) << error.what();
    } catch (const vx::SubmitError &error) {
        ADD_FAILURE() << "reported as refused: " << error.what();
    }
    ASSERT_FALSE(token.isEmpty());

    // Resending the same jobs with the same token must make the supervisor return the job it
    // already stored instead of storing a second one.
    const QList<vx::Job> retried = vx::submit(unanswered, true, token);
    // Timeout and supervisor go back to the farm's values before the assertions, so a failing
    // check below doesn't leave the proxy in place for later tests.
    vx::settimeout(previous);
    vx::setsupervisor(farm.supervisor().endpoint());
    ASSERT_EQ(retried.size(), 1);

    vx::JobQuery byName;
    byName.filters = {{"name", name}};
    const QList<vx::Job> stored = vx::jobinfo(byName);
    // Exactly one stored job under this name shows the retry was matched to the first submission
    // by its token.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.at(0).value("id"), retried.at(0).value("id"));

    // A new submission of the same job (a fresh token) is a job of its own.
    vx::submit(job);
    // Now two: the job stored once through the retry, and this new one.
    EXPECT_EQ(vx::jobinfo(byName).size(), 2);
}

TEST_F(FarmOperations, HostInfoFiltersByNameAndState)
{
    vx::HostQuery byName;
    // The name filter must return the sample worker alone, active, with properties text holding a
    // host.worker_mode entry.
    byName.name = farm.workerName();
    const QList<vx::Host> hosts = vx::hostinfo(byName);
    ASSERT_EQ(hosts.size(), 1);
    EXPECT_EQ(hosts.at(0).value("name").toString(), farm.workerName());
    EXPECT_EQ(hosts.at(0).value("state").toString(), QStringLiteral("active"));
    EXPECT_TRUE(hosts.at(0).value("properties").toString().contains(QStringLiteral("host.worker_mode=")));

    vx::HostQuery otherName;
    otherName.name = QStringLiteral("no-such-host");
    EXPECT_TRUE(vx::hostinfo(otherName).isEmpty());

    vx::HostQuery down;
    // The sample farm's only worker is active, so a filter on state down finds no host.
    down.state = QStringLiteral("down");
    EXPECT_TRUE(vx::hostinfo(down).isEmpty());
}

TEST_F(FarmOperations, ConfigurationsOfSupervisorAndWorker)
{
    // The supervisor's configuration reports the sample farm's domain, and the worker's
    // configuration must hold a non-empty proxy_execution_mode.
    EXPECT_EQ(vx::supervisorconfig().value("vx_domain").toString(), QStringLiteral("vexa"));
    EXPECT_FALSE(vx::workerconfig(farm.workerName()).value("proxy_execution_mode").toString().isEmpty());
}

// The example program links vx alone; against the sample farm it finds the supervisor and its
// worker, against nobody it says so with its own status.
TEST_F(FarmOperations, ExampleProgramOnTheLibraryAloneReportsTheFarm)
{
    // One run of the example program: the supervisor address passed as its argument, the exit
    // status expected, and text the output must contain.
    struct Run {
        QString supervisor;
        int status;
        QString expected;
    };
    const QList<Run> runs{
        {farm.supervisor().endpoint(), 0, QStringLiteral("worker %1 active").arg(farm.workerName())},
        {QStringLiteral("127.0.0.1:%1").arg(testsupport::unusedPort()), 2, QStringLiteral("No supervisor answered.")},
    };
    for (const Run &run : runs) {
        QProcess example;
        // Merging stderr into stdout lets one readAll see messages from either stream.
        example.setProcessChannelMode(QProcess::MergedChannels);
        example.start(QStringLiteral(VX_EXAMPLE_PROGRAM), {run.supervisor});
        // A child that hasn't finished within 30 seconds fails this run before any output is read.
        ASSERT_TRUE(example.waitForFinished(30000));
        const QString output = QString::fromUtf8(example.readAll());
        EXPECT_EQ(example.exitCode(), run.status) << output.toStdString();
        EXPECT_TRUE(output.contains(run.expected)) << output.toStdString();
        // Only the run against the live farm must also name the supervisor it reached.
        if (run.status == 0) {
            EXPECT_TRUE(output.contains(QStringLiteral("supervisor ") + farm.supervisor().endpoint()))
                << output.toStdString();
        }
    }
}

TEST(LocalConfigFile, MergeKeepsCommentsAndRemovesEmptiedKeys)
{
    // Plain TEST without the farm fixture, so each case first checks that the library has a core
    // before touching the file.
    ASSERT_TRUE(vx::available());
    // The library's default path must be the private temporary file, so nothing below writes a
    // real client configuration.
    ASSERT_EQ(vx::VX_CLIENT_DEFAULT_CONF(), confPath());
    // Removing first makes the text written below the whole file.
    QFile::remove(confPath());
    {
        QFile file(confPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# Vexa client settings\n"
                   "vx_supervisor = old-host\n"
                   "; kept too\n"
                   "vx_domain = olddomain\n"
                   "worker_cpus = 4\n");
    }

    // An empty value removes vx_domain, while vx_supervisor is replaced where it stands.
    EXPECT_TRUE(vx::updatelocalconfig({{"vx_supervisor", "10.0.0.5"}, {"vx_domain", ""}}));

    const QString text = QString::fromUtf8(testsupport::readFile(confPath()));
    EXPECT_TRUE(text.contains(QStringLiteral("# Vexa client settings\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("; kept too\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("vx_domain"))) << text.toStdString();
    // The leading comment still comes before vx_supervisor, so the merge keeps the file's line
    // order.
    EXPECT_LT(text.indexOf(QStringLiteral("# Vexa")), text.indexOf(QStringLiteral("vx_supervisor")));
    // localconfig reads back only key-value lines, as strings: the comments and the emptied key
    // are absent, leaving two settings.
    const QVariantMap settings = vx::localconfig();
    EXPECT_EQ(settings, (QVariantMap{{"vx_supervisor", "10.0.0.5"}, {"worker_cpus", "4"}}));

    // A key the file lacks is added; numbers are written as text.
    EXPECT_TRUE(vx::updatelocalconfig({{"vx_domain", "farm"}, {"worker_cpus", 8}}));
    EXPECT_EQ(vx::localconfig(),
              (QVariantMap{{"vx_supervisor", "10.0.0.5"}, {"vx_domain", "farm"}, {"worker_cpus", "8"}}));
    QFile::remove(confPath());
}

TEST(LocalConfigFile, MissingFileIsCreated)
{
    ASSERT_TRUE(vx::available());
    // Starting with no file at all, the update has to create it.
    QFile::remove(confPath());
    EXPECT_TRUE(vx::updatelocalconfig({{"vx_supervisor", "farmhost"}, {"vx_domain", "farm"}}));
    EXPECT_EQ(vx::localconfig(), (QVariantMap{{"vx_supervisor", "farmhost"}, {"vx_domain", "farm"}}));
    QFile::remove(confPath());
}

TEST(LocalConfigFile, SettingThatWouldSmuggleALineIsRefusedAndTheFileKept)
{
    ASSERT_TRUE(vx::available());
    QFile::remove(confPath());
    ASSERT_TRUE(vx::updatelocalconfig({{"vx_domain", "farm"}}));
    const QByteArray before = testsupport::readFile(confPath());
    // A newline in the value would write a second setting line; the update must return false and
    // write nothing.
    EXPECT_FALSE(vx::updatelocalconfig({{"vx_domain", "farm\ndatabase_user = root"}}));
    // A byte-for-byte comparison shows the refused update left no partial write.
    EXPECT_EQ(testsupport::readFile(confPath()), before);
    QFile::remove(confPath());
}
