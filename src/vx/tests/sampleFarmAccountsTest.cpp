// The sample farm against this machine's accounts (root only; a throw-away account is made for the
// test and removed after): an unprivileged account that cannot read the farm key can neither make
// the farm run a command nor change it, and jobs never run as root.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <pwd.h>
#include <unistd.h>

#include "forgedRequests.h"
#include "sampleFarmProcess.h"
#include "tests/support/tempRoot.h"
#include "vx/core/farmProtocol.h"
#include "vx/nativeCore.h"

using testsupport::LoopbackSampleFarm;
using vx::native::call;

namespace {

// Each submitted job names this worker as its only host.
const QString kWorker = QStringLiteral("accounts-worker");

// Empty when the machine can run these tests, else the first missing requirement, which SetUp
// reports as the skip reason.
QString cannotRunReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root: it makes a throw-away account and runs requests as that account");
    if (!QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
        return QStringLiteral("needs /usr/bin/python3 to send requests as the throw-away account");
    // A tool counts if it is on PATH or in /usr/sbin or /sbin, so a PATH without those directories
    // does not skip the suite.
    for (const char *tool : {"useradd", "userdel", "setpriv"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()
            && QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
            return QStringLiteral("needs %1").arg(QLatin1String(tool));
    }
    return {};
}

// Feeds input and then closes standard input so a program reading it can finish; returns the exit
// code, or -1 when the program cannot start, crashes, or runs past 20 s and is killed. output,
// when given, gets standard output trimmed.
int runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {}, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A system account made for one test and removed with it.
class ThrowAwayAccount {
public:
    // The process id makes the name distinct per test process, e.g. vxfarmtest4711 for pid 4711.
    // Tests in one process reuse the name, since each fixture deletes the account before the next
    // one makes it.
    ThrowAwayAccount() : m_name(QStringLiteral("vxfarmtest%1").arg(::getpid()))
    {
        m_made = runTool(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                                     QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), m_name})
            == 0;
        // The ids are looked up only after useradd succeeded; a failed lookup leaves the uid 0,
        // which made() reports as failure.
        if (const passwd *entry = m_made ? ::getpwnam(m_name.toLocal8Bit().constData()) : nullptr) {
            m_uid = entry->pw_uid;
            m_gid = entry->pw_gid;
        }
    }
    ~ThrowAwayAccount()
    {
        // Only an account this object made is deleted, so a failed useradd never removes an
        // existing account of that name.
        if (m_made)
            runTool(QStringLiteral("userdel"), {m_name});
    }
    ThrowAwayAccount(const ThrowAwayAccount &) = delete;
    ThrowAwayAccount &operator=(const ThrowAwayAccount &) = delete;

    // A uid of 0 counts as not made, since run() would then execute commands as root.
    bool made() const { return m_made && m_uid != 0; }
    QString name() const { return m_name; }

    // Runs a program as this account, with no supplementary groups; its exit status.
    int run(const QStringList &command, const QByteArray &input = {}, QByteArray *output = nullptr) const
    {
        // Real and effective uid and gid are both replaced, so the command keeps none of root's
        // identity.
        return runTool(QStringLiteral("setpriv"),
                       QStringList{QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                                   QStringLiteral("--clear-groups"), QStringLiteral("--")}
                           + command,
                       input, output);
    }

private:
    QString m_name;
    bool m_made = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Sends one line to a loopback port as the account and returns the answer line.
QByteArray exchangeAs(const ThrowAwayAccount &account, quint16 port, const QByteArray &line)
{
    // Connects with a 5 s timeout to the port given as the first argument, sends all of standard
    // input, and prints the first answer line.
    static const QString script = QStringLiteral(
        "import socket, sys\n"
        "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), 5)\n"
        "s.sendall(sys.stdin.buffer.read())\n"
        "print(s.makefile('rb').readline().decode().strip())\n");
    // Stays empty if the script fails, e.g. on a refused connection, since only standard output is
    // captured.
    QByteArray answer;
    // The system's own python: one installed under root's home is out of the account's reach.
    account.run({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), script, QString::number(port)}, line, &answer);
    return answer;
}

QString statusOf(int id)
{
    const QVariantList jobs =
        call(QStringLiteral("jobinfo"), {QVariantList{}, QVariantMap{{QStringLiteral("id"), id}}, QVariantMap{}}).toList();
    return jobs.isEmpty() ? QString() : jobs.first().toMap().value(QStringLiteral("status")).toString();
}

// The last status seen comes back even when none of the awaited ones appeared within 20 s, so
// callers compare it themselves.
QString waitForStatus(int id, const QStringList &awaited = {"complete", "failed", "killed"})
{
    return testsupport::waitForJobStatus([id] { return statusOf(id); }, awaited);
}

// Returns the id of the one job made, or -1 if the core answers anything else; the core's error
// call then gives the reason.
int submitOne(const QString &name, const QString &user, const QString &commandLine)
{
    const QVariantMap job{{QStringLiteral("name"), name},
                          {QStringLiteral("prototype"), QStringLiteral("cmdline")},
                          {QStringLiteral("hosts"), kWorker},
                          {QStringLiteral("user"), user},
                          {QStringLiteral("package"), QVariantMap{{QStringLiteral("cmdline"), commandLine}}}};
    const QVariantList jobs = call(QStringLiteral("submit"), {QVariantList{job}, true}).toList();
    return jobs.size() == 1 ? jobs.first().toMap().value(QStringLiteral("id")).toInt() : -1;
}

class AccountsFarm : public ::testing::Test {
protected:
    // The account must exist before the farm, because the worker is given its name as
    // --job-account. The core must also be loaded before any call goes to it.
    void SetUp() override
    {
        if (const QString reason = cannotRunReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        account = std::make_unique<ThrowAwayAccount>();
        ASSERT_TRUE(account->made()) << "useradd failed";
        testsupport::useBuiltCore();
        ASSERT_TRUE(vx::native::available()) << vx::native::loadError().toStdString();
        // Jobs whose user is root or unknown run as the throw-away account here.
        farm = std::make_unique<LoopbackSampleFarm>(kWorker,
                                                    QStringList{QStringLiteral("--job-account"), account->name()});
        ASSERT_TRUE(farm->ready()) << farm->supervisor().log().toStdString();
        call(QStringLiteral("setsupervisor"), {farm->supervisor().endpoint()});
        // Jobs here run as the throw-away account or as nobody and write their markers into root,
        // so other accounts need write access to it.
        testsupport::letJobsWrite(root);
    }
    void TearDown() override
    {
        // Clears the core's supervisor so later tests never reach this farm's stopped daemons.
        call(QStringLiteral("setsupervisor"), {QString()});
        farm.reset();  // stops the worker and its jobs before the account goes
        account.reset();
    }

    QTemporaryDir root;
    std::unique_ptr<ThrowAwayAccount> account;
    std::unique_ptr<LoopbackSampleFarm> farm;
};

TEST_F(AccountsFarm, UnprivilegedAccountCannotReadTheFarmKey)
{
    QByteArray output;
    // A nonzero exit and no output show the key is closed to the account.
    EXPECT_NE(account->run({QStringLiteral("cat"), testsupport::testFarmKeyFile()}, {}, &output), 0);
    EXPECT_TRUE(output.isEmpty());
    // The same command works for root, so the refusal above is the file's protection.
    EXPECT_EQ(runTool(QStringLiteral("cat"), {testsupport::testFarmKeyFile()}, {}, &output), 0);
}

class ForgedByAnUnprivilegedAccount : public AccountsFarm,
                                      public ::testing::WithParamInterface<testsupport::ForgedRequest> {};

TEST_P(ForgedByAnUnprivilegedAccount, IsRefusedAndRunsNothing)
{
    // marker is the path whose absence below shows that no forged command ran; runningJobId is set
    // once the victim job exists.
    testsupport::ForgeryTarget target{farm->supervisor().port(), farm->worker().port(), kWorker, 0,
                                      root.filePath(QStringLiteral("forged-ran"))};
    // A live job gives forgeries aimed at a running job something to act on.
    target.runningJobId = submitOne(QStringLiteral("victim"), QStringLiteral("nobody"), QStringLiteral("sleep 30"));
    ASSERT_GT(target.runningJobId, 0) << call(QStringLiteral("error")).toString().toStdString();
    ASSERT_EQ(waitForStatus(target.runningJobId, {QStringLiteral("running")}), QStringLiteral("running"));

    const testsupport::ForgedRequest &forged = GetParam();
    // The forgery names the farm's administrator: naming a user never stands in for the key.
    const QByteArray answer = exchangeAs(*account, forged.toWorker ? target.workerPort : target.supervisorPort,
                                         vxfarm::encodeRequest(forged.operation, forged.arguments(target), QString(),
                                                             QStringLiteral("root")));
    // Sent through exchangeAs, so this is the answer an account without the key gets.
    EXPECT_TRUE(answer.contains("refused: the request is not signed with the farm key")) << answer.toStdString();
    // Gives a daemon time to act, had it accepted the request, before the marker and the farm are
    // checked.
    QThread::msleep(700);
    EXPECT_FALSE(QFile::exists(target.marker));
    EXPECT_EQ(forged.changeSeen(target), QString());
}

INSTANTIATE_TEST_SUITE_P(Forgeries, ForgedByAnUnprivilegedAccount, ::testing::ValuesIn(testsupport::forgedRequests()),
                         [](const auto &info) { return testsupport::forgedRequestName(info.param); });

// One row of JobsNeverRunAsRoot: the user a job is submitted for, and the account id -un must
// print inside that job.
struct JobUserCase {
    const char *name;
    const char *user;  // ACCOUNT: the throw-away account
    const char *runsAs;  // ACCOUNT: the throw-away account
};

class JobUsers : public AccountsFarm, public ::testing::WithParamInterface<JobUserCase> {};

TEST_P(JobUsers, JobsNeverRunAsRoot)
{
    // Maps the placeholder ACCOUNT to the throw-away account's name, which is known only at run
    // time; other texts pass through unchanged.
    const auto resolve = [this](const char *text) {
        return QLatin1String(text) == QLatin1String("ACCOUNT") ? account->name() : QString::fromLatin1(text);
    };
    const QString marker = root.filePath(QStringLiteral("who"));
    const int id = submitOne(QStringLiteral("who am i"), resolve(GetParam().user),
                             QStringLiteral("id -un > '%1'").arg(marker));
    ASSERT_GT(id, 0) << call(QStringLiteral("error")).toString().toStdString();
    EXPECT_EQ(waitForStatus(id), QStringLiteral("complete")) << farm->worker().log().toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(testsupport::readFile(marker).trimmed()), resolve(GetParam().runsAs));
}

// Root, an unknown name and an empty user all fall back to the worker's --job-account; only an
// existing non-root user runs as itself.
INSTANTIATE_TEST_SUITE_P(Accounts, JobUsers,
                         ::testing::Values(JobUserCase{"RootRunsAsTheJobAccount", "root", "ACCOUNT"},
                                           JobUserCase{"UnknownUserRunsAsTheJobAccount", "no-such-user-vx", "ACCOUNT"},
                                           JobUserCase{"EmptyUserRunsAsTheJobAccount", "", "ACCOUNT"},
                                           JobUserCase{"ExistingUserRunsAsThemselves", "nobody", "nobody"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
