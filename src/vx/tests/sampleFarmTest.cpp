// The native core against the sample farm over real loopback sockets: pings, host and job queries,
// submitted command lines that really run, configurations, and dead or silent peers.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <future>

#include "sampleFarmProcess.h"
#include "tests/support/tempRoot.h"
#include "vx/core/farmProtocol.h"
#include "vx/core/farmSigning.h"
#include "vx/nativeCore.h"

using testsupport::SampleDaemon;
using testsupport::LoopbackSampleFarm;
using vx::native::call;

namespace {

// Drives the native core's string-named `call` API against a sample farm on loopback, with one
// worker named kWorker. SetUp loads the built core, sets a 2 s client time-out, starts the farm
// and points the core at its supervisor. TearDown clears that setting again. Small helpers wrap
// submit, jobinfo and hostinfo and poll a job's status. Two parameterised suites vary host filters
// and the hosts a job names. The last three tests start sample daemons themselves, without the
// fixture, to check the worker's address check, the pid file and the log file.
const QString kWorker = QStringLiteral("farmtest-worker");

// Builds a cmdline-prototype job whose package holds the shell command; hosts defaults to the
// farm's only worker, so the job runs there unless a test names other hosts.
QVariantMap job(const QString &name, const QString &commandLine, const QString &hosts = kWorker)
{
    return QVariantMap{{QStringLiteral("name"), name},
                       {QStringLiteral("prototype"), QStringLiteral("cmdline")},
                       {QStringLiteral("hosts"), hosts},
                       {QStringLiteral("priority"), 1},
                       {QStringLiteral("user"), QStringLiteral("tester")},
                       {QStringLiteral("package"), QVariantMap{{QStringLiteral("cmdline"), commandLine}}}};
}

// Passes fields (extra fields to add, such as subjobs or agenda), filters and options as three
// positional arguments; a reply that is not a list becomes an empty list.
QVariantList jobInfo(const QVariantList &fields, const QVariantMap &filters, const QVariantMap &options = {})
{
    return call(QStringLiteral("jobinfo"), {fields, filters, options}).toList();
}

QVariantList hostInfo(const QVariantList &fields, const QVariantMap &filters)
{
    return call(QStringLiteral("hostinfo"), {fields, filters}).toList();
}

// Empty when no job has this id, so a caller that polls simply keeps waiting.
QString statusOf(int id)
{
    const QVariantList jobs = jobInfo({}, {{QStringLiteral("id"), id}});
    return jobs.isEmpty() ? QString() : jobs.first().toMap().value(QStringLiteral("status")).toString();
}

// Polls the job until it reaches a final state (or another awaited one) or 20 s pass.
QString waitForStatus(int id, const QStringList &awaited = {"complete", "failed", "killed"})
{
    return testsupport::waitForJobStatus([id] { return statusOf(id); }, awaited);
}

// Answers -1 when the submission is refused (the false reply gives an empty list) or yields other
// than one job; callers assert an id above 0.
int submitOne(const QVariantMap &oneJob)
{
    const QVariant submitted = call(QStringLiteral("submit"), {QVariantList{oneJob}, true});
    const QVariantList jobs = submitted.toList();
    if (jobs.size() != 1)
        return -1;
    return jobs.first().toMap().value(QStringLiteral("id")).toInt();
}

class SampleFarmTest : public ::testing::Test {
protected:
    // The order matters: the core must load before any call, and the supervisor can only be set
    // once the farm is ready and its endpoint with its port is known.
    void SetUp() override
    {
        testsupport::useBuiltCore();
        ASSERT_TRUE(vx::native::available()) << vx::native::loadError().toStdString();
        // Bounds each call's wait in milliseconds; SilentPeerAnswersNothingFoundAfterTheTimeOut
        // lowers it to 300.
        call(QStringLiteral("settimeout"), {2000});
        farm = std::make_unique<LoopbackSampleFarm>(kWorker);
        ASSERT_TRUE(farm->ready()) << farm->supervisor().log().toStdString();
        call(QStringLiteral("setsupervisor"), {farm->supervisor().endpoint()});
    }

    // Clearing the setting makes the core fall back to its configuration (see
    // PingWithoutASettingUsesTheSupervisorOfVxConf) instead of pointing at this test's farm, which
    // is stopped with the fixture.
    void TearDown() override { call(QStringLiteral("setsupervisor"), {QString()}); }

    std::unique_ptr<LoopbackSampleFarm> farm;
};

// The reply of the daemon at endpoint ("127.0.0.1:port"); off the default port the address names it.
void expectPingFields(const QString &reply, const QString &endpoint)
{
    // Splits on runs of whitespace and drops empty pieces, so padding between fields cannot shift
    // the indexes checked below.
    const QStringList fields = reply.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    ASSERT_GE(fields.size(), 5) << reply.toStdString();
    EXPECT_EQ(fields.at(0), endpoint);
    // The second field must be six lowercase hex pairs joined by colons, e.g. 00:1a:2b:3c:4d:5e.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9a-f]{2}:){5}[0-9a-f]{2}$")).match(fields.at(1)).hasMatch())
        << fields.at(1).toStdString();
    EXPECT_EQ(fields.at(2), vxfarm::productVersion());
    EXPECT_EQ(fields.at(3), vxfarm::productBuild());
    EXPECT_EQ(fields.at(4), vxfarm::osName());
}

TEST_F(SampleFarmTest, PingFindsTheGivenAndTheCurrentSupervisor)
{
    const QString supervisor = farm->supervisor().endpoint();
    expectPingFields(call(QStringLiteral("ping"), {supervisor}).toString(), supervisor);
    expectPingFields(call(QStringLiteral("ping")).toString(), supervisor);
    // What a ping reports is an address the farm API can use again.
    const QString reported = call(QStringLiteral("ping")).toString().section(QLatin1Char(' '), 0, 0);
    call(QStringLiteral("setsupervisor"), {reported});
    expectPingFields(call(QStringLiteral("ping")).toString(), supervisor);
}

TEST_F(SampleFarmTest, PingWithoutASettingUsesTheSupervisorOfVxConf)
{
    QTemporaryDir root;
    const QString conf = testsupport::writeFile(
        root, QStringLiteral("vx.conf"), "vx_supervisor = " + farm->supervisor().endpoint().toUtf8() + "\n");
    // An ASSERT inside expectPingFields only returns from that helper, so the qunsetenv below
    // still runs and VX_CONF does not leak into later tests.
    qputenv("VX_CONF", conf.toUtf8());
    // With no setting, the core must read vx_supervisor from the file that VX_CONF names.
    call(QStringLiteral("setsupervisor"), {QString()});
    expectPingFields(call(QStringLiteral("ping")).toString(), farm->supervisor().endpoint());
    qunsetenv("VX_CONF");
}

TEST_F(SampleFarmTest, DeadPortAnswersNothingFound)
{
    // A loopback port on which nothing is expected to listen, so the connection is refused rather
    // than left waiting.
    const QString dead = QStringLiteral("127.0.0.1:%1").arg(testsupport::unusedPort());
    EXPECT_EQ(call(QStringLiteral("ping"), {dead}).toString(), QString());
    // An empty reply alone would not tell a failure apart from a valid empty answer; the error
    // call must hold a reason.
    EXPECT_FALSE(call(QStringLiteral("error")).toString().isEmpty());
    EXPECT_EQ(call(QStringLiteral("workerping"), {dead}).toString(), QString());

    // With the dead supervisor set, each query answers its empty value and submit answers false
    // rather than throwing.
    call(QStringLiteral("setsupervisor"), {dead});
    EXPECT_EQ(jobInfo({}, {}), QVariantList());
    EXPECT_EQ(hostInfo({}, {}), QVariantList());
    EXPECT_EQ(call(QStringLiteral("supervisorconfig")).toMap(), QVariantMap());
    EXPECT_EQ(call(QStringLiteral("submit"), {QVariantList{job(QStringLiteral("lost"), QStringLiteral("true"))}, true}),
              QVariant(false));
    EXPECT_FALSE(call(QStringLiteral("error")).toString().isEmpty());
}

TEST_F(SampleFarmTest, SilentPeerAnswersNothingFoundAfterTheTimeOut)
{
    // Connections complete in the kernel's backlog, but nobody ever answers them.
    QTcpServer silent;
    // Port 0 lets the system pick a free port; no connection is ever taken from the server, so a
    // peer connects but never gets a byte.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // A short time-out keeps the test to about 300 ms, and the error must then name the time-out.
    call(QStringLiteral("settimeout"), {300});
    EXPECT_EQ(call(QStringLiteral("ping"), {QStringLiteral("127.0.0.1:%1").arg(silent.serverPort())}).toString(),
              QString());
    EXPECT_TRUE(call(QStringLiteral("error")).toString().contains(QStringLiteral("timed out")))
        << call(QStringLiteral("error")).toString().toStdString();
}

TEST_F(SampleFarmTest, WorkerPingAnswersWithTheFiveFields)
{
    expectPingFields(call(QStringLiteral("workerping"), {farm->worker().endpoint()}).toString(),
                     farm->worker().endpoint());
}

// name becomes the test's suffix; expected is the number of host records the filters must return.
struct HostFilterCase {
    const char *name;
    QVariantMap filters;
    int expected;
};

class HostFilters : public SampleFarmTest, public ::testing::WithParamInterface<HostFilterCase> {};

TEST_P(HostFilters, SelectTheMatchingHosts)
{
    EXPECT_EQ(hostInfo({}, GetParam().filters).size(), GetParam().expected);
}

// The farm has one worker, so each count is 0 or 1. A state list matches if any entry matches, and
// an unknown field matches nothing instead of being ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostFilters,
    ::testing::Values(
        HostFilterCase{"None", {}, 1}, HostFilterCase{"Name", {{"name", kWorker}}, 1},
        HostFilterCase{"OtherName", {{"name", "elsewhere"}}, 0}, HostFilterCase{"State", {{"state", "active"}}, 1},
        HostFilterCase{"StateList", {{"state", QStringList{"down", "active"}}}, 1},
        HostFilterCase{"StateDown", {{"state", "down"}}, 0}, HostFilterCase{"Address", {{"address", "127.0.0.1"}}, 1},
        HostFilterCase{"NameAndWrongState", {{"name", kWorker}, {"state", "panic"}}, 0},
        HostFilterCase{"UnknownField", {{"nosuchfield", "x"}}, 0}),
    [](const ::testing::TestParamInfo<HostFilterCase> &info) { return std::string(info.param.name); });

// The default record leaves out subjobs; asking for that field adds it.
TEST_F(SampleFarmTest, HostRecordsCarryTheFieldsTheInstallerReads)
{
    const QVariantList hosts = hostInfo({}, {{QStringLiteral("name"), kWorker}});
    ASSERT_EQ(hosts.size(), 1);
    const QVariantMap host = hosts.first().toMap();
    EXPECT_EQ(host.value(QStringLiteral("name")).toString(), kWorker);
    EXPECT_EQ(host.value(QStringLiteral("address")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(host.value(QStringLiteral("state")).toString(), QStringLiteral("active"));
    EXPECT_EQ(host.value(QStringLiteral("properties")).toString(), QStringLiteral("host.worker_mode=service"));
    EXPECT_FALSE(host.contains(QStringLiteral("subjobs")));
    EXPECT_TRUE(hostInfo({QStringLiteral("subjobs")}, {}).first().toMap().contains(QStringLiteral("subjobs")));
}

TEST_F(SampleFarmTest, SubmittedCommandReallyRunsAndCompletes)
{
    QTemporaryDir root;
    testsupport::letJobsWrite(root);
    const QString marker = root.filePath(QStringLiteral("ran.txt"));
    // Parentheses in the name check that it is stored unchanged; the marker path is single-quoted
    // for the shell.
    const int id = submitOne(job(QStringLiteral("Test (set) job"), QStringLiteral("echo ran > '%1'").arg(marker)));
    ASSERT_GT(id, 0) << call(QStringLiteral("error")).toString().toStdString();
    EXPECT_EQ(waitForStatus(id), QStringLiteral("complete")) << farm->worker().log().toStdString();
    // echo ends its output with a newline, hence "ran\n".
    EXPECT_EQ(testsupport::readFile(marker), QByteArray("ran\n"));

    // Asking for subjobs shows which host ran the job.
    const QVariantMap stored = jobInfo({QStringLiteral("subjobs")}, {{QStringLiteral("id"), id}}).first().toMap();
    EXPECT_EQ(stored.value(QStringLiteral("name")).toString(), QStringLiteral("Test (set) job"));
    EXPECT_EQ(stored.value(QStringLiteral("user")).toString(), QStringLiteral("tester"));
    const QVariantList subjobs = stored.value(QStringLiteral("subjobs")).toList();
    ASSERT_EQ(subjobs.size(), 1);
    EXPECT_EQ(subjobs.first().toMap().value(QStringLiteral("host")).toString(), kWorker);
}

struct HostsCase {
    const char *label;
    // kWorker is a runtime QString, so the parameter holds the placeholder NAME, which the test
    // swaps for the worker's name.
    const char *hosts;  // NAME stands for the worker's name
};

class JobHosts : public SampleFarmTest, public ::testing::WithParamInterface<HostsCase> {};

TEST_P(JobHosts, JobRunsOnTheWorkerItNames)
{
    const QString named = QString::fromUtf8(GetParam().hosts);
    const QString hosts = named == QLatin1String("NAME") ? kWorker : named;
    const int id = submitOne(job(QStringLiteral("placed"), QStringLiteral("true"), hosts));
    ASSERT_GT(id, 0);
    EXPECT_EQ(waitForStatus(id), QStringLiteral("complete"));
    const QVariantMap stored = jobInfo({QStringLiteral("subjobs")}, {{QStringLiteral("id"), id}}).first().toMap();
    EXPECT_EQ(stored.value(QStringLiteral("subjobs")).toList().value(0).toMap().value(QStringLiteral("host")).toString(),
              kWorker);
}

// By host name, by address, in a list with an unknown host, or anywhere.
INSTANTIATE_TEST_SUITE_P(Designations, JobHosts,
                         ::testing::Values(HostsCase{"ByName", "NAME"}, HostsCase{"ByAddress", "127.0.0.1"},
                                           HostsCase{"InAListWithAnUnknownHost", "elsewhere,farmtest-worker"},
                                           HostsCase{"Anywhere", ""}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(SampleFarmTest, ManyJobsSubmittedAtOnceAllCompleteOnce)
{
    QTemporaryDir root;
    testsupport::letJobsWrite(root);
    QVariantList batch;
    // Forty jobs each append their own index to one shared file, so every run leaves exactly one
    // line.
    for (int i = 0; i < 40; ++i)
        batch << job(QStringLiteral("batch %1").arg(i), QStringLiteral("echo %1 >> '%2'").arg(i).arg(root.filePath("runs")));
    const QVariantList submitted = call(QStringLiteral("submit"), {batch, true}).toList();
    ASSERT_EQ(submitted.size(), 40);
    // Waits for the jobs one at a time, each wait bounded by waitForStatus.
    for (const QVariant &stored : submitted)
        EXPECT_EQ(waitForStatus(stored.toMap().value(QStringLiteral("id")).toInt()), QStringLiteral("complete"));
    // Every command ran exactly once.
    const QList<QByteArray> lines = testsupport::readFile(root.filePath("runs")).trimmed().split('\n');
    // trimmed drops the final newline, so split gives one entry per run. A count of 40 alone would
    // not rule out one command running twice while another never ran; 40 distinct lines does.
    EXPECT_EQ(lines.size(), 40);
    EXPECT_EQ(QSet<QByteArray>(lines.begin(), lines.end()).size(), 40);
}

TEST_F(SampleFarmTest, FailingCommandEndsFailed)
{
    // A non-zero exit must end the job in the failed state.
    const int id = submitOne(job(QStringLiteral("fails"), QStringLiteral("exit 3")));
    ASSERT_GT(id, 0);
    EXPECT_EQ(waitForStatus(id), QStringLiteral("failed"));
}

TEST_F(SampleFarmTest, RefusedSubmissionAnswersFalseWithTheReason)
{
    // The sample supervisor does not accept the cmdrange prototype. With a good job listed first,
    // the whole batch is still refused, and the error names the prototype.
    QVariantMap unsupported = job(QStringLiteral("range"), QStringLiteral("true"));
    unsupported.insert(QStringLiteral("prototype"), QStringLiteral("cmdrange"));
    const QVariantMap fine = job(QStringLiteral("fine"), QStringLiteral("true"));
    EXPECT_EQ(call(QStringLiteral("submit"), {QVariantList{fine, unsupported}, true}), QVariant(false));
    EXPECT_TRUE(call(QStringLiteral("error")).toString().contains(QStringLiteral("cmdrange")));
    EXPECT_TRUE(jobInfo({}, {}).isEmpty()) << "a refused submission stores none of its jobs";
}

TEST_F(SampleFarmTest, JobQueriesFilterOrderAndLimit)
{
    // Jobs for a host that does not exist stay pending.
    const int a = submitOne(job(QStringLiteral("a"), QStringLiteral("true"), QStringLiteral("nohost")));
    const int b = submitOne(job(QStringLiteral("b"), QStringLiteral("true"), QStringLiteral("nohost")));
    const int c = submitOne(job(QStringLiteral("c"), QStringLiteral("true"), QStringLiteral("nohost")));
    // Ids rise in submission order, which the ordering and minid checks below rely on.
    ASSERT_TRUE(a > 0 && b > a && c > b);
    auto ids = [](const QVariantList &jobs) {
        QList<int> list;
        for (const QVariant &j : jobs)
            list << j.toMap().value(QStringLiteral("id")).toInt();
        return list;
    };
    // A minid filter names the field, a comparison sign and its values as strings; here it is id
    // >= b.
    const QVariantMap minB{{QStringLiteral("name"), QStringLiteral("id")},
                           {QStringLiteral("sign"), QStringLiteral(">=")},
                           {QStringLiteral("fields"), QVariantList{QVariantMap{{QStringLiteral("value"), QString::number(b)}}}}};
    // An id filter may list several ids; only jobs a and c come back.
    EXPECT_EQ(ids(jobInfo({}, {{QStringLiteral("id"), QVariantList{a, c}}})), (QList<int>{a, c}));
    EXPECT_EQ(ids(jobInfo({}, {{QStringLiteral("minid"), minB}})), (QList<int>{b, c}));
    // Sorting by id descending and keeping two gives c, then b.
    EXPECT_EQ(ids(jobInfo({}, {}, {{QStringLiteral("orderby"), QStringLiteral("id DESC")}, {QStringLiteral("limit"), 2}})),
              (QList<int>{c, b}));
    EXPECT_EQ(ids(jobInfo({}, {{QStringLiteral("status"), QStringLiteral("pending")}, {QStringLiteral("name"), QStringLiteral("b")}})),
              (QList<int>{b}));
    EXPECT_TRUE(jobInfo({}, {{QStringLiteral("status"), QStringLiteral("running")}}).isEmpty());

    // The default record leaves out agenda; asking for agenda adds that field alone, not
    // callbacks.
    const QVariantMap plain = jobInfo({}, {{QStringLiteral("id"), a}}).first().toMap();
    EXPECT_FALSE(plain.contains(QStringLiteral("agenda")));
    const QVariantMap withAgenda = jobInfo({QStringLiteral("agenda")}, {{QStringLiteral("id"), a}}).first().toMap();
    EXPECT_TRUE(withAgenda.contains(QStringLiteral("agenda")));
    EXPECT_FALSE(withAgenda.contains(QStringLiteral("callbacks")));

    // Time filters compare farm-epoch seconds.
    const qint64 submitted = plain.value(QStringLiteral("timesubmit")).toLongLong();
    // The threshold is the job's submit time, shifted by the constant, less 60 s, so it lies a
    // minute before the submission and all three jobs, submitted moments ago, pass the > test.
    const QVariantMap after{{QStringLiteral("name"), QStringLiteral("timesubmit")},
                            {QStringLiteral("sign"), QStringLiteral(">")},
                            {QStringLiteral("fields"),
                             QVariantList{QVariantMap{{QStringLiteral("value"), QString::number(submitted - 946702800 - 60)}}}}};
    EXPECT_EQ(jobInfo({}, {{QStringLiteral("submittedAfterFilter"), after}}).size(), 3);
}

TEST_F(SampleFarmTest, RunningJobCanBeKilled)
{
    // The command lasts long enough to still be running when the kill arrives.
    const int id = submitOne(job(QStringLiteral("sleeper"), QStringLiteral("sleep 30")));
    ASSERT_GT(id, 0);
    ASSERT_EQ(waitForStatus(id, {QStringLiteral("running")}), QStringLiteral("running"));
    // kill answers the killed subjobs as "id.subid", e.g. job 7 gives "7.0".
    EXPECT_EQ(call(QStringLiteral("kill"), {id}).toList(), QVariantList{QStringLiteral("%1.0").arg(id)});
    // Read once, without polling: the status must already be killed when kill returns.
    EXPECT_EQ(statusOf(id), QStringLiteral("killed"));
}

TEST_F(SampleFarmTest, ConfigurationsOfTheSupervisorAndTheWorker)
{
    EXPECT_EQ(call(QStringLiteral("supervisorconfig")).toMap().value(QStringLiteral("vx_domain")).toString(),
              QStringLiteral("vexa"));
    const QVariantMap worker = call(QStringLiteral("workerconfig"), {kWorker}).toMap();
    EXPECT_EQ(worker.value(QStringLiteral("proxy_execution_mode")).toString(), QStringLiteral("user"));
    EXPECT_EQ(worker.value(QStringLiteral("proxy_account")).toString(), QStringLiteral("vexaproxy"));
    // A worker name the farm does not know throws CoreError; it does not answer an empty map.
    EXPECT_THROW(call(QStringLiteral("workerconfig"), {QStringLiteral("elsewhere")}), vx::native::CoreError);
}

TEST_F(SampleFarmTest, OperationsTheSampleSupervisorLacksAreRefused)
{
    // FAIL returns from the test if the call is answered; otherwise the error text must say the
    // operation is not supported.
    try {
        call(QStringLiteral("encryptpassword"), {QStringLiteral("secret")});
        FAIL() << "encryptpassword was answered";
    } catch (const vx::native::CoreError &error) {
        EXPECT_NE(std::string(error.what()).find("not supported"), std::string::npos) << error.what();
    }
}

TEST_F(SampleFarmTest, ConcurrentCallersShareTheSupervisor)
{
    // Six threads ping through the same core at once, and each must still get a complete
    // five-field reply.
    std::vector<std::future<QString>> pings;
    for (int i = 0; i < 6; ++i)
        pings.push_back(std::async(std::launch::async, [] { return call(QStringLiteral("ping")).toString(); }));
    for (auto &ping : pings)
        expectPingFields(ping.get(), farm->supervisor().endpoint());
}

TEST(SampleWorker, RefusesJobsFromAnyoneButItsSupervisor)
{
    // This worker's supervisor is 127.0.0.2; the request below comes from 127.0.0.1.
    SampleDaemon worker(SampleDaemon::Kind::Worker,
                        {QStringLiteral("--supervisor"), QStringLiteral("127.0.0.2:%1").arg(testsupport::unusedPort())});
    ASSERT_TRUE(worker.running());
    QTemporaryDir root;
    testsupport::letJobsWrite(root);
    const QString marker = root.filePath(QStringLiteral("ran.txt"));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, worker.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Signed with the farm key, so what refuses it is the address check alone.
    QString keyProblem;
    // The request is encoded as a run call for job 1 and signed with the key read from the test
    // key file.
    socket.write(vxfarm::signRequestLine(
        vxfarm::encodeRequest(
            QStringLiteral("run"),
            QJsonArray{QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("cmdline"), QStringLiteral("touch '%1'").arg(marker)}}}),
        vxfarm::readFarmKey(testsupport::testFarmKeyFile(), &keyProblem)));
    QByteArray answer;
    // Reads until a whole line has come or 5 s pass with no data.
    while (!answer.contains('\n') && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    EXPECT_TRUE(answer.contains("only the supervisor")) << answer.toStdString();
    // The pause gives a wrongly accepted job time to create the marker before its absence is
    // checked.
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(SampleSupervisor, WritesAndRemovesItsPidFile)
{
    QTemporaryDir root;
    const QString pidFile = root.filePath(QStringLiteral("supervisor.pid"));
    // --pidfile makes the daemon write its process id to the path given.
    SampleDaemon supervisor(SampleDaemon::Kind::Supervisor, {QStringLiteral("--pidfile"), pidFile});
    ASSERT_TRUE(supervisor.running());
    // The file holds the pid as text; trimmed drops the line end before it is compared with the
    // daemon's pid.
    EXPECT_EQ(testsupport::readFile(pidFile).trimmed().toLongLong(), supervisor.pid());
    supervisor.stop();
    // After stop, the daemon must have removed its pid file.
    EXPECT_FALSE(QFile::exists(pidFile));
}

}  // namespace

TEST(SampleSupervisor, LogFileTakesAllOutput)
{
    QTemporaryDir root;
    const QString logFile = root.filePath(QStringLiteral("supervisor.log"));
    QProcess daemon;
    // Port 0 lets the daemon pick a free port; --logfile must take all of its output.
    daemon.start(QStringLiteral(VX_SAMPLE_SUPERVISOR),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--key-file"), testsupport::testFarmKeyFile(),
                  QStringLiteral("--logfile"), logFile});
    const QDeadlineTimer deadline(10000);
    QByteArray logged;
    // Polls every 50 ms for up to 10 s. The log may not exist yet, so a failed open just tries
    // again.
    while (!logged.contains("listening on") && !deadline.hasExpired()) {
        QThread::msleep(50);
        QFile file(logFile);
        if (file.open(QIODevice::ReadOnly))
            logged = file.readAll();
    }
    // The daemon is stopped before the checks, so it does not outlive the test when they fail.
    daemon.terminate();
    daemon.waitForFinished(5000);
    EXPECT_TRUE(logged.contains("vexa-sample-supervisor listening on 127.0.0.1:")) << logged.toStdString();
    // Nothing written to standard output: all output went to the log file.
    EXPECT_TRUE(daemon.readAllStandardOutput().isEmpty());
}
