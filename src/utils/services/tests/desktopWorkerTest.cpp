// The desktop worker's variants: program paths, the macOS agent, the Windows tray shortcuts and
// processes, and the permission check of the worker's files.
#include "serviceTestSupport.h"

#include "utils/services/desktopWorker.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/log.h"
#include "utils/services/plistFile.h"
#include "utils/services/serviceUtils.h"
#include "tests/support/tempRoot.h"

#include <QRegularExpression>
#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Os;
using servicetest::ServiceFixture;

namespace {

// Canned answers for scripted commands: kFail has exit code 1 and an error text. kPs is the
// argument list that answers to the process listing are keyed on.
const CommandResult kOk{0, {}, {}};
const CommandResult kFail{1, {}, QStringLiteral("failed")};
const QStringList kPs{QStringLiteral("ps"), QStringLiteral("-ef")};

// Builds ps -ef output: a header line, then one line per command. Every line has the same user,
// PID and times, so only the CMD column differs. An empty list gives the header alone, which means
// nothing is running.
CommandResult psOutput(const QStringList &commands)
{
    QString out = QStringLiteral("UID        PID  PPID  C STIME TTY          TIME CMD\n");
    for (const QString &command : commands)
        out += QStringLiteral("root      1234     1  0 10:00 ?        00:00:00 ") + command + QLatin1Char('\n');
    return CommandResult{0, out, {}};
}

QString myAccount()
{
    // The effective user's account name, or an empty string when the password database has no
    // entry for it.
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Owner, group and permission bits of a path. Masking with 07777 keeps the rwx, setuid, setgid and
// sticky bits and drops the file-type bits.
struct FileOwner {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

FileOwner ownerOf(const QString &path)
{
    struct stat info {};
    // stat follows links, so for a link this reports the target. The link tests use that to show
    // the target's mode stayed 0600. A failed stat is recorded as a test failure and yields zeros.
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return FileOwner{info.st_uid, info.st_gid, mode_t(info.st_mode & 07777)};
}

uid_t uidOf(const char *user)
{
    const passwd *entry = getpwnam(user);
    // uid_t(-1) for an unknown account, so an ownership comparison against a missing account fails
    // instead of matching root's uid 0.
    return entry ? entry->pw_uid : uid_t(-1);
}

// An account other than the one running the tests, to own "foreign" files.
QString otherAccount()
{
    // Switches to daemon when the tests themselves run as nobody, so the returned account always
    // differs from the test account.
    return geteuid() == uidOf("nobody") ? QStringLiteral("daemon") : QStringLiteral("nobody");
}

class DesktopWorkerFixture : public ServiceFixture {
protected:
    // LOGNAME names the current account as the user the code works for. The log folder is made
    // below the test root.
    DesktopWorkerFixture()
    {
        env.set("LOGNAME", myAccount());
        // The worker's files: log folder with the log and its rotated copies, journal beside them.
        logDir = rootPath() + QStringLiteral("/var/log/vexa");
        QDir().mkpath(logDir);
        // An empty config, with the log folder and worker.log as the API defaults. Tests change
        // config, replace the whole value, or reset it to model an absent farm API.
        farmApi = serviceUtils::WorkerFileSettings{{}, logDir, logDir + QStringLiteral("/worker.log")};
    }

    QString touch(const QString &path)
    {
        // Parent folders are created first. Append mode leaves existing content in place. The path
        // is returned so a call can feed an assignment, and a failed open counts as a test
        // failure.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
        return path;
    }

    // Windows accounts and folders as the code sees them below the root.
    void windowsUser(const QString &user)
    {
        // These three variables are what the Windows code builds its paths from. The shortcut
        // tests expect paths under C:\Users\<user> and C:\ProgramData.
        env.set("USERPROFILE", QStringLiteral("C:\\Users\\") + user);
        env.set("USERNAME", user);
        env.set("PROGRAMDATA", QStringLiteral("C:\\ProgramData"));
    }

    // The API's default log folder, root/var/log/vexa, created by the constructor.
    QString logDir;
};

// --- paths

TEST_F(DesktopWorkerFixture, WorkerProgramPathOnLinuxAndMac)
{
    // A real folder, because VXDIR is honoured only when it names an existing folder.
    QTemporaryDir vx;
    struct Case {
        Os os;
        QString vxdir;
        QString expected;
    };
    // The rows cover: Linux with no VXDIR gets the /usr/local default. A VXDIR padded with blanks
    // and a newline, ending in "/./", is trimmed and cleaned to <vx>/sbin/worker. A VXDIR naming a
    // missing folder falls back to the default. macOS uses the /Applications default or VXDIR.
    const QList<Case> cases{
        {Os::Linux, QString(), osPaths::resolve(QStringLiteral("/usr/local/zmt/vexa/sbin/worker"))},
        {Os::Linux, QStringLiteral("  ") + vx.path() + QStringLiteral("/./ \n"), vx.path() + QStringLiteral("/sbin/worker")},
        {Os::Linux, QStringLiteral("/nonexistent/vexa"), osPaths::resolve(QStringLiteral("/usr/local/zmt/vexa/sbin/worker"))},
        {Os::MacOS, QString(), osPaths::resolve(QStringLiteral("/Applications/zmt/vexa/sbin/worker"))},
        {Os::MacOS, vx.path(), vx.path() + QStringLiteral("/sbin/worker")},
    };
    for (const Case &c : cases) {
        // The platform override lasts only for this iteration.
        platform::ScopedOverride os(c.os);
        if (c.vxdir.isEmpty())
            env.unset("VXDIR");
        else
            env.set("VXDIR", c.vxdir);
        // Each resolution must also log the path it settled on.
        vlog::Capture log;
        EXPECT_EQ(desktopWorker::workerProgramPath(), c.expected) << c.vxdir.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Worker executable '%1'").arg(c.expected)));
    }
}

TEST_F(DesktopWorkerFixture, WorkerProgramPathOnWindows)
{
    onPlatform(Os::Windows);
    const QString plain = QStringLiteral("C:\\Program Files\\zmt\\vexa\\sbin\\worker.exe");
    const QString x86 = QStringLiteral("C:\\Program Files (x86)\\zmt\\vexa\\sbin\\worker.exe");
    // The x86 folder is chosen only when its worker exists and the plain one does not. Once the
    // plain one exists it wins again, and the tray program follows the same folder as the worker.
    EXPECT_EQ(desktopWorker::workerProgramPath(), plain);  // neither exists: the default
    writeAt(x86);
    EXPECT_EQ(desktopWorker::workerProgramPath(), x86);
    EXPECT_EQ(desktopWorker::trayProgramPath(), QStringLiteral("C:\\Program Files (x86)\\zmt\\vexa\\sbin\\workertray.exe"));
    writeAt(plain);
    EXPECT_EQ(desktopWorker::workerProgramPath(), plain);

    // VXDIR with doubled and trailing slashes, naming an existing folder, comes back
    // backslash-separated. A missing D: folder falls back to the plain default, which exists by
    // now.
    QDir().mkpath(osPaths::resolve(QStringLiteral("C:/custom/vexa")));
    env.set("VXDIR", QStringLiteral("C:/custom//vexa/"));
    EXPECT_EQ(desktopWorker::workerProgramPath(), QStringLiteral("C:\\custom\\vexa\\sbin\\worker.exe"));
    env.set("VXDIR", QStringLiteral("D:/missing"));
    EXPECT_EQ(desktopWorker::workerProgramPath(), plain);
}

// --- the macOS agent

TEST_F(DesktopWorkerFixture, AgentDictionaryFollowsTheDarwinVersion)
{
    onPlatform(Os::MacOS);
    struct Case {
        const char *release;
        int major;
        bool modern;
    };
    // Darwin 8 gets OnDemand false; 9 and later get KeepAlive false plus the Aqua session limit.
    // An empty release parses as major 0 and is treated like the old form.
    for (const Case &c : QList<Case>{{"8.11.1", 8, false}, {"9.0.0", 9, true}, {"23.1.0", 23, true}, {"", 0, false}}) {
        // Stands in for uname -r through the systemRelease seam.
        systemRelease = QString::fromUtf8(c.release);
        ASSERT_EQ(desktopWorker::darwinMajorVersion(), c.major) << c.release;
        // The true argument shows up as RunAtLoad true in the expected dictionary.
        const QVariantMap dict = desktopWorker::agentDictionary(true, desktopWorker::darwinMajorVersion());
        QVariantMap expected{
            {QStringLiteral("Label"), QStringLiteral("com.zemtrow.DesktopWorker")},
            {QStringLiteral("ProgramArguments"),
             QVariantList{osPaths::resolve(QStringLiteral("/Applications/zmt/vexa/sbin/worker")), QStringLiteral("--desktop")}},
            {QStringLiteral("RunAtLoad"), true}};
        if (c.modern) {
            expected.insert(QStringLiteral("KeepAlive"), false);
            expected.insert(QStringLiteral("LimitLoadToSessionType"), QStringLiteral("Aqua"));
        } else {
            expected.insert(QStringLiteral("OnDemand"), false);
        }
        EXPECT_EQ(dict, expected) << c.release;
    }
}

// The daemon plist the worker package installs; the service step of setAutostart needs it.
void installWorkerDaemon(ServiceFixture &fixture)
{
    // The fixture is not needed: the plist is written at its resolved path below the test root.
    Q_UNUSED(fixture)
    const QString path = osPaths::resolve(QStringLiteral("/Library/LaunchDaemons/com.zemtrow.worker.plist"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The daemon starts with RunAtLoad on; the autostart tests expect it switched off.
    plistFile::writeXml(path, {{"Label", QStringLiteral("com.zemtrow.worker")}, {"RunAtLoad", true}});
}

TEST_F(DesktopWorkerFixture, MacDesktopAutostartWritesTheAgentAndRemovesTheOldOne)
{
    onPlatform(Os::MacOS);
    installWorkerDaemon(*this);
    const QString agent = desktopWorker::agentFilePath();
    // The agent lives in the home folder the userHome seam reports for the current account.
    EXPECT_EQ(agent, serviceUtils::seams().userHome(myAccount())
                         + QStringLiteral("/Library/LaunchAgents/com.zemtrow.DesktopWorker.plist"));
    const QString oldAgent = desktopWorker::oldAgentFilePath();
    // The old agent carries its own label. setAutostart must unload it by that label with
    // launchctl remove and then delete the file.
    touch(oldAgent);
    plistFile::writeXml(oldAgent, {{"Label", QStringLiteral("com.zemtrow.DesktopWorker.start")}});

    Service worker(QStringLiteral("vexa-worker"));
    vlog::Capture log;
    EXPECT_TRUE(worker.setAutostart(serviceUtils::kDesktop));
    EXPECT_FALSE(QFile::exists(oldAgent));
    EXPECT_TRUE(runner.texts().contains(QStringLiteral("/bin/launchctl remove com.zemtrow.DesktopWorker.start")));
    // The written agent must equal the dictionary built with RunAtLoad on for Darwin 23.
    EXPECT_EQ(plistFile::read(agent), std::optional<QVariantMap>(desktopWorker::agentDictionary(true, 23)));
    // The agent must end up with mode 0644.
    EXPECT_EQ(ownerOf(agent).mode, mode_t(0644));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully enabled desktop worker autostart")));
    // The daemon was switched off: the worker starts only as the desktop worker now.
    EXPECT_EQ(plistFile::read(osPaths::launchDaemonsDir() + QStringLiteral("/com.zemtrow.worker.plist"))
                  ->value(QStringLiteral("RunAtLoad")),
              QVariant(false));
    EXPECT_EQ(worker.isAutostart(), serviceUtils::kDesktop);

    // Going back to the service keeps the agent file but turns its RunAtLoad off. isAutostart
    // reads that back as the service mode.
    EXPECT_TRUE(worker.setAutostart(serviceUtils::kService));
    EXPECT_EQ(plistFile::read(agent)->value(QStringLiteral("RunAtLoad")), QVariant(false));
    EXPECT_EQ(worker.isAutostart(), serviceUtils::kService);
}

TEST_F(DesktopWorkerFixture, MacSwitchingOffWithoutAgentWritesOneThatDoesNotStart)
{
    onPlatform(Os::MacOS);
    installWorkerDaemon(*this);
    const QString agent = desktopWorker::agentFilePath();
    // Neither the agent nor its LaunchAgents folder exists, so switching off must create both.
    ASSERT_FALSE(QFile::exists(agent));
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(agent).absolutePath()));
    vlog::Capture log;
    EXPECT_TRUE(Service(QStringLiteral("worker")).setAutostart(QString()));
    EXPECT_TRUE(log.contains(QStringLiteral("Creating directory '%1'").arg(QFileInfo(agent).absolutePath())));
    // The folder is created with mode 0755.
    EXPECT_EQ(ownerOf(QFileInfo(agent).absolutePath()).mode, mode_t(0755));
    // Switching off still leaves an agent, one whose RunAtLoad is false.
    EXPECT_EQ(plistFile::read(agent), std::optional<QVariantMap>(desktopWorker::agentDictionary(false, 23)));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully disabled desktop worker autostart")));
    EXPECT_EQ(Service(QStringLiteral("worker")).isAutostart(), QString());
}

TEST_F(DesktopWorkerFixture, MacDesktopAutostartNeedsTheFarmApi)
{
    onPlatform(Os::MacOS);
    installWorkerDaemon(*this);
    // With no farm API the file check cannot run, so setAutostart fails before writing the agent
    // or running any command.
    farmApi.reset();
    vlog::Capture log;
    EXPECT_FALSE(Service(QStringLiteral("worker")).setAutostart(serviceUtils::kDesktop));
    EXPECT_TRUE(log.contains(QStringLiteral("No vx module.  Can't verify permissions for desktop worker.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid file permissions.  Not able to autostart Desktop Worker.")));
    EXPECT_FALSE(QFile::exists(desktopWorker::agentFilePath()));
    EXPECT_TRUE(runner.requests().isEmpty());
}

TEST_F(DesktopWorkerFixture, MacDesktopStartLoadsTheAgentWhenLaunchdDoesNotKnowIt)
{
    onPlatform(Os::MacOS);
    const QString list = QStringLiteral("/bin/launchctl list com.zemtrow.DesktopWorker > /dev/null");
    const QString start = QStringLiteral("/bin/launchctl start com.zemtrow.DesktopWorker");
    // The exit code of launchctl list decides the path. On failure the agent is loaded with -S
    // Aqua before the start; on success only the start runs.
    for (bool loaded : {false, true}) {
        RecordingRunner scripted;
        ScopedRunner guard(scripted);
        scripted.answer(kPs, psOutput({}));
        // nullopt hands every other command to the runner's default answer.
        scripted.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
            if (request.command.isText && request.command.text == list)
                return loaded ? kOk : kFail;
            return std::nullopt;
        });
        // The agent is removed each round so the start writes a fresh one.
        QFile::remove(desktopWorker::agentFilePath());
        Service worker(QStringLiteral("worker"));
        EXPECT_TRUE(worker.start(serviceUtils::kDesktop));
        // Two ps -ef calls come before the launchctl list.
        QStringList expected{QStringLiteral("ps -ef"), QStringLiteral("ps -ef"), list};
        if (!loaded)
            expected.append(QStringLiteral("/bin/launchctl load -S Aqua ") + desktopWorker::agentFilePath());
        expected.append(start);
        EXPECT_EQ(scripted.texts(), expected);
        // The first start does not switch autostart on.
        EXPECT_EQ(plistFile::read(desktopWorker::agentFilePath())->value(QStringLiteral("RunAtLoad")), QVariant(false));
    }
}

TEST_F(DesktopWorkerFixture, MacLaunchctlRunsAsTheInstallingUser)
{
    // Creating a folder owned by another account needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "making the agent folder for another account needs root";
    onPlatform(Os::MacOS);
    const QString other = otherAccount();
    // SUDO_USER names the installing account. Every launchctl call must run through su in that
    // account, with the agent path shell-quoted.
    env.set("SUDO_USER", other);
    runner.answer(kPs, psOutput({}));
    runner.answer(QRegularExpression(QStringLiteral("launchctl list")), kFail);
    const QString agent = desktopWorker::agentFilePath();
    EXPECT_TRUE(agent.startsWith(serviceUtils::seams().userHome(other)));

    EXPECT_TRUE(Service(QStringLiteral("worker")).start(serviceUtils::kDesktop));
    QList<QStringList> launchctl;
    // Only the su-wrapped commands are kept; ps and chown run directly.
    for (const QStringList &command : runner.commands()) {
        if (command.value(0) == QStringLiteral("su"))
            launchctl.append(command);
    }
    const auto su = [&other](const QString &text) {
        return QStringList{QStringLiteral("su"), other, QStringLiteral("-c"), text};
    };
    EXPECT_EQ(launchctl, (QList<QStringList>{
                             su(QStringLiteral("/bin/launchctl list com.zemtrow.DesktopWorker > /dev/null")),
                             su(QStringLiteral("/bin/launchctl load -S Aqua ") + generalUtils::shellQuote(agent)),
                             su(QStringLiteral("/bin/launchctl start com.zemtrow.DesktopWorker"))}));
    // The worker's files belonged to someone else: one elevated chown hands them over.
    EXPECT_TRUE(runner.texts().contains(QStringLiteral("chown -h ") + other + QLatin1Char(' ')
                                        + generalUtils::shellQuote(logDir)));
}

TEST_F(DesktopWorkerFixture, MacNewAgentBelongsToTheInstallingUser)
{
    // The agent file and its folder are both handed to nobody, which needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "handing the agent file to another account needs root";
    onPlatform(Os::MacOS);
    env.set("SUDO_USER", QStringLiteral("nobody"));
    runner.answer(kPs, psOutput({}));
    const QString agent = desktopWorker::agentFilePath();
    EXPECT_TRUE(Service(QStringLiteral("worker")).start(serviceUtils::kDesktop));
    EXPECT_EQ(ownerOf(agent).uid, uidOf("nobody"));
    EXPECT_EQ(ownerOf(QFileInfo(agent).absolutePath()).uid, uidOf("nobody"));
}

// An installing user's name is outside input: it stays one word in every command.
TEST_F(DesktopWorkerFixture, HostileUserNameStaysOneWord)
{
    // The name holds quotes, a command substitution and backticks; each must reach every command
    // as one unchanged word.
    const QString hostile = QStringLiteral("bob'; touch /tmp/pwned; echo \"$(id)\" `id`");
    env.set("SUDO_USER", hostile);
    serviceUtils::Seams home;
    // The home is redirected to a plain folder so the agent path does not contain the odd name.
    home.userHome = [this](const QString &) { return rootPath() + QStringLiteral("/home/bob"); };
    serviceUtils::ScopedSeams guard(home);
    QDir().mkpath(rootPath() + QStringLiteral("/home/bob/Library/LaunchAgents"));
    touch(logDir + QStringLiteral("/worker.log"));

    // On Linux only the file check runs, giving one chown. On macOS the desktop start repeats that
    // check and adds three launchctl calls. That makes two chowns plus three su calls, five in
    // all.
    for (Os os : {Os::Linux, Os::MacOS}) {
        onPlatform(os);
        RecordingRunner scripted;
        ScopedRunner runnerGuard(scripted);
        scripted.answer(kPs, psOutput({}));
        scripted.answer(QRegularExpression(QStringLiteral("launchctl list")), kFail);
        EXPECT_TRUE(desktopWorker::verifyFilePermissions());
        if (os == Os::MacOS) {
            EXPECT_TRUE(Service(QStringLiteral("worker")).start(serviceUtils::kDesktop));
        }
        int checked = 0;
        for (const CommandRequest &request : scripted.requests()) {
            // Text commands are split back with shell rules, so any quoting slip would show up as
            // extra or altered words. Argument lists are checked as given.
            const QStringList words = request.command.isText ? generalUtils::shellSplit(request.command.text)
                                                             : request.command.args;
            if (words.value(0) == QStringLiteral("chown")) {
                EXPECT_EQ(words.value(1), QStringLiteral("-h"));
                EXPECT_EQ(words.value(2), hostile);
                // Only the log folder and worker.log are handed over, in that order.
                EXPECT_EQ(words.mid(3), (QStringList{logDir, logDir + QStringLiteral("/worker.log")}));
                ++checked;
            } else if (words.value(0) == QStringLiteral("su")) {
                EXPECT_EQ(words.size(), 4);
                EXPECT_EQ(words.value(1), hostile);
                EXPECT_TRUE(words.value(3).startsWith(QStringLiteral("/bin/launchctl ")));
                ++checked;
            }
        }
        EXPECT_EQ(checked, os == Os::MacOS ? 2 + 3 : 1) << int(os);  // two checks, three launchctl
    }
}

TEST_F(DesktopWorkerFixture, MacDesktopStartRefusedWithoutFilePermissions)
{
    onPlatform(Os::MacOS);
    // Without the farm API the desktop start is refused after the two ps checks, with no launchctl
    // call.
    runner.answer(kPs, psOutput({}));
    farmApi.reset();
    vlog::Capture log;
    EXPECT_FALSE(Service(QStringLiteral("worker")).start(serviceUtils::kDesktop));
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid file permissions.  Not able to start Desktop Worker.")));
    EXPECT_EQ(runner.commands(), (QList<QStringList>{kPs, kPs}));
}

TEST_F(DesktopWorkerFixture, MacDesktopStopRunsPlainlyAndWaits)
{
    onPlatform(Os::MacOS);
    // Running as desktop for the first question and two checks, then gone.
    runner.answer(kPs, psOutput({QStringLiteral("/Applications/zmt/vexa/sbin/worker --desktop")}), 3);
    runner.answer(kPs, psOutput({}));
    EXPECT_TRUE(Service(QStringLiteral("worker")).stop());
    EXPECT_TRUE(runner.texts().contains(QStringLiteral("launchctl stop com.zemtrow.DesktopWorker;")));
    EXPECT_EQ(sleeps, (QList<int>{2000, 2000}));

    RecordingRunner failing;
    ScopedRunner guard(failing);
    // Here launchctl stop fails, so stop must return false.
    failing.answer(QRegularExpression(QStringLiteral("^launchctl stop")), kFail);
    failing.answer(kPs, psOutput({QStringLiteral("/Applications/zmt/vexa/sbin/worker --desktop")}));
    EXPECT_FALSE(Service(QStringLiteral("worker")).stop());
    EXPECT_TRUE(failing.texts().contains(QStringLiteral("launchctl stop com.zemtrow.DesktopWorker;")));
    // No command may go through osascript, because the agent is stopped without elevation.
    for (const QString &text : failing.texts())
        EXPECT_FALSE(text.contains(QStringLiteral("osascript"))) << text.toStdString();  // never elevated
}

// --- Windows: the tray program and its shortcuts

TEST_F(DesktopWorkerFixture, WindowsAutostartQueryReadsTheShortcuts)
{
    onPlatform(Os::Windows);
    windowsUser(QStringLiteral("alice"));
    const QString userFolder =
        QStringLiteral("C:\\Users\\alice\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\");
    const QString allFolder = QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\");
    ASSERT_EQ(desktopWorker::trayShortcutPath(false), userFolder + QStringLiteral("Vexa WorkerTray.lnk"));
    ASSERT_EQ(desktopWorker::trayShortcutPath(true), allFolder + QStringLiteral("Vexa WorkerTray.lnk"));
    ASSERT_EQ(desktopWorker::oldShortcutPath(), userFolder + QStringLiteral("DesktopWorker.lnk"));
    struct Case {
        QStringList files;
        const char *expected;
    };
    // The rows are: no shortcut gives "". The old DesktopWorker.lnk in the user's folder gives
    // desktop, as does the tray shortcut there. The tray shortcut in the all-users folder gives
    // desktop-all even when the user's copy also exists. The old name in the all-users folder is
    // not recognised and gives "".
    const QList<Case> cases{
        {{}, ""},
        {{userFolder + QStringLiteral("DesktopWorker.lnk")}, "desktop"},
        {{userFolder + QStringLiteral("Vexa WorkerTray.lnk")}, "desktop"},
        {{allFolder + QStringLiteral("Vexa WorkerTray.lnk"), userFolder + QStringLiteral("Vexa WorkerTray.lnk")}, "desktop-all"},
        {{allFolder + QStringLiteral("DesktopWorker.lnk")}, ""},
    };
    Service worker(QStringLiteral("worker"));
    Service supervisor(QStringLiteral("supervisor"));
    for (const Case &c : cases) {
        // Deleting the whole C: tree below the root resets the files between rows.
        QDir(osPaths::resolve(QStringLiteral("C:/"))).removeRecursively();
        for (const QString &file : c.files)
            writeAt(file);
        EXPECT_EQ(worker.isAutostart(), QString::fromUtf8(c.expected)) << c.files.join(QLatin1Char(',')).toStdString();
        // Only the worker can report a desktop mode; the supervisor stays "" in every row.
        EXPECT_EQ(supervisor.isAutostart(), QString());  // the desktop worker is the worker's only
    }
}

TEST_F(DesktopWorkerFixture, WindowsDesktopAutostartLeavesExactlyOneTrayShortcut)
{
    onPlatform(Os::Windows);
    windowsUser(QStringLiteral("alice"));
    // The worker service is set to start automatically, which the desktop mode must turn into
    // demand start.
    api.services = {{QStringLiteral("vexaworker"), QStringLiteral("Stopped"), QStringLiteral("Auto")}};
    const QString userTray = desktopWorker::trayShortcutPath(false);
    const QString allTray = desktopWorker::trayShortcutPath(true);
    const QString oldShortcut = desktopWorker::oldShortcutPath();
    const auto exists = [](const QString &path) { return QFile::exists(osPaths::resolve(path)); };
    // The old shortcut and an all-users tray shortcut exist beforehand. Afterwards only the user's
    // tray shortcut may remain.
    writeAt(oldShortcut);
    writeAt(allTray);

    Service worker(QStringLiteral("worker"));
    vlog::Capture log;
    EXPECT_TRUE(worker.setAutostart(serviceUtils::kDesktop));
    EXPECT_TRUE(exists(userTray));
    EXPECT_FALSE(exists(allTray));
    EXPECT_FALSE(exists(oldShortcut));
    // Exactly one shortcut is made through the Windows API: it points at the tray program, with no
    // arguments or working folder.
    ASSERT_EQ(api.shellLinks.size(), 1);
    EXPECT_EQ(api.shellLinks.at(0).target, QStringLiteral("C:\\Program Files\\zmt\\vexa\\sbin\\workertray.exe"));
    EXPECT_EQ(api.shellLinks.at(0).arguments, QString());
    EXPECT_EQ(api.shellLinks.at(0).workingDirectory, QString());
    EXPECT_EQ(api.shellLinks.at(0).description,
              QStringLiteral("System Tray utility to start/stop the Vexa worker in Desktop User mode"));
    EXPECT_TRUE(log.contains(QStringLiteral("Desktop Worker startup shortcut: %1").arg(oldShortcut)));
    EXPECT_TRUE(log.contains(QStringLiteral("Desktop Worker Tray startup shortcut: %1").arg(userTray)));
    EXPECT_TRUE(log.contains(QStringLiteral("Shortcut '%1' created.").arg(userTray)));
    // The service no longer starts by itself.
    EXPECT_EQ(runner.commands().last(), (QStringList{QStringLiteral("sc"), QStringLiteral("config"),
                                                     QStringLiteral("vexaworker"), QStringLiteral("start="),
                                                     QStringLiteral("demand")}));
    api.services[0].startMode = QStringLiteral("Manual");
    EXPECT_EQ(worker.isAutostart(), serviceUtils::kDesktop);

    // desktop-all moves the shortcut from the user's folder to the all-users folder.
    EXPECT_TRUE(worker.setAutostart(serviceUtils::kDesktopAll));
    EXPECT_FALSE(exists(userTray));
    EXPECT_TRUE(exists(allTray));
    EXPECT_EQ(worker.isAutostart(), serviceUtils::kDesktopAll);

    // Switching off removes both tray shortcuts.
    EXPECT_TRUE(worker.setAutostart(QString()));
    EXPECT_FALSE(exists(userTray));
    EXPECT_FALSE(exists(allTray));
    EXPECT_EQ(worker.isAutostart(), QString());

    // When the API refuses to create the link, setAutostart fails and no user shortcut is left.
    api.shellLinkFailure = QStringLiteral("access denied");
    EXPECT_FALSE(worker.setAutostart(serviceUtils::kDesktop));
    EXPECT_FALSE(exists(userTray));
}

TEST_F(DesktopWorkerFixture, WindowsDesktopStartRunsTheTrayAndPolls)
{
    onPlatform(Os::Windows);
    // PYTHONHOME is set so the test can show the tray is launched without it.
    env.set("PYTHONHOME", QStringLiteral("C:\\Python"));
    const QString tray = QStringLiteral("C:\\Program Files\\zmt\\vexa\\sbin\\workertray.exe");
    struct Case {
        int pollsBeforeWorker;  // -1: the worker never shows up
        bool trayMissing;
        bool expected;
        int expectedSleeps;
    };
    // The rows are: the worker shows up as the tray launches, with no sleeps; it shows up after
    // the third sleep, giving three; it never shows up, so polling stops after ten sleeps and
    // start fails; or the tray program is missing, which fails without polling.
    for (const Case &c : QList<Case>{{0, false, true, 0}, {3, false, true, 3}, {-1, false, false, 10}, {0, true, false, 0}}) {
        RecordingRunner scripted;
        ScopedRunner guard(scripted);
        windowsApi::StandInWindowsApi windows;
        windowsApi::ScopedWindowsApi apiGuard(windows);
        if (c.trayMissing)
            scripted.missing(QRegularExpression(QStringLiteral("workertray")));
        sleeps.clear();
        int polls = 0;
        serviceUtils::Seams polling;
        polling.sleep = [&](int ms) {
            sleeps.append(ms);
            if (++polls == c.pollsBeforeWorker)
                windows.processes = {{9, QStringLiteral("worker.exe"), QStringLiteral("worker.exe --desktop"), {}}};
        };
        serviceUtils::ScopedSeams seamsGuard(polling);
        // With pollsBeforeWorker 0, the worker appears as soon as the tray command runs.
        scripted.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
            if (request.command.args == QStringList{tray} && c.pollsBeforeWorker == 0)
                windows.processes = {{9, QStringLiteral("worker.exe"), QStringLiteral("worker.exe --desktop"), {}}};
            return std::nullopt;
        });
        vlog::Capture log;
        EXPECT_EQ(Service(QStringLiteral("worker")).start(serviceUtils::kDesktop), c.expected) << c.pollsBeforeWorker;
        EXPECT_EQ(sleeps.size(), c.expectedSleeps) << c.pollsBeforeWorker;
        // Only the tray launch goes through the runner; the polling reads processes through the
        // Windows API.
        ASSERT_EQ(scripted.requests().size(), 1);
        const CommandRequest launch = scripted.requests().at(0);
        EXPECT_EQ(launch.command.args, QStringList{tray});
        // The tray is started without waiting, with the alternate flag, and with its own
        // environment from which PYTHONHOME is dropped.
        EXPECT_TRUE(launch.nowait);
        EXPECT_TRUE(launch.alternate);
        ASSERT_TRUE(launch.env.has_value());
        EXPECT_FALSE(launch.env->contains(QStringLiteral("PYTHONHOME")));
        EXPECT_EQ(log.contains(QStringLiteral("Desktop worker not started.")), !c.expected);
        EXPECT_EQ(log.contains(QStringLiteral("Desktop worker running")), c.expected);
    }
}

TEST_F(DesktopWorkerFixture, WindowsDesktopStopTerminatesWorkersAndTrays)
{
    onPlatform(Os::Windows);
    // The worker started with "-desktop" and both trays are ended, in list order. other.exe is
    // spared even though "desktop" appears on its command line. No service call is made.
    api.processes = {{11, QStringLiteral("worker.exe"), QStringLiteral("worker.exe -desktop"), {}},
                     {12, QStringLiteral("workertray.exe"), QStringLiteral("workertray.exe"), {}},
                     {13, QStringLiteral("workertray.exe"), QStringLiteral("workertray.exe"), {}},
                     {14, QStringLiteral("other.exe"), QStringLiteral("other.exe desktop"), {}}};
    Service worker(QStringLiteral("worker"));
    EXPECT_TRUE(worker.stop());
    EXPECT_EQ(api.terminated, (QList<quint32>{11, 12, 13}));
    EXPECT_TRUE(api.serviceCalls.isEmpty());

    api.processes = {{21, QStringLiteral("worker.exe"), QStringLiteral("worker.exe --desktop"), {}}};
    // A failed termination code makes stop return false.
    api.terminateCode = -1;
    EXPECT_FALSE(worker.stop());
}

// A process the installer may not end is a failed stop, whichever code says so.
TEST_F(DesktopWorkerFixture, WindowsTerminateRefusedIsAFailure)
{
    onPlatform(Os::Windows);
    Service worker(QStringLiteral("worker"));
    struct Case {
        int code;
        bool stopped;
    };
    // WMI's access denied and insufficient privilege, Win32's access denied; 0 succeeds.
    for (const Case &c : {Case{2, false}, Case{3, false}, Case{5, false}, Case{0, true}}) {
        // Each code is tried on a fresh single desktop worker. Codes 2, 3 and 5 must fail and log
        // the pid and name; 0 succeeds silently.
        api.processes = {{21, QStringLiteral("worker.exe"), QStringLiteral("worker.exe --desktop"), {}}};
        api.terminateCode = c.code;
        vlog::Capture log;
        EXPECT_EQ(worker.stop(), c.stopped) << c.code;
        EXPECT_EQ(log.contains(QStringLiteral("Access denied to end process 21 (worker.exe)")), !c.stopped) << c.code;
    }
}

// --- the worker files' permission check

TEST_F(DesktopWorkerFixture, PermissionCheckHandsForeignFilesToTheInstallingUserInOneChown)
{
    onPlatform(Os::Linux);
    const QString other = otherAccount();
    env.set("SUDO_USER", other);
    // The journal name holds a quote, blanks and $(x), so shell quoting must carry it through as
    // one word.
    const QString journal = touch(rootPath() + QStringLiteral("/spool/journal it's $(x).jnl"));
    farmApi->config.insert(QStringLiteral("worker_journal_location"), journal);
    touch(logDir + QStringLiteral("/worker.log"));
    touch(logDir + QStringLiteral("/worker.log.2"));
    // worker.log and its rotated copies are collected while other.log is not. The expected list is
    // sorted because the chown lists its paths in sorted order.
    touch(logDir + QStringLiteral("/worker.log.1"));
    touch(logDir + QStringLiteral("/other.log"));

    vlog::Capture log;
    EXPECT_TRUE(desktopWorker::verifyFilePermissions());
    QStringList expectedPaths{journal, logDir, logDir + QStringLiteral("/worker.log"),
                              logDir + QStringLiteral("/worker.log.1"), logDir + QStringLiteral("/worker.log.2")};
    expectedPaths.sort();
    // All foreign files are handed over by a single chown.
    ASSERT_EQ(runner.requests().size(), 1);
    EXPECT_EQ(generalUtils::shellSplit(runner.texts().at(0)),
              QStringList({QStringLiteral("chown"), QStringLiteral("-h"), other}) + expectedPaths);
    EXPECT_TRUE(log.contains(QStringLiteral("Confirmed worker file '%1' is writable by user.").arg(journal)));

    // Failing repairs make the check fail with their own lines.
    runner.clear();
    // Every command now fails, and only worker.log.1 reads as unwritable. So a chmod a+rw of that
    // file comes first, and both the permission and the ownership failure are logged.
    runner.setDefault(kFail);
    serviceUtils::Seams readOnly;
    readOnly.isWritable = [&](const QString &path) { return !path.endsWith(QStringLiteral(".1")); };
    serviceUtils::ScopedSeams guard(readOnly);
    vlog::Capture failures;
    EXPECT_FALSE(desktopWorker::verifyFilePermissions());
    QStringList texts = runner.texts();
    EXPECT_EQ(texts.value(0), QStringLiteral("chmod a+rw ") + generalUtils::shellQuote(logDir + QStringLiteral("/worker.log.1")));
    EXPECT_TRUE(failures.contains(QStringLiteral("Desktop Worker file permissions incorrect.")));
    EXPECT_TRUE(failures.contains(QStringLiteral("Desktop Worker file ownership incorrect.")));
}

TEST_F(DesktopWorkerFixture, PermissionCheckUsesTheApiDefaultsAndAcceptsOwnFiles)
{
    onPlatform(Os::Linux);
    // With no journal setting, the check looks at worker.jnl in the default log folder. The files
    // belong to the test account, so nothing needs repairing.
    touch(logDir + QStringLiteral("/worker.jnl"));
    touch(logDir + QStringLiteral("/worker.log"));
    serviceUtils::Seams seen;
    QStringList checked;
    seen.isWritable = [&](const QString &path) {
        checked.append(path);
        return true;
    };
    serviceUtils::ScopedSeams guard(seen);
    EXPECT_TRUE(desktopWorker::verifyFilePermissions());
    EXPECT_TRUE(runner.requests().isEmpty());  // our own files: nothing to repair
    // The writability checks run on the folder first, then the journal, then the log.
    EXPECT_EQ(checked, (QStringList{logDir, logDir + QStringLiteral("/worker.jnl"), logDir + QStringLiteral("/worker.log")}));
}

TEST_F(DesktopWorkerFixture, PermissionCheckWithoutConfiguredPathsTouchesNothingElse)
{
    onPlatform(Os::Linux);
    // SUDO_USER is another account, so any file found would be handed over.
    env.set("SUDO_USER", QStringLiteral("nobody"));
    // The current folder holds files of another owner; no empty setting may reach them.
    const QString cwd = QDir::currentPath();
    // The current folder is moved to the log folder. An empty path resolved against it would then
    // reach worker.jnl or unrelated.txt.
    ASSERT_TRUE(QDir::setCurrent(logDir));
    touch(logDir + QStringLiteral("/worker.jnl"));
    touch(logDir + QStringLiteral("/unrelated.txt"));
    // No log folder, log file or settings at all.
    farmApi = serviceUtils::WorkerFileSettings{};
    const bool ok = desktopWorker::verifyFilePermissions();
    // The current folder is restored before any expectation is checked.
    QDir::setCurrent(cwd);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(runner.requests().isEmpty()) << runner.texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(DesktopWorkerFixture, PermissionCheckCannotRepairOnWindows)
{
    onPlatform(Os::Windows);
    touch(logDir + QStringLiteral("/worker.log"));
    serviceUtils::Seams readOnly;
    // Every path reads as unwritable. On Windows the check can only report this and runs no
    // command.
    readOnly.isWritable = [](const QString &) { return false; };
    serviceUtils::ScopedSeams guard(readOnly);
    vlog::Capture log;
    EXPECT_FALSE(desktopWorker::verifyFilePermissions());
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot change permissions for desktop worker files on Windows.")));
    EXPECT_TRUE(runner.requests().isEmpty());
}

// The worker's files sit in folders the user can write: a link planted there to a file of another
// account is handed over as a link (chown -h) and never opened to everyone.
TEST_F(DesktopWorkerFixture, PermissionCheckNeverFollowsPlantedLinks)
{
    struct Case {
        Os os;
        const char *chmod;
    };
    // Linux uses plain chmod a+rw. macOS passes -h so the mode change applies to a link itself.
    for (const Case &c : {Case{Os::Linux, "chmod a+rw"}, Case{Os::MacOS, "chmod -h a+rw"}}) {
        RecordingRunner scripted;
        ScopedRunner runnerGuard(scripted);
        onPlatform(c.os);
        env.set("SUDO_USER", otherAccount());
        const QString foreign = touch(rootPath() + QStringLiteral("/etc/secret"));
        ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0600), 0);
        const QString link = logDir + QStringLiteral("/worker.log");
        QFile::remove(link);
        // worker.log becomes a link to a 0600 file outside the log folder.
        ASSERT_TRUE(QFile::link(foreign, link));
        const QString rotated = touch(logDir + QStringLiteral("/worker.log.1"));
        serviceUtils::Seams readOnly;
        // Both the link and the rotated copy read as unwritable.
        readOnly.isWritable = [&](const QString &path) { return path != link && path != rotated; };
        serviceUtils::ScopedSeams guard(readOnly);

        vlog::Capture log;
        EXPECT_FALSE(desktopWorker::verifyFilePermissions());
        const QStringList texts = scripted.texts();
        // Only the rotated copy is opened with chmod. The chown -h then covers the folder, the
        // link and the rotated copy, and the check fails because the link stays unwritable.
        ASSERT_EQ(texts.size(), 2) << texts.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(texts.at(0), QString::fromUtf8(c.chmod) + QLatin1Char(' ') + generalUtils::shellQuote(rotated));
        EXPECT_EQ(generalUtils::shellSplit(texts.at(1)),
                  (QStringList{QStringLiteral("chown"), QStringLiteral("-h"), otherAccount(), logDir, link, rotated}));
        EXPECT_TRUE(log.contains(QStringLiteral("Worker file '%1' is a link to a file the user cannot write; "
                                                "its permissions are left alone.").arg(link)));
        EXPECT_TRUE(log.contains(QStringLiteral("Desktop Worker file permissions incorrect.")));
        // The link's target keeps mode 0600.
        EXPECT_EQ(ownerOf(foreign).mode, mode_t(0600));
    }
}

// A link where the agent file or the old agent file belongs is replaced or removed, never written
// through or read: the files it points at keep their content.
TEST_F(DesktopWorkerFixture, MacAgentLinksAreReplacedNotFollowed)
{
    onPlatform(Os::MacOS);
    installWorkerDaemon(*this);
    // Both targets hold a plist with a different label. No command may mention that label, which
    // would show it had been read.
    const QByteArray foreignText = plistFile::toXml({{"Label", QStringLiteral("com.other.job")}, {"RunAtLoad", true}});
    const QString foreign = writeAt(QStringLiteral("/Library/Other/job.plist"), foreignText);
    const QString foreignOld = writeAt(QStringLiteral("/Library/Other/old.plist"), foreignText);
    const QString agent = desktopWorker::agentFilePath();
    QDir().mkpath(QFileInfo(agent).absolutePath());
    ASSERT_TRUE(QFile::link(foreign, agent));
    ASSERT_TRUE(QFile::link(foreignOld, desktopWorker::oldAgentFilePath()));

    Service worker(QStringLiteral("worker"));
    // Switching off replaces the agent link with a freshly built file and deletes the old-agent
    // link.
    EXPECT_TRUE(worker.setAutostart(QString()));
    EXPECT_FALSE(QFileInfo(agent).isSymLink());
    EXPECT_EQ(plistFile::read(agent), std::optional<QVariantMap>(desktopWorker::agentDictionary(false, 23)))
        << "built afresh, not copied from the link's target";
    EXPECT_FALSE(QFileInfo(desktopWorker::oldAgentFilePath()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(desktopWorker::oldAgentFilePath()));
    EXPECT_FALSE(runner.texts().join(QLatin1Char('\n')).contains(QStringLiteral("com.other.job")));
    // The link targets keep their content.
    EXPECT_EQ(testsupport::readFile(foreign), foreignText);
    EXPECT_EQ(testsupport::readFile(foreignOld), foreignText);

    // The desktop start does the same with a link planted after the agent was written.
    QFile::remove(agent);
    // A link planted again after the agent was written is also replaced by the desktop start.
    ASSERT_TRUE(QFile::link(foreign, agent));
    runner.answer(kPs, psOutput({}));
    EXPECT_TRUE(worker.start(serviceUtils::kDesktop));
    EXPECT_FALSE(QFileInfo(agent).isSymLink());
    EXPECT_EQ(runner.texts().last(), QStringLiteral("/bin/launchctl start com.zemtrow.DesktopWorker"));
    EXPECT_EQ(testsupport::readFile(foreign), foreignText);
}

TEST_F(DesktopWorkerFixture, MacAgentFailuresAreReported)
{
    onPlatform(Os::MacOS);
    installWorkerDaemon(*this);
    const QString agent = desktopWorker::agentFilePath();
    const QString folder = QFileInfo(agent).absolutePath();
    const QString oldAgent = desktopWorker::oldAgentFilePath();
    struct Case {
        const char *label;
        std::function<void()> arrange;
        bool expected;
        QString warning;  // the start of the expected warning
    };
    // The rows are: a file named Library blocks the agent folder. A folder in place of the agent
    // blocks writing it. A folder in place of the old agent only warns, and setAutostart still
    // succeeds. An agent folder that is a link is refused as a link.
    const QList<Case> cases{
        {"agentFolderCannotBeMade",
         [&] { touch(QFileInfo(folder).absolutePath()); },  // a file where "Library" belongs
         false, QStringLiteral("Cannot create directory \"%1\". Error: ").arg(folder)},
        {"agentCannotBeWritten", [&] { touch(agent + QStringLiteral("/inside")); },  // a folder in its place
         false, QStringLiteral("Cannot write to startup file \"%1\". Error: ").arg(agent)},
        {"oldAgentCannotBeRemoved", [&] { touch(oldAgent + QStringLiteral("/inside")); },
         true, QStringLiteral("Unable to remove %1").arg(oldAgent)},
        {"agentFolderIsALink",
         [&] {
             QDir().mkpath(QFileInfo(folder).absolutePath());
             QDir().mkpath(rootPath() + QStringLiteral("/Library/Elsewhere"));
             QFile::link(rootPath() + QStringLiteral("/Library/Elsewhere"), folder);
         },
         false, QStringLiteral("Cannot create directory \"%1\". Error: %1 is a link").arg(folder)},
    };
    // Two levels above the agent folder: the home that is wiped and recreated before each row.
    const QString home = QFileInfo(QFileInfo(folder).absolutePath()).absolutePath();
    for (const Case &c : cases) {
        QDir(home).removeRecursively();
        QDir().mkpath(home);
        c.arrange();
        vlog::Capture log;
        EXPECT_EQ(Service(QStringLiteral("worker")).setAutostart(serviceUtils::kDesktop), c.expected) << c.label;
        // Exactly one warning must start with the expected text.
        const QStringList warnings = log.messages().filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(c.warning)));
        EXPECT_EQ(warnings.size(), 1) << c.label << "\n" << log.messages().join(QLatin1Char('\n')).toStdString();
    }
    // The link's target folder must stay empty after every row.
    EXPECT_TRUE(QDir(rootPath() + QStringLiteral("/Library/Elsewhere")).isEmpty()) << "nothing written through the link";
}

TEST_F(DesktopWorkerFixture, WindowsFailedShortcutDeletionFailsTheSwitchOff)
{
    onPlatform(Os::Windows);
    windowsUser(QStringLiteral("alice"));
    api.services = {{QStringLiteral("vexaworker"), QStringLiteral("Stopped"), QStringLiteral("Auto")}};
    const QString userTray = desktopWorker::trayShortcutPath(false);
    // A folder stands at the shortcut path, so deleting the shortcut fails and switching off
    // fails.
    writeAt(userTray + QStringLiteral("\\stuck"));  // a folder stands where the shortcut was
    vlog::Capture log;
    EXPECT_FALSE(Service(QStringLiteral("worker")).setAutostart(QString()));
    const QString warning = QStringLiteral("Cannot remove shortcut startup file \"%1\". Error: ").arg(userTray);
    EXPECT_EQ(log.messages().filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(warning))).size(), 1)
        << log.messages().join(QLatin1Char('\n')).toStdString();
    // The test also expects this fallthrough line to be logged.
    EXPECT_TRUE(log.contains(QStringLiteral("setAutostart - you should never see me")));
}

// --- ownership reset (real chown: the tests run as root)

TEST_F(DesktopWorkerFixture, OwnershipResetRefusesALink)
{
    const QString foreign = touch(rootPath() + QStringLiteral("/etc/secret"));
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0600), 0);
    const QString link = rootPath() + QStringLiteral("/agents/agent.plist");
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_TRUE(QFile::link(foreign, link));
    vlog::Capture log;
    // A link is refused, with at least one log line, and its 0600 target is left unchanged. This
    // test does not need root.
    EXPECT_FALSE(desktopWorker::resetOwnership(link, myAccount()));
    EXPECT_FALSE(log.lines().isEmpty());
    EXPECT_EQ(ownerOf(foreign).mode, mode_t(0600));
}


TEST_F(DesktopWorkerFixture, OwnershipResetGivesFileAndFolderToTheUser)
{
    // Changing owners needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    const QString folder = rootPath() + QStringLiteral("/agents");
    const QString file = touch(folder + QStringLiteral("/agent.plist"));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    const FileOwner before = ownerOf(file);

    // Nobody to hand it to: only the mode changes.
    EXPECT_TRUE(desktopWorker::resetOwnership(file));
    EXPECT_EQ(ownerOf(file).mode, mode_t(0644));
    EXPECT_EQ(ownerOf(file).uid, before.uid);

    // Naming a user hands both the file and its folder to that account and keeps the group.
    EXPECT_TRUE(desktopWorker::resetOwnership(file, QStringLiteral("nobody")));
    EXPECT_EQ(ownerOf(file).uid, uidOf("nobody"));
    EXPECT_EQ(ownerOf(file).gid, before.gid);  // group left alone
    EXPECT_EQ(ownerOf(folder).uid, uidOf("nobody"));

    // With no argument, VEXA_INSTALLER_USER supplies the account, here the test account again.
    env.set("VEXA_INSTALLER_USER", myAccount());
    EXPECT_TRUE(desktopWorker::resetOwnership(file));
    EXPECT_EQ(ownerOf(file).uid, geteuid());

    vlog::Capture log;
    // An unknown account makes the reset fail with a log line.
    EXPECT_FALSE(desktopWorker::resetOwnership(file, QStringLiteral("no-such-user-zzz")));
    EXPECT_FALSE(log.lines().isEmpty());
}

}  // namespace
