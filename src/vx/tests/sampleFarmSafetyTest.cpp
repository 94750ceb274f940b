// The sample farm is safe to leave running: requests that change the farm need the farm key (and are
// refused when forged or replayed, running nothing), a killed job loses its whole process group, a
// worker runs a bounded number of jobs, the supervisor's job table and the daemons' connections are
// bounded, and peer texts cannot forge log lines.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <memory>

#include "forgedRequests.h"
#include "sampleFarmProcess.h"
#include "tests/support/tempRoot.h"
#include "vx/core/farmProtocol.h"
#include "vx/core/farmSigning.h"
#include "vx/nativeCore.h"

using testsupport::SampleDaemon;
using testsupport::LoopbackSampleFarm;
using vx::native::call;

namespace {

// Each job below names this worker as its only host.
const QString kWorker = QStringLiteral("safety-worker");

// The test key as the farm library reads it; any problem text is discarded.
QByteArray testKey()
{
    QString problem;
    return vxfarm::readFarmKey(testsupport::testFarmKeyFile(), &problem);
}

// Sends one line to a daemon on loopback and returns its answer line.
QByteArray exchange(quint16 port, const QByteArray &line)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A fixed answer when no connection is made within 5 s, which the failing assertion then
    // prints.
    if (!socket.waitForConnected(5000))
        return QByteArrayLiteral("(no connection)");
    socket.write(line);
    QByteArray answer;
    // Reads until a newline arrives or 5 s pass without data; trimming drops the newline.
    while (!answer.contains('\n') && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer.trimmed();
}

// A command-line job pinned to kWorker that names no user.
QVariantMap commandJob(const QString &name, const QString &commandLine)
{
    return QVariantMap{{QStringLiteral("name"), name},
                       {QStringLiteral("prototype"), QStringLiteral("cmdline")},
                       {QStringLiteral("hosts"), kWorker},
                       {QStringLiteral("package"), QVariantMap{{QStringLiteral("cmdline"), commandLine}}}};
}

// Returns -1 unless the core answers with exactly one job.
int submitOne(const QVariantMap &job)
{
    const QVariantList jobs = call(QStringLiteral("submit"), {QVariantList{job}, true}).toList();
    return jobs.size() == 1 ? jobs.first().toMap().value(QStringLiteral("id")).toInt() : -1;
}

// Every job the supervisor lists under name, for checking what was or was not stored.
QVariantList jobsNamed(const QString &name)
{
    return call(QStringLiteral("jobinfo"), {QVariantList{}, QVariantMap{{QStringLiteral("name"), name}}, QVariantMap{}})
        .toList();
}

QString statusOf(int id)
{
    const QVariantList jobs =
        call(QStringLiteral("jobinfo"), {QVariantList{}, QVariantMap{{QStringLiteral("id"), id}}, QVariantMap{}}).toList();
    return jobs.isEmpty() ? QString() : jobs.first().toMap().value(QStringLiteral("status")).toString();
}

QString waitForStatus(int id, const QStringList &awaited = {"complete", "failed", "killed"})
{
    return testsupport::waitForJobStatus([id] { return statusOf(id); }, awaited);
}

// Polls every 50 ms; one last check after the deadline decides the result.
bool waitForFile(const QString &path, int milliseconds = 10000)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!QFile::exists(path) && !deadline.hasExpired())
        QThread::msleep(50);
    return QFile::exists(path);
}

// A live process that is not a zombie.
bool processAlive(qint64 pid)
{
    // Signal 0 only tests that the pid exists, which a zombie also passes, so the state in /proc
    // is read next.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    const QByteArray stat = testsupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter follows the last ')' and a space, e.g. Z in "42 (sleep) Z ...". The last
    // ')' is used because the command name may itself contain one. An unreadable stat counts as
    // alive.
    const int close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) != "Z";
}

class SafetyFarm : public ::testing::Test {
protected:
    // Each test calls this through ASSERT_NO_FATAL_FAILURE with its own daemon options, since an
    // ASSERT inside only returns from this helper.
    void startFarm(const QStringList &workerArguments = {}, const QStringList &supervisorArguments = {})
    {
        testsupport::useBuiltCore();
        ASSERT_TRUE(vx::native::available()) << vx::native::loadError().toStdString();
        call(QStringLiteral("settimeout"), {2000});
        farm = std::make_unique<LoopbackSampleFarm>(kWorker, workerArguments, supervisorArguments);
        ASSERT_TRUE(farm->ready()) << farm->supervisor().log().toStdString();
        call(QStringLiteral("setsupervisor"), {farm->supervisor().endpoint()});
        // Jobs run under the worker's job account, nobody by default, and write their markers into
        // root.
        testsupport::letJobsWrite(root);
    }
    // farm is destroyed with the fixture, which stops its daemons.
    void TearDown() override { call(QStringLiteral("setsupervisor"), {QString()}); }

    QTemporaryDir root;
    std::unique_ptr<LoopbackSampleFarm> farm;
};

// Each forged request becomes one test, sent from this process with no key.
class ForgedWithoutTheKey : public SafetyFarm, public ::testing::WithParamInterface<testsupport::ForgedRequest> {};

TEST_P(ForgedWithoutTheKey, IsRefusedAndRunsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startFarm());
    testsupport::ForgeryTarget target{farm->supervisor().port(), farm->worker().port(), kWorker, 0,
                                      root.filePath(QStringLiteral("forged-ran"))};
    target.runningJobId = submitOne(commandJob(QStringLiteral("victim"), QStringLiteral("sleep 30")));
    ASSERT_GT(target.runningJobId, 0) << call(QStringLiteral("error")).toString().toStdString();
    // Forgeries are sent only while the victim job is running.
    ASSERT_EQ(waitForStatus(target.runningJobId, {QStringLiteral("running")}), QStringLiteral("running"));

    const testsupport::ForgedRequest &forged = GetParam();
    // The forgery names the farm's administrator: naming a user never stands in for the key.
    const QByteArray answer = exchange(forged.toWorker ? target.workerPort : target.supervisorPort,
                                       vxfarm::encodeRequest(forged.operation, forged.arguments(target), QString(),
                                                             QStringLiteral("root")));
    EXPECT_TRUE(answer.contains("refused: the request is not signed with the farm key")) << answer.toStdString();
    // Gives a daemon time to act, had it accepted the request, before the marker is checked.
    QThread::msleep(700);
    EXPECT_FALSE(QFile::exists(target.marker));
    EXPECT_EQ(forged.changeSeen(target), QString());
}

INSTANTIATE_TEST_SUITE_P(Forgeries, ForgedWithoutTheKey, ::testing::ValuesIn(testsupport::forgedRequests()),
                         [](const auto &info) { return testsupport::forgedRequestName(info.param); });

TEST_F(SafetyFarm, ReplayedSubmitIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(startFarm());
    const QString marker = root.filePath(QStringLiteral("runs"));
    // The job is built as JSON and signed here rather than through the core's submit, so the same
    // signed bytes can be sent twice.
    const QJsonObject job{{QStringLiteral("name"), QStringLiteral("replayed")},
                          {QStringLiteral("prototype"), QStringLiteral("cmdline")},
                          {QStringLiteral("hosts"), kWorker},
                          {QStringLiteral("package"),
                           QJsonObject{{QStringLiteral("cmdline"), QStringLiteral("echo ran >> '%1'").arg(marker)}}}};
    // Signed for the test farm's administrator, so only the replay can be refused.
    const QByteArray line = vxfarm::signRequestLine(
        vxfarm::encodeRequest(QStringLiteral("submit"), {QJsonArray{job}, true}, QString(), QStringLiteral("root")),
        testKey());
    // The first send is accepted and answered with a result list.
    EXPECT_TRUE(exchange(farm->supervisor().port(), line).startsWith("{\"result\":[")) << farm->supervisor().log().toStdString();
    // The same bytes again, signature included.
    const QByteArray second = exchange(farm->supervisor().port(), line);
    EXPECT_EQ(second, QByteArray(R"({"error":"refused: the request was replayed"})"));
    // One stored job and one "ran" line show the replay ran nothing.
    const QVariantList stored = jobsNamed(QStringLiteral("replayed"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(waitForStatus(stored.first().toMap().value(QStringLiteral("id")).toInt()), QStringLiteral("complete"));
    EXPECT_EQ(testsupport::readFile(marker), QByteArray("ran\n"));
}

TEST_F(SafetyFarm, CallerWithoutTheKeyIsToldWhyAndNothingIsSubmitted)
{
    ASSERT_NO_FATAL_FAILURE(startFarm());
    const QString missing = root.filePath(QStringLiteral("no-such.key"));
    // A key file that does not exist, for the submit below only.
    qputenv("VX_FARM_KEY_FILE", missing.toUtf8());
    const QVariant answer = call(QStringLiteral("submit"), {QVariantList{commandJob(QStringLiteral("keyless"), QStringLiteral("true"))}, true});
    // Read straight after the failed submit, before useBuiltCore restores the test key.
    const QString error = call(QStringLiteral("error")).toString();
    testsupport::useBuiltCore();  // the test key again
    // A refused submit answers false.
    EXPECT_EQ(answer, QVariant(false));
    EXPECT_TRUE(error.startsWith(QStringLiteral("'submit' needs the farm key: cannot read the farm key %1").arg(missing)))
        << error.toStdString();
    EXPECT_TRUE(jobsNamed(QStringLiteral("keyless")).isEmpty());
    // Queries need no key.
    EXPECT_FALSE(call(QStringLiteral("ping")).toString().isEmpty());
}

TEST_F(SafetyFarm, KillStopsTheJobsWholeProcessGroup)
{
    ASSERT_NO_FATAL_FAILURE(startFarm());
    const QString pidFile = root.filePath(QStringLiteral("child.pid"));
    // The shell backgrounds sleep, writes its pid and waits, so the job has a child process that
    // must die with it.
    const int id = submitOne(commandJob(QStringLiteral("parent"), QStringLiteral("sleep 60 & echo $! > '%1'; wait").arg(pidFile)));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitForFile(pidFile)) << farm->worker().log().toStdString();
    // The file can exist before echo has written the pid; the pause lets echo finish.
    QThread::msleep(100);
    const qint64 child = testsupport::readFile(pidFile).trimmed().toLongLong();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(processAlive(child));
    // kill answers with a one-entry list, e.g. "7.0" for job 7.
    EXPECT_EQ(call(QStringLiteral("kill"), {id}).toList(), QVariantList{QStringLiteral("%1.0").arg(id)});
    const QDeadlineTimer deadline(5000);
    while (processAlive(child) && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_FALSE(processAlive(child)) << "the job's child process " << child << " survived the kill";
    // Removes a surviving child so it does not outlast the test.
    if (processAlive(child))
        ::kill(static_cast<pid_t>(child), SIGKILL);
}

TEST_F(SafetyFarm, WorkerRunsABoundedNumberOfJobsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(startFarm({QStringLiteral("--max-jobs"), QStringLiteral("2")}));
    const QString running = root.filePath(QStringLiteral("running"));
    ASSERT_TRUE(QDir().mkpath(running));
    // Copies root's permissions, opened up by letJobsWrite, so jobs can add entries.
    QFile::setPermissions(running, QFile::permissions(root.path()));
    // Each job counts the jobs running beside it (itself included) while it runs.
    const QString commandLine =
        QStringLiteral("touch '%1'/$VX_JOBID; sleep 0.6; ls '%1' | wc -l > '%2'/seen.$VX_JOBID; rm '%1'/$VX_JOBID")
            .arg(running, root.path());
    // Five jobs in one submit is more than the cap of 2, so some must wait.
    QVariantList batch;
    for (int i = 0; i < 5; ++i)
        batch << commandJob(QStringLiteral("bounded %1").arg(i), commandLine);
    const QVariantList submitted = call(QStringLiteral("submit"), {batch, true}).toList();
    ASSERT_EQ(submitted.size(), 5);
    // Holds the largest count any job saw: 2 shows that jobs did overlap and that none saw a third
    // beside them.
    int mostAtOnce = 0;
    for (const QVariant &job : submitted) {
        const int id = job.toMap().value(QStringLiteral("id")).toInt();
        EXPECT_EQ(waitForStatus(id), QStringLiteral("complete")) << farm->worker().log().toStdString();
        // The job names its file after VX_JOBID, which is read back here by the submitted id.
        mostAtOnce = qMax(mostAtOnce, testsupport::readFile(root.filePath(QStringLiteral("seen.%1").arg(id))).trimmed().toInt());
    }
    EXPECT_EQ(mostAtOnce, 2);
    EXPECT_TRUE(farm->worker().log().contains(QLatin1String("jobs are running"))) << farm->worker().log().toStdString();
}

TEST_F(SafetyFarm, FinishedJobsAgeOutOfABoundedTable)
{
    ASSERT_NO_FATAL_FAILURE(startFarm({}, {QStringLiteral("--job-table-size"), QStringLiteral("3")}));
    QList<int> ids;
    // Each job completes before the next is submitted, so they finish in id order.
    for (int i = 0; i < 5; ++i) {
        ids << submitOne(commandJob(QStringLiteral("aged %1").arg(i), QStringLiteral("true")));
        ASSERT_GT(ids.last(), 0) << call(QStringLiteral("error")).toString().toStdString();
        ASSERT_EQ(waitForStatus(ids.last()), QStringLiteral("complete"));
    }
    QList<int> kept;
    for (const QVariant &job : call(QStringLiteral("jobinfo"), {QVariantList{}, QVariantMap{}, QVariantMap{}}).toList())
        kept << job.toMap().value(QStringLiteral("id")).toInt();
    std::sort(kept.begin(), kept.end());
    // Only the last three remain, e.g. ids 1 to 5 leave 3, 4 and 5, so finished jobs leave oldest
    // first.
    EXPECT_EQ(kept, ids.mid(2));
}

TEST_F(SafetyFarm, FullTableOfUnfinishedJobsRefusesMore)
{
    ASSERT_NO_FATAL_FAILURE(startFarm({}, {QStringLiteral("--job-table-size"), QStringLiteral("2")}));
    // Two sleeping jobs fill a table of 2 with unfinished jobs.
    const int first = submitOne(commandJob(QStringLiteral("long 1"), QStringLiteral("sleep 30")));
    const int second = submitOne(commandJob(QStringLiteral("long 2"), QStringLiteral("sleep 30")));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Neither listed job has finished, so none can make room, and a third is refused.
    EXPECT_EQ(submitOne(commandJob(QStringLiteral("one too many"), QStringLiteral("true"))), -1);
    EXPECT_TRUE(call(QStringLiteral("error")).toString().contains(QLatin1String("the job table is full")));
    EXPECT_EQ(statusOf(first).isEmpty(), false);
    // Stops both sleeps so they do not run on after the test.
    call(QStringLiteral("kill"), {first, second});
}

TEST(SampleDaemons, CapConcurrentConnections)
{
    SampleDaemon supervisor(SampleDaemon::Kind::Supervisor, {QStringLiteral("--max-connections"), QStringLiteral("2")});
    ASSERT_TRUE(supervisor.running());
    // Two open connections that send nothing use up the cap of 2.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, supervisor.port());
        ASSERT_TRUE(idle.back()->waitForConnected(5000));
    }
    QThread::msleep(300);  // the daemon takes them in
    EXPECT_EQ(exchange(supervisor.port(), vxfarm::encodeRequest(QStringLiteral("ping"), {})),
              QByteArray(R"({"error":"too many connections"})"));
    // Closing the idle sockets frees both places.
    idle.clear();
    QThread::msleep(300);
    EXPECT_TRUE(exchange(supervisor.port(), vxfarm::encodeRequest(QStringLiteral("ping"), {})).startsWith("{\"result\":"));
}

TEST_F(SafetyFarm, PeerTextsCannotForgeLogLines)
{
    ASSERT_NO_FATAL_FAILURE(startFarm());
    // Text shaped like a log line of its own.
    const QString forged = QStringLiteral("2026-01-01T00:00:00 job 999 complete");
    // The job name and the job's standard error both carry a newline followed by the forged text.
    const int id = submitOne(commandJob(QStringLiteral("x\n") + forged, QStringLiteral("echo 'x\n%1' >&2").arg(forged)));
    ASSERT_GT(id, 0);
    ASSERT_EQ(waitForStatus(id), QStringLiteral("complete"));
    // Gives the daemons time to write their log lines.
    QThread::msleep(200);
    for (SampleDaemon *daemon : {&farm->supervisor(), &farm->worker()}) {
        const QString log = daemon->log();
        // The newline appears escaped as backslash-n, which keeps the forged text mid-line, and no
        // line may begin with it.
        EXPECT_TRUE(log.contains(QLatin1String("\\n") + forged)) << log.toStdString();
        for (const QString &line : log.split(QLatin1Char('\n')))
            EXPECT_FALSE(line.startsWith(forged)) << log.toStdString();
    }
}

TEST(SampleDaemons, RefuseToStartWithoutTheFarmKey)
{
    for (const auto kind : {SampleDaemon::Kind::Supervisor, SampleDaemon::Kind::Worker}) {
        // Naming --key-file stops SampleDaemon from adding the test key, so each daemon gets only
        // a missing file and must exit before announcing a port.
        SampleDaemon daemon(kind, {QStringLiteral("--key-file"), QStringLiteral("/nonexistent/vexa-test/farm.key")});
        EXPECT_FALSE(daemon.running());
        EXPECT_TRUE(daemon.log().contains(QLatin1String("cannot start without the farm key"))) << daemon.log().toStdString();
    }
}

}  // namespace
