// Service on every platform, against recorded commands, the Windows API stand-in and files below a
// temporary root.
#include "serviceTestSupport.h"

#include "utils/base/shellQuoting.h"
#include "utils/base/log.h"
#include "utils/services/plistFile.h"
#include "utils/services/serviceUtils.h"

#include <sys/stat.h>

using platform::Os;
using servicetest::ServiceFixture;

namespace {

// Canned results for scripted answers: kOk is a clean exit, and kFail exits 1 with "failed" on
// stderr, so a matched command counts as failed.
const CommandResult kOk{0, {}, {}};
const CommandResult kFail{1, {}, QStringLiteral("failed")};

// Pads the command with the fixed UID, PID, PPID, C, STIME, TTY and TIME columns of a `ps -ef`
// row, so the command text starts where the parser under test looks for it.
QString psLine(const QString &command)
{
    return QStringLiteral("root      1234     1  0 10:00 ?        00:00:00 ") + command;
}

// Builds a whole `ps -ef` answer: the header row, then one row per command, ending in a newline.
// An empty list gives only the header, which reads as nothing running.
CommandResult psOutput(const QStringList &commands)
{
    QStringList lines{QStringLiteral("UID        PID  PPID  C STIME TTY          TIME CMD")};
    for (const QString &command : commands)
        lines.append(psLine(command));
    return CommandResult{0, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'), {}};
}

// The argument list of the process-list check. Scripted answers are keyed on this exact list, and
// recorded commands are compared against it.
const QStringList kPs{QStringLiteral("ps"), QStringLiteral("-ef")};

// Expected sleep lists for the seams, e.g. repeated(3, 1000) gives {1000, 1000, 1000}, and a count
// of 0 gives an empty list.
QList<int> repeated(int count, int value)
{
    QList<int> list;
    for (int i = 0; i < count; ++i)
        list.append(value);
    return list;
}

// --- names

struct NameCase {
    // Each case gives the platform, the name passed to the constructor, the expected short name
    // and the expected platform service name.
    Os os;
    const char *given;
    const char *name;
    const char *serviceName;
};

// The cases show that the "vexa-" prefix is stripped, even twice ("vexa-vexa-gui" becomes "gui").
// On Windows and macOS only worker and supervisor map to a service name, and anything else gives
// "UNKNOWN". On Linux the service name is the short name, and on Other it is empty.
TEST_F(ServiceFixture, NamesPerPlatform)
{
    const QList<NameCase> cases{
        {Os::Windows, "vexa-worker", "worker", "vexaworker"},
        {Os::Windows, "vexa-supervisor", "supervisor", "vexasupervisor"},
        {Os::Windows, "vexa-core", "core", "UNKNOWN"},
        {Os::MacOS, "worker", "worker", "com.zemtrow.worker"},
        {Os::MacOS, "vexa-supervisor", "supervisor", "com.zemtrow.supervisor"},
        {Os::MacOS, "vexa-core", "core", "UNKNOWN"},
        {Os::Linux, "vexa-supervisor", "supervisor", "supervisor"},
        {Os::Linux, "vexa-core", "core", "core"},
        {Os::Linux, "vexa-vexa-gui", "gui", "gui"},
        {Os::Other, "vexa-worker", "worker", ""},
    };
    for (const NameCase &c : cases) {
        // A scoped override per case, so each Service is built on that case's platform and the
        // override ends with the iteration.
        platform::ScopedOverride os(c.os);
        Service service(QString::fromUtf8(c.given));
        EXPECT_EQ(service.name(), QString::fromUtf8(c.name)) << c.given;
        // Os is an enum, so it is printed as its integer in the failure message.
        EXPECT_EQ(service.serviceName(), QString::fromUtf8(c.serviceName)) << c.given << " on " << int(c.os);
    }
}

// --- running (macOS and Linux share the process-list check)

struct PsCase {
    // The service asked about, the single process-list command row, and the expected answer:
    // "service", "desktop" or empty for not running.
    const char *service;
    const char *line;
    const char *expected;
};

TEST_F(ServiceFixture, RunningStatusFromTheProcessList)
{
    // A row matches only when the program, or the script a python3 interpreter runs, has the
    // service's base name and sits where the program path is expected. "desktop" counts only as
    // its own argument (--desktop or -desktop). The table includes rows that merely mention the
    // name (grep, tail, kworker, pipes, other folders, flag values), and those must give empty.
    const QList<PsCase> cases{
        {"worker", "/usr/local/zmt/vexa/sbin/worker", "service"},
        {"worker", "/usr/local/zmt/vexa/sbin/worker --desktop", "desktop"},
        {"worker", "/usr/local/zmt/vexa/sbin/worker -desktop -v", "desktop"},
        {"worker", "/usr/local/zmt/vexa/sbin/worker --desktopmode", ""},  // "desktop" is not a word
        {"worker", "grep -w worker", ""},
        {"worker", "/usr/local/zmt/vexa/sbin/worker --desktop | grep x", ""},
        {"worker", "/tmp/vexa_vks_1/worker", ""},
        {"worker", "[kworker/0:1-events]", ""},
        {"worker", "/opt/workers/run", ""},
        {"worker", "/opt/my_worker", ""},
        {"supervisor", "/usr/local/zmt/vexa/sbin/supervisor -d", "service"},
        {"supervisor", "/usr/local/zmt/vexa/sbin/supervisor --desktop", ""},  // never a desktop worker
        {"supervisor", "/usr/local/zmt/vexa/sbin/worker --desktop", ""},
        // Only the program (or the script an interpreter runs) names the service, not its arguments.
        {"supervisor", "/opt/vexa/bin/vexa-sample-worker --key-file /etc/vexa/farm.key --supervisor localhost", ""},
        {"supervisor", "/opt/vexa/bin/vexa-sample-worker --supervisor=farm-supervisor", ""},
        {"worker", "/opt/vexa/bin/vexa-sample-worker --supervisor localhost", "service"},
        {"supervisor", "/opt/vexa/bin/vexa-sample-supervisor --domain vexa", "service"},
        {"worker", "tail -f /var/log/vexa-worker.log", ""},
        {"worker", "/usr/bin/python3 /usr/local/zmt/vexa/sbin/worker", "service"},
        {"worker", "/usr/bin/python3 /usr/local/zmt/vexa/sbin/worker --desktop", "desktop"},
        {"worker", "/usr/local/bin/render --worker-mode desktop", ""},
    };
    // Both platforms read the same `ps -ef` output, so every case is run on each. onPlatform
    // replaces the fixture's platform override each time.
    for (Os os : {Os::Linux, Os::MacOS}) {
        onPlatform(os);
        for (const PsCase &c : cases) {
            // Each case installs its own scripted runner through a scoped guard. The ps call for
            // that case goes to it, and its answers are dropped with the case.
            runner.clear();
            RecordingRunner scripted;
            ScopedRunner guard(scripted);
            // "/sbin/init" is added so that each answer has a second row which must not match.
            scripted.answer(kPs, psOutput({QString::fromUtf8(c.line), QStringLiteral("/sbin/init")}));
            Service service(QString::fromUtf8(c.service));
            EXPECT_EQ(service.isRunning(), QString::fromUtf8(c.expected))
                << c.service << " / " << c.line << " on " << int(os);
        }
    }
}

// The exit code of "<initDir>/supervisor status" is passed through unchanged, including 1 and 3.
// There is no answer (nullopt) when the script is absent or the platform is not Linux.
TEST_F(ServiceFixture, InitScriptStatusIsTheStatusActionsExitCode)
{
    struct StatusCase {
        Os os;
        bool initScript;
        int exitStatus;
        // nullopt means the status action is never run.
        std::optional<int> expected;
    };
    const QList<StatusCase> cases{
        {Os::Linux, true, 0, 0},
        {Os::Linux, true, 1, 1},  // a stale pid file
        {Os::Linux, true, 3, 3},
        {Os::Linux, false, 0, std::nullopt},
        {Os::MacOS, true, 0, std::nullopt},
    };
    // initDir() is resolved below the temporary root, so this is the path the code both checks for
    // and runs.
    const QString initScript = osPaths::initDir() + QStringLiteral("/supervisor");
    for (const StatusCase &c : cases) {
        onPlatform(c.os);
        runner.clear();
        RecordingRunner scripted;
        ScopedRunner guard(scripted);
        // The script is deleted before each case, so its presence follows c.initScript and not an
        // earlier iteration.
        QFile::remove(initScript);
        if (c.initScript)
            writeAt(QStringLiteral("/etc/init.d/supervisor"), "#!/bin/sh\n");
        // The answer is registered even for cases that must not ask. The check on
        // scripted.commands() below then proves that the command was really skipped.
        scripted.answer(QStringList{initScript, QStringLiteral("status")}, CommandResult{c.exitStatus, {}, {}});
        Service supervisor(QStringLiteral("vexa-supervisor"));
        EXPECT_EQ(supervisor.initScriptStatus(), c.expected) << int(c.os) << " " << c.initScript << " " << c.exitStatus;
        // Asked as an argument list, never through a shell, and only where there is a script.
        const QList<QStringList> asked = c.expected ? QList<QStringList>{{initScript, QStringLiteral("status")}}
                                                    : QList<QStringList>{};
        // Comparing argument lists shows the status is run as program plus "status", not as shell
        // text, and not at all when the answer is nullopt.
        EXPECT_EQ(scripted.commands(), asked);
    }
}

TEST_F(ServiceFixture, CachedRunningStatusIsReturnedOnlyWhenAskedFor)
{
    onPlatform(Os::Linux);
    // The trailing 1 limits this answer to a single use. Later ps calls fall through to the empty
    // listing registered next, which simulates the supervisor stopping.
    runner.answer(kPs, psOutput({QStringLiteral("/usr/local/zmt/vexa/sbin/supervisor")}), 1);
    runner.answer(kPs, psOutput({}));
    Service service(QStringLiteral("vexa-supervisor"));

    // Collects the log messages written while this object is in scope.
    vlog::Capture log;
    EXPECT_EQ(service.isRunning(true), QStringLiteral("service"));  // nothing cached yet: asks
    EXPECT_EQ(runner.requests().size(), 1);
    // The cached answer is still "service" and no second ps request is made, even though the next
    // listing would show nothing.
    EXPECT_EQ(service.isRunning(true), QStringLiteral("service"));  // cached, though it stopped
    EXPECT_EQ(runner.requests().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Returning running status of 'supervisor' from cached value")));
    // A call without the cache flag runs ps again and stores the empty result, so the cached call
    // after it also returns empty. That makes two requests in total.
    EXPECT_EQ(service.isRunning(), QString());  // fresh answer refreshes the cache
    EXPECT_EQ(service.isRunning(true), QString());
    EXPECT_EQ(runner.requests().size(), 2);
}

// --- start and stop on Linux

TEST_F(ServiceFixture, StartAsServiceWhenAlreadyRunningAsServiceStartsNothing)
{
    onPlatform(Os::Linux);
    runner.answer(kPs, psOutput({QStringLiteral("/usr/local/zmt/vexa/sbin/worker")}));
    Service worker(QStringLiteral("vexa-worker"));
    vlog::Capture log;
    EXPECT_TRUE(worker.start());
    // Two process-list reads and no init-script call: start only confirms that the requested mode
    // already runs.
    EXPECT_EQ(runner.commands(), (QList<QStringList>{kPs, kPs}));
    EXPECT_TRUE(log.contains(QStringLiteral("Service 'worker' already running as requested")));
}

TEST_F(ServiceFixture, StartAsDesktopStopsTheRunningServiceFirst)
{
    onPlatform(Os::Linux);
    runner.answer(kPs, psOutput({QStringLiteral("/usr/local/zmt/vexa/sbin/worker")}));
    // Set in this process's environment for the test. The launch below must drop it from the
    // environment it hands the worker.
    env.set("PYTHONPATH", QStringLiteral("/opt/python"));
    Service worker(QStringLiteral("vexa-worker"));
    // Desktop start of a worker that runs as a service: four process-list reads, the init script's
    // stop as a single command string, then the program with --desktop.
    EXPECT_TRUE(worker.start(serviceUtils::kDesktop));

    const QString initScript = osPaths::initDir() + QStringLiteral("/worker");
    const QString program = osPaths::defaultInstallDir_Linux() + QStringLiteral("/sbin/worker");
    const QList<CommandRequest> requests = runner.requests();
    ASSERT_EQ(runner.commands(),
              (QList<QStringList>{kPs, kPs, kPs, kPs, {initScript + QStringLiteral(" stop")},
                                  {program, QStringLiteral("--desktop")}}));
    // The desktop launch is the last request. It is not waited for, and it carries its own
    // environment, with PATH kept and PYTHONPATH removed.
    const CommandRequest &launch = requests.last();
    EXPECT_TRUE(launch.nowait);
    ASSERT_TRUE(launch.env.has_value());
    EXPECT_FALSE(launch.env->contains(QStringLiteral("PYTHONPATH")));
    EXPECT_TRUE(launch.env->contains(QStringLiteral("PATH")));
}

TEST_F(ServiceFixture, LinuxServiceStartAndStopUseTheInitScript)
{
    onPlatform(Os::Linux);
    // The count of 1 makes only the first read show nothing, so start goes ahead. The later read
    // shows the supervisor running, so stop goes ahead. The bare name "supervisor" needs no
    // prefix.
    runner.answer(kPs, psOutput({}), 1);  // not running when asked to start
    runner.answer(kPs, psOutput({QStringLiteral("/usr/local/zmt/vexa/sbin/supervisor")}));
    Service supervisor(QStringLiteral("supervisor"));
    EXPECT_TRUE(supervisor.start());
    EXPECT_TRUE(supervisor.stop());
    const QString initScript = osPaths::initDir() + QStringLiteral("/supervisor");
    // texts() shows the ps read before each action, then the init-script command for start and for
    // stop.
    EXPECT_EQ(runner.texts(),
              (QStringList{QStringLiteral("ps -ef"), initScript + QStringLiteral(" start"),
                           QStringLiteral("ps -ef"), initScript + QStringLiteral(" stop")}));
}

TEST_F(ServiceFixture, LinuxStartFailureIsFalse)
{
    onPlatform(Os::Linux);
    runner.answer(kPs, psOutput({}));
    // The regex matches the start command's text. A non-zero exit there makes start() return
    // false.
    runner.answer(QRegularExpression(QStringLiteral("init.d/supervisor start")), kFail);
    Service supervisor(QStringLiteral("supervisor"));
    EXPECT_FALSE(supervisor.start());
}

TEST_F(ServiceFixture, StopWhenNotRunningStopsNothing)
{
    // On both platforms the listing holds only an unrelated process. stop(true) then returns true
    // after two reads and runs no stop command.
    for (Os os : {Os::Linux, Os::MacOS}) {
        onPlatform(os);
        runner.clear();
        runner.answer(kPs, psOutput({QStringLiteral("/usr/bin/other")}));
        Service worker(QStringLiteral("worker"));
        EXPECT_TRUE(worker.stop(true));
        EXPECT_EQ(runner.commands(), (QList<QStringList>{kPs, kPs}));
    }
}

TEST_F(ServiceFixture, SupervisorRefusesDesktopMode)
{
    // On every platform the supervisor rejects desktop mode in start and setAutostart (kDesktop
    // and kDesktopAll). No command or Windows service call is made, and the desktop permission
    // check is never reached, which the missing log line shows.
    for (Os os : {Os::Linux, Os::MacOS, Os::Windows}) {
        onPlatform(os);
        runner.clear();
        Service supervisor(QStringLiteral("vexa-supervisor"));
        vlog::Capture log;
        EXPECT_FALSE(supervisor.start(serviceUtils::kDesktop));
        EXPECT_FALSE(supervisor.setAutostart(serviceUtils::kDesktop));
        EXPECT_FALSE(supervisor.setAutostart(serviceUtils::kDesktopAll));
        EXPECT_TRUE(runner.requests().isEmpty());
        EXPECT_FALSE(log.contains(QStringLiteral("No vx module.  Can't verify permissions for desktop worker.")));
        EXPECT_EQ(api.serviceCalls, QStringList());
    }
}

TEST_F(ServiceFixture, OtherPlatformsAnswerFalse)
{
    // On a platform other than Windows, macOS or Linux, every query answers false or empty, and
    // nothing is run.
    onPlatform(Os::Other);
    Service worker(QStringLiteral("worker"));
    EXPECT_FALSE(worker.isInstalled());
    EXPECT_EQ(worker.isRunning(), QString());
    EXPECT_FALSE(worker.start());
    EXPECT_FALSE(worker.stop());
    EXPECT_EQ(worker.isAutostart(), QString());
    EXPECT_FALSE(worker.setAutostart(serviceUtils::kService));
    EXPECT_FALSE(worker.verifyFilePermissionsForDesktopWorker());
    EXPECT_TRUE(runner.requests().isEmpty());
}

// --- Linux installed check and autostart, dpkg and rpm distributions

TEST_F(ServiceFixture, LinuxInstalledAsksDpkgOnDebianAndRpmElsewhere)
{
    onPlatform(Os::Linux);
    // The package status is read through dpkg-query's format option. ${Status} travels as a
    // literal argument because no shell is involved.
    const QStringList dpkgQuery{QStringLiteral("dpkg-query"), QStringLiteral("-W"),
                                QStringLiteral("-f=${Status}"), QStringLiteral("vexa-worker")};
    struct Case {
        const char *status;
        bool initScript;
        bool expected;
    };
    // Per case: the dpkg status text, whether the init script exists, and the expected
    // isInstalled. Installed needs both an installed status and the init script.
    const QList<Case> cases{{"install ok installed", true, true},
                            {"hold ok installed", true, true},
                            {"install ok installed", false, false},  // a package without a service
                            {"deinstall ok config-files", true, false},
                            {"", true, false}};
    // id is a const char*, so it is compared through QByteArray to compare contents rather than
    // pointers.
    for (const char *id : {"debian", "ubuntu"}) {
        distribution(QString::fromUtf8(id), id == QByteArray("debian") ? QStringLiteral("Debian GNU/Linux")
                                                                       : QStringLiteral("Ubuntu"),
                     QStringLiteral("12"));
        for (const Case &c : cases) {
            RecordingRunner scripted;
            ScopedRunner guard(scripted);
            // An empty status is paired with exit 1, as when the package is unknown; every other
            // status exits 0.
            scripted.answer(dpkgQuery, CommandResult{c.status[0] ? 0 : 1, QString::fromUtf8(c.status), {}});
            // Removing the init script before each case keeps one iteration's file from leaking
            // into the next.
            QFile::remove(osPaths::initDir() + QStringLiteral("/worker"));
            if (c.initScript)
                writeAt(QStringLiteral("/etc/init.d/worker"), "#!/bin/sh\n");
            Service worker(QStringLiteral("vexa-worker"));
            EXPECT_EQ(worker.isInstalled(), c.expected) << id << " " << c.status;
            // Exactly one dpkg-query per call, even in the case without an init script.
            EXPECT_EQ(scripted.commands(), (QList<QStringList>{dpkgQuery}));
        }
    }

    // An os-release ID other than debian or ubuntu switches the check to `rpm -q`, where exit 0
    // alone means installed.
    distribution(QStringLiteral("centos"), QStringLiteral("CentOS Linux"), QStringLiteral("7"));
    const QStringList rpmQuery{QStringLiteral("rpm"), QStringLiteral("-q"), QStringLiteral("vexa-worker")};
    for (int status : {0, 1}) {
        RecordingRunner scripted;
        ScopedRunner guard(scripted);
        scripted.answer(rpmQuery, CommandResult{status, {}, {}});
        Service worker(QStringLiteral("vexa-worker"));
        EXPECT_EQ(worker.isInstalled(), status == 0);
        EXPECT_EQ(scripted.commands(), (QList<QStringList>{rpmQuery}));
    }
}

TEST_F(ServiceFixture, DebianAutostartReadsStartLinks)
{
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    Service worker(QStringLiteral("worker"));
    EXPECT_EQ(worker.isAutostart(), QString());
    writeAt(QStringLiteral("/etc/rc0.d/K01worker"));
    writeAt(QStringLiteral("/etc/rc2.d/S01supervisor"));
    writeAt(QStringLiteral("/etc/init.d/S01worker"));  // not a runlevel folder
    EXPECT_EQ(worker.isAutostart(), QString());
    writeAt(QStringLiteral("/etc/rc3.d/S02worker"));
    EXPECT_EQ(worker.isAutostart(), serviceUtils::kService);
    EXPECT_TRUE(runner.requests().isEmpty());
}

TEST_F(ServiceFixture, DebianSetAutostartRunsUpdateRcD)
{
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    Service supervisor(QStringLiteral("supervisor"));
    // Enable and disable map to update-rc.d's enable and disable actions, run as command text.
    EXPECT_TRUE(supervisor.setAutostart(serviceUtils::kService));
    EXPECT_TRUE(supervisor.setAutostart(QString()));
    EXPECT_EQ(runner.texts(), (QStringList{QStringLiteral("/usr/sbin/update-rc.d supervisor enable"),
                                           QStringLiteral("/usr/sbin/update-rc.d supervisor disable")}));
    // Once update-rc.d fails, setAutostart returns false.
    runner.answer(QRegularExpression(QStringLiteral("update-rc.d")), kFail);
    EXPECT_FALSE(supervisor.setAutostart(serviceUtils::kService));
}

TEST_F(ServiceFixture, CentosAutostartUsesChkconfig)
{
    onPlatform(Os::Linux);
    distribution(QStringLiteral("centos"), QStringLiteral("CentOS Linux"), QStringLiteral("7"));
    const QStringList list{QStringLiteral("/sbin/chkconfig"), QStringLiteral("--list")};
    // Each chkconfig line lists runlevels 0 to 6. The supervisor has 2 to 5 on and reads as
    // "service". The worker, with 5:off, reads as empty.
    const QString listing = QStringLiteral("network        0:off 1:off 2:on 3:on 4:on 5:on 6:off\n"
                                           "supervisor     0:off 1:off 2:on 3:on 4:on 5:on 6:off\n"
                                           "worker         0:off 1:off 2:on 3:on 4:on 5:off 6:off\n");
    runner.answer(list, CommandResult{0, listing, {}});

    EXPECT_EQ(Service(QStringLiteral("supervisor")).isAutostart(), serviceUtils::kService);
    EXPECT_EQ(Service(QStringLiteral("worker")).isAutostart(), QString());

    runner.clear();
    vlog::Capture log;
    // A service missing from the listing makes setAutostart return true without a change command,
    // after only the --list call, and logs that there is nothing to do.
    EXPECT_TRUE(Service(QStringLiteral("vexa-gui")).setAutostart(QString()));
    EXPECT_EQ(runner.commands(), (QList<QStringList>{list}));
    EXPECT_TRUE(log.contains(QStringLiteral("No service called 'gui'.  Nothing to start/stop")));

    runner.clear();
    // Each change first reads the listing, then runs "chkconfig <name> on" or "off".
    EXPECT_TRUE(Service(QStringLiteral("worker")).setAutostart(serviceUtils::kService));
    EXPECT_TRUE(Service(QStringLiteral("supervisor")).setAutostart(QString()));
    EXPECT_EQ(runner.texts(), (QStringList{QStringLiteral("/sbin/chkconfig --list"),
                                           QStringLiteral("/sbin/chkconfig worker on"),
                                           QStringLiteral("/sbin/chkconfig --list"),
                                           QStringLiteral("/sbin/chkconfig supervisor off")}));
}

TEST_F(ServiceFixture, LinuxDesktopAutostartIsRefusedButDesktopStartWorks)
{
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    // Returned by the localConfig seam as the worker settings: a log folder and log file below the
    // temporary root.
    farmApi = serviceUtils::WorkerFileSettings{{}, rootPath() + QStringLiteral("/log"),
                                               rootPath() + QStringLiteral("/log/worker.log")};
    runner.answer(kPs, psOutput({}));
    Service worker(QStringLiteral("worker"));
    vlog::Capture log;
    // Desktop autostart on Linux returns false, and no update-rc.d command is run.
    EXPECT_FALSE(worker.setAutostart(serviceUtils::kDesktop));
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot automatically enable dekstop user on Linux")));
    EXPECT_TRUE(log.contains(QStringLiteral("setAutostart - you should never see me")));
    EXPECT_FALSE(runner.texts().join(QLatin1Char('\n')).contains(QStringLiteral("update-rc.d")));

    runner.clear();
    // A desktop start, by contrast, succeeds. The last request is the program launched with
    // --desktop as its first argument and not waited for.
    EXPECT_TRUE(worker.start(serviceUtils::kDesktop));
    const QList<CommandRequest> requests = runner.requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_TRUE(requests.last().nowait);
    EXPECT_EQ(requests.last().command.args.value(1), QStringLiteral("--desktop"));
}

TEST_F(ServiceFixture, LinuxDesktopStartThatCannotRunIsFalse)
{
    onPlatform(Os::Linux);
    runner.answer(kPs, psOutput({}));
    // missing() makes the runner report that the desktop launch could not be run, and start() then
    // returns false.
    runner.missing(QRegularExpression(QStringLiteral("sbin/worker --desktop")));
    EXPECT_FALSE(Service(QStringLiteral("worker")).start(serviceUtils::kDesktop));
}

TEST_F(ServiceFixture, LinuxDesktopStopKillsTheWorker)
{
    onPlatform(Os::Linux);
    // A listing with --desktop means the worker runs as a desktop process. Stop then sends
    // `killall -ABRT worker` instead of using the init script.
    runner.answer(kPs, psOutput({QStringLiteral("/usr/local/zmt/vexa/sbin/worker --desktop")}));
    Service worker(QStringLiteral("worker"));
    EXPECT_TRUE(worker.stop());
    EXPECT_EQ(runner.commands().last(),
              (QStringList{QStringLiteral("killall"), QStringLiteral("-ABRT"), QStringLiteral("worker")}));
    // A failing killall makes stop() return false.
    runner.answer(QRegularExpression(QStringLiteral("^killall")), kFail);
    EXPECT_FALSE(worker.stop());
}

// Outside values stay one word in every command text.
TEST_F(ServiceFixture, HostileServiceNameStaysOneWord)
{
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    // The name holds quotes, a command separator, $(...), backticks and a variable. Each must
    // reach its command unchanged as one word.
    const QString hostile = QStringLiteral("x'; touch /tmp/pwned; echo \"$(id)\" `id` $HOME");
    // The first read shows nothing, so start runs. Later reads show the service, so stop runs.
    runner.answer(kPs, psOutput({}), 1);
    runner.answer(kPs, psOutput({QStringLiteral("/opt/") + hostile}));
    // Only "vexa-" is stripped, so the whole rest becomes the service name.
    Service service(QStringLiteral("vexa-") + hostile);
    ASSERT_EQ(service.serviceName(), hostile);
    // Called so that the dpkg-query argument list is recorded for the check below.
    service.isInstalled();
    EXPECT_TRUE(service.start());   // was not running
    EXPECT_TRUE(service.stop());    // now runs
    service.setAutostart(serviceUtils::kService);

    const QString initScript = osPaths::initDir() + QLatin1Char('/') + hostile;
    // No ps entry appears here because the process-list reads are argument lists. Only the
    // init-script and update-rc.d commands are text.
    const QList<QStringList> expectedWords{{initScript, QStringLiteral("start")},
                                           {initScript, QStringLiteral("stop")},
                                           {QStringLiteral("/usr/sbin/update-rc.d"), hostile, QStringLiteral("enable")}};
    QList<QStringList> words;
    // Each text command is split with shell rules and must give exactly the expected words. The
    // dpkg-query argument list must end with the unaltered package name.
    for (const CommandRequest &request : runner.requests()) {
        if (request.command.isText) {
            words.append(generalUtils::shellSplit(request.command.text));
        } else if (request.command.args.value(0) == QStringLiteral("dpkg-query")) {
            EXPECT_EQ(request.command.args.last(), QStringLiteral("vexa-") + hostile);
        }
    }
    EXPECT_EQ(words, expectedWords);
}

// --- Windows services through WMI

TEST_F(ServiceFixture, WindowsServiceQueriesUseWmi)
{
    onPlatform(Os::Windows);
    // Each entry gives a service's name, state and start mode. Installed means WMI knows the name,
    // "Running" reads as "service", and "Auto" as service autostart. "Manual" and "Stopped" read
    // as empty.
    api.services = {{QStringLiteral("vexaworker"), QStringLiteral("Running"), QStringLiteral("Auto")},
                    {QStringLiteral("vexasupervisor"), QStringLiteral("Stopped"), QStringLiteral("Manual")}};
    Service worker(QStringLiteral("vexa-worker"));
    Service supervisor(QStringLiteral("vexa-supervisor"));
    Service core(QStringLiteral("vexa-core"));
    EXPECT_TRUE(worker.isInstalled());
    EXPECT_TRUE(supervisor.isInstalled());
    EXPECT_FALSE(core.isInstalled());
    EXPECT_EQ(worker.isRunning(), serviceUtils::kService);
    EXPECT_EQ(supervisor.isRunning(), QString());
    EXPECT_EQ(worker.isAutostart(), serviceUtils::kService);
    EXPECT_EQ(supervisor.isAutostart(), QString());
    // "UNKNOWN" is not listed, so core is not installed and start fails without any service call
    // or command.
    EXPECT_FALSE(core.start());
    EXPECT_TRUE(api.serviceCalls.isEmpty());
    EXPECT_TRUE(runner.requests().isEmpty());
}

TEST_F(ServiceFixture, WindowsDesktopWorkerIsNotTheSupervisor)
{
    onPlatform(Os::Windows);
    // A process entry holds a pid, executable name, command line and one more field. A worker
    // command line with --desktop reads as a desktop worker, and the supervisor ignores it.
    api.processes = {{7, QStringLiteral("worker.exe"),
                      QStringLiteral("\"C:\\Program Files\\zmt\\vexa\\sbin\\worker.exe\" --desktop"), {}}};
    EXPECT_EQ(Service(QStringLiteral("worker")).isRunning(), serviceUtils::kDesktop);
    EXPECT_EQ(Service(QStringLiteral("supervisor")).isRunning(), QString());
    api.processes = {{7, QStringLiteral("worker.exe"), QStringLiteral("desktop.exe"), {}}};
    EXPECT_EQ(Service(QStringLiteral("worker")).isRunning(), QString());  // only after the first character
}

TEST_F(ServiceFixture, WindowsWithoutWmiAnswersFalse)
{
    onPlatform(Os::Windows);
    // With WMI unavailable, every query answers false or empty and logs why, even though the
    // service list holds the worker.
    api.wmi = false;
    api.services = {{QStringLiteral("vexaworker"), QStringLiteral("Running"), QStringLiteral("Auto")}};
    Service worker(QStringLiteral("worker"));
    vlog::Capture log;
    EXPECT_FALSE(worker.isInstalled());
    EXPECT_EQ(worker.isRunning(), QString());
    EXPECT_EQ(worker.isAutostart(), QString());
    EXPECT_FALSE(worker.setAutostart(serviceUtils::kService));
    EXPECT_TRUE(log.contains(QStringLiteral("No wmi module defined in this Service intance 'worker'")));
    EXPECT_TRUE(runner.requests().isEmpty());
}

TEST_F(ServiceFixture, WindowsConstructorInitialisesComAndReleasesIt)
{
    onPlatform(Os::Windows);
    {
        vlog::Capture log;
        // Constructing the Service initialises COM once on this thread. Destroying it at the end
        // of the block brings the depth back to 0.
        Service worker(QStringLiteral("worker"));
        EXPECT_EQ(api.comDepthOnThisThread(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("coInitializing COM for Windows (worker)")));
    }
    EXPECT_EQ(api.comDepthOnThisThread(), 0);
}

// A service that keeps running for a number of polls after it was told to stop.
class SlowStoppingApi : public windowsApi::StandInWindowsApi {
public:
    // The number of state queries after the stop request that still report "Running".
    int pollsBeforeStopped = 0;
    bool stopRequested = false;
    // Records that the stop was sent, then lets the base API record the call.
    int stopService(const QString &name) override
    {
        stopRequested = true;
        return StandInWindowsApi::stopService(name);
    }
    QList<windowsApi::Service> servicesNamed(const QString &name) override
    {
        // Takes the base answer and, while polls remain, forces each match's state back to
        // "Running".
        QList<windowsApi::Service> found = StandInWindowsApi::servicesNamed(name);
        if (stopRequested && pollsBeforeStopped > 0) {
            --pollsBeforeStopped;
            for (windowsApi::Service &s : found)
                s.state = QStringLiteral("Running");
        }
        return found;
    }
};

TEST_F(ServiceFixture, WindowsStopWithWaitPollsUntilStopped)
{
    onPlatform(Os::Windows);
    struct Case {
        int slowPolls;
        bool wait;
        int expectedSleeps;
    };
    // Per case: slow polls, whether to wait, and expected sleeps. For example, 3 slow polls give
    // three 1000 ms sleeps, and 50 are capped at 10 sleeps with stop still true. Without waiting,
    // nothing sleeps.
    for (const Case &c : QList<Case>{{3, true, 3}, {0, true, 0}, {50, true, 10}, {50, false, 0}}) {
        // Each case installs its own API through a scoped guard, in place of the fixture's one.
        SlowStoppingApi slow;
        slow.services = {{QStringLiteral("vexaworker"), QStringLiteral("Running"), QStringLiteral("Auto")}};
        slow.pollsBeforeStopped = c.slowPolls;
        windowsApi::ScopedWindowsApi guard(slow);
        // The sleep seam records each requested pause here instead of sleeping.
        sleeps.clear();
        Service worker(QStringLiteral("worker"));
        vlog::Capture log;
        EXPECT_TRUE(worker.stop(c.wait));
        EXPECT_EQ(slow.serviceCalls, QStringList{QStringLiteral("stop vexaworker")});
        EXPECT_EQ(sleeps, repeated(c.expectedSleeps, 1000)) << c.slowPolls << " " << c.wait;
        // A waiting stop logs a countdown from 10. The "1" message appears only when the service
        // outlasted all ten polls.
        EXPECT_EQ(log.contains(QStringLiteral("waiting for service to stop... 10")), c.wait);
        EXPECT_EQ(log.contains(QStringLiteral("waiting for service to stop... 1")), c.wait && c.slowPolls >= 10);
    }
}

TEST_F(ServiceFixture, WindowsStartAndStopAnswerTheReturnCode)
{
    onPlatform(Os::Windows);
    api.services = {{QStringLiteral("vexasupervisor"), QStringLiteral("Stopped"), QStringLiteral("Auto")}};
    Service supervisor(QStringLiteral("supervisor"));
    // A non-zero code other than access denied still counts as delivered, so start returns true.
    api.serviceStartCode = 10;  // delivered, though the service manager complains
    EXPECT_TRUE(supervisor.start());
    EXPECT_EQ(api.serviceCalls, QStringList{QStringLiteral("start vexasupervisor")});
    // The service now reads as running, so the second start makes no further call.
    EXPECT_TRUE(supervisor.start());  // now running: nothing more
    EXPECT_EQ(api.serviceCalls.size(), 1);
    // A stop code of -1 makes stop() return false. A worker missing from the service list cannot
    // be started.
    api.serviceStopCode = -1;
    EXPECT_FALSE(supervisor.stop());
    EXPECT_FALSE(Service(QStringLiteral("worker")).start());  // no such service
}

// A refusal for want of rights is a failure; other codes still mean the request was delivered.
TEST_F(ServiceFixture, WindowsAccessDeniedIsAFailure)
{
    onPlatform(Os::Windows);
    struct Case {
        int startCode;
        int stopCode;
        bool started;
        bool stopped;
    };
    // WMI's 2 is "access denied"; its 5 from StopService is "cannot accept control".
    for (const Case &c : {Case{2, 0, false, true}, Case{0, 2, true, false}, Case{0, 5, true, true}}) {
        // The state is reset to "Stopped" before start and to "Running" before stop, so each call
        // reaches WMI with the case's code.
        api.services = {{QStringLiteral("vexasupervisor"), QStringLiteral("Stopped"), QStringLiteral("Auto")}};
        api.serviceStartCode = c.startCode;
        api.serviceStopCode = c.stopCode;
        vlog::Capture log;
        Service supervisor(QStringLiteral("supervisor"));
        EXPECT_EQ(supervisor.start(), c.started) << c.startCode;
        api.services = {{QStringLiteral("vexasupervisor"), QStringLiteral("Running"), QStringLiteral("Auto")}};
        EXPECT_EQ(Service(QStringLiteral("supervisor")).stop(), c.stopped) << c.stopCode;
        // Each access-denied result logs its own message; no other code logs one.
        EXPECT_EQ(log.contains(QStringLiteral("Access denied to start the service 'supervisor'")), !c.started);
        EXPECT_EQ(log.contains(QStringLiteral("Access denied to stop the service 'supervisor'")), !c.stopped);
    }
}

TEST_F(ServiceFixture, WindowsSetAutostartRunsScConfig)
{
    onPlatform(Os::Windows);
    Service supervisor(QStringLiteral("supervisor"));
    EXPECT_TRUE(supervisor.setAutostart(serviceUtils::kService));
    EXPECT_TRUE(supervisor.setAutostart(QString()));
    // Autostart on and off run `sc config <service> start= auto` and `start= demand` as argument
    // lists.
    const QStringList on{QStringLiteral("sc"), QStringLiteral("config"), QStringLiteral("vexasupervisor"),
                         QStringLiteral("start="), QStringLiteral("auto")};
    QStringList off = on;
    off.last() = QStringLiteral("demand");
    EXPECT_EQ(runner.commands(), (QList<QStringList>{on, off}));

    runner.clear();
    // Once sc fails, the same command is run a second time as one text through the alternate path.
    // That makes exactly two requests, and the result is still false.
    runner.answer(QRegularExpression(QStringLiteral("^sc ")), kFail);
    EXPECT_FALSE(supervisor.setAutostart(serviceUtils::kService));
    const QList<CommandRequest> requests = runner.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.at(0).command.args, on);
    EXPECT_TRUE(requests.at(1).command.isText);
    EXPECT_EQ(requests.at(1).command.text, QStringLiteral("sc config vexasupervisor start= auto"));
    EXPECT_FALSE(requests.at(0).alternate);
    EXPECT_TRUE(requests.at(1).alternate) << "the second run is shown to the user, not captured";
}

// Start and stop call WMI methods on the service's object path, built from its key property.
TEST_F(ServiceFixture, WindowsServiceObjectPathIsBuiltFromTheName)
{
    EXPECT_EQ(windowsApi::serviceObjectPath(QStringLiteral("vexaworker")),
              QStringLiteral("Win32_Service.Name=\"vexaworker\""));
    // Backslash and double quote are escaped inside the quoted key: a\b"c becomes "a\\b\"c".
    EXPECT_EQ(windowsApi::serviceObjectPath(QStringLiteral("a\\b\"c")),
              QStringLiteral("Win32_Service.Name=\"a\\\\b\\\"c\""));
}

// A name that is neither the worker nor the supervisor is never started or stopped through WMI,
// even when the service manager knows a service of that name.
TEST_F(ServiceFixture, WindowsUnknownServiceIsNeitherStoppedNorAskedForAutostart)
{
    onPlatform(Os::Windows);
    // The service manager does know "UNKNOWN", yet stop and the autostart query refuse it before
    // any WMI call and log why.
    api.services = {{QStringLiteral("UNKNOWN"), QStringLiteral("Running"), QStringLiteral("Auto")}};
    Service core(QStringLiteral("vexa-core"));
    ASSERT_EQ(core.serviceName(), QStringLiteral("UNKNOWN"));
    vlog::Capture log;
    EXPECT_FALSE(core.stop());
    EXPECT_EQ(core.isAutostart(), QString());
    EXPECT_TRUE(api.serviceCalls.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("'core' is neither the worker nor the supervisor service")));
}

// --- macOS launchd daemons

QString daemonPlist(const QString &serviceName)
{
    // The daemon definition's path as the code sees it. writeAt and osPaths::resolve map it below
    // the temporary root.
    return QStringLiteral("/Library/LaunchDaemons/") + serviceName + QStringLiteral(".plist");
}

TEST_F(ServiceFixture, MacAutostartReadsDisabledAndRunAtLoad)
{
    onPlatform(Os::MacOS);
    Service supervisor(QStringLiteral("supervisor"));
    // With no plist, the daemon is not installed and autostart is empty.
    EXPECT_FALSE(supervisor.isInstalled());
    EXPECT_EQ(supervisor.isAutostart(), QString());

    struct Case {
        QVariantMap dict;
        const char *expected;
    };
    const QString label = QStringLiteral("com.zemtrow.supervisor");
    // Autostart needs RunAtLoad true and Disabled not true. A missing RunAtLoad reads as off even
    // when Disabled is false.
    const QList<Case> cases{
        {{{"Label", label}, {"RunAtLoad", true}}, "service"},
        {{{"Label", label}, {"RunAtLoad", true}, {"Disabled", true}}, ""},
        {{{"Label", label}, {"RunAtLoad", true}, {"Disabled", false}}, "service"},
        {{{"Label", label}, {"RunAtLoad", false}}, ""},
        {{{"Label", label}}, ""},
        {{{"Label", label}, {"Disabled", false}}, ""},
    };
    // The resolved path is what the code names in its read-failure message.
    const QString path = osPaths::resolve(daemonPlist(label));
    for (const Case &c : cases) {
        writeAt(daemonPlist(label), plistFile::toXml(c.dict));
        EXPECT_TRUE(supervisor.isInstalled());
        EXPECT_EQ(supervisor.isAutostart(), QString::fromUtf8(c.expected)) << plistFile::toXml(c.dict).toStdString();
    }
    // Content that is not a property list gives empty autostart and a log line naming the file.
    writeAt(daemonPlist(label), "garbage");
    vlog::Capture log;
    EXPECT_EQ(supervisor.isAutostart(), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not read plist file '%1'").arg(path)));
}

TEST_F(ServiceFixture, MacSetAutostartRewritesThePlistBetweenChmods)
{
    onPlatform(Os::MacOS);
    const QString label = QStringLiteral("com.zemtrow.supervisor");
    const QString path = writeAt(daemonPlist(label),
                                 plistFile::toXml({{"Label", label}, {"RunAtLoad", false}, {"Disabled", true},
                                                   {"ProgramArguments", QVariantList{QStringLiteral("/x")}}}));
    // The plist is rewritten only while it is writable: check the file at each chmod.
    QList<QVariantMap> seenAtChmod;
    // The callback returns no result, so it only records and leaves the command's answer to the
    // runner.
    runner.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
        if (request.command.display().startsWith(QStringLiteral("chmod")))
            seenAtChmod.append(plistFile::read(path).value_or(QVariantMap()));
        return std::nullopt;
    });
    Service supervisor(QStringLiteral("vexa-supervisor"));
    EXPECT_TRUE(supervisor.setAutostart(serviceUtils::kService));
    // Exactly two chmod commands, opening and closing write access around the rewrite.
    EXPECT_EQ(runner.texts(), (QStringList{QStringLiteral("chmod a+w ") + path, QStringLiteral("chmod a-w ") + path}));
    ASSERT_EQ(seenAtChmod.size(), 2);
    EXPECT_TRUE(seenAtChmod.at(0).contains(QStringLiteral("Disabled")));
    EXPECT_FALSE(seenAtChmod.at(1).contains(QStringLiteral("Disabled")));

    // After enabling, Disabled is gone and RunAtLoad is true, while Label and ProgramArguments are
    // kept.
    const QVariantMap after = *plistFile::read(path);
    EXPECT_FALSE(after.contains(QStringLiteral("Disabled")));
    EXPECT_EQ(after.value(QStringLiteral("RunAtLoad")), QVariant(true));
    EXPECT_EQ(after.value(QStringLiteral("Label")), QVariant(label));
    EXPECT_EQ(after.value(QStringLiteral("ProgramArguments")), QVariant(QVariantList{QStringLiteral("/x")}));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(supervisor.isAutostart(), serviceUtils::kService);

    // Disabling only sets RunAtLoad to false, and the file reads as not autostart.
    EXPECT_TRUE(supervisor.setAutostart(QString()));
    EXPECT_EQ(plistFile::read(path)->value(QStringLiteral("RunAtLoad")), QVariant(false));
    EXPECT_EQ(supervisor.isAutostart(), QString());
}

TEST_F(ServiceFixture, MacSetAutostartWithoutPlistOrWithUnopenablePlistFails)
{
    onPlatform(Os::MacOS);
    Service supervisor(QStringLiteral("supervisor"));
    // With no plist, setAutostart returns false before running anything.
    EXPECT_FALSE(supervisor.setAutostart(serviceUtils::kService));
    EXPECT_TRUE(runner.requests().isEmpty());

    const QString path = writeAt(daemonPlist(QStringLiteral("com.zemtrow.supervisor")),
                                 plistFile::toXml({{"RunAtLoad", false}}));
    // A failing `chmod a+w` stops the change: setAutostart returns false and logs it, and the file
    // keeps RunAtLoad false.
    runner.answer(QRegularExpression(QStringLiteral("chmod a\\+w")), kFail);
    vlog::Capture log;
    EXPECT_FALSE(supervisor.setAutostart(serviceUtils::kService));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not open permissions on plist file for writing: '%1'").arg(path)));
    EXPECT_EQ(plistFile::read(path)->value(QStringLiteral("RunAtLoad")), QVariant(false));
}

// The definition was opened to everyone for the write; a failed write must not leave it so.
TEST_F(ServiceFixture, MacFailedDefinitionWriteIsMadeReadOnlyAgain)
{
    onPlatform(Os::MacOS);
    const QString label = QStringLiteral("com.zemtrow.supervisor");
    const QString path = writeAt(daemonPlist(label), plistFile::toXml({{"Label", label}}));
    // The file turns into a folder between the chmod and the write, so the write fails.
    runner.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
        if (request.command.display().startsWith(QStringLiteral("chmod a+w"))) {
            QFile::remove(path);
            QDir().mkpath(path);
        }
        return std::nullopt;
    });
    vlog::Capture log;
    EXPECT_FALSE(Service(QStringLiteral("supervisor")).setAutostart(serviceUtils::kService));
    // Even after the failed write, `chmod a-w` still runs, and the failure is logged once.
    EXPECT_EQ(runner.texts(), (QStringList{QStringLiteral("chmod a+w ") + path, QStringLiteral("chmod a-w ") + path}));
    EXPECT_EQ(log.messages().filter(QRegularExpression(QStringLiteral("^Could not write to plist file\n\t"))).size(), 1);
    // Removes the folder made above, which a file remove would not.
    QDir(path).removeRecursively();
}

TEST_F(ServiceFixture, MacServiceStartWithAnUnreadableDefinitionFails)
{
    onPlatform(Os::MacOS);
    runner.answer(kPs, psOutput({}));
    // An unreadable plist makes a service start on macOS fail with a log line, and no launchctl
    // command is run.
    const QString path = writeAt(daemonPlist(QStringLiteral("com.zemtrow.supervisor")), "not a property list");
    vlog::Capture log;
    EXPECT_FALSE(Service(QStringLiteral("supervisor")).start());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not read plist file '%1'").arg(path)));
    EXPECT_TRUE(runner.texts().filter(QStringLiteral("launchctl")).isEmpty());
}

TEST_F(ServiceFixture, MacReadOnlyStepIsRetriedWhileTheFileStaysWritable)
{
    onPlatform(Os::MacOS);
    const QString label = QStringLiteral("com.zemtrow.supervisor");
    const QString message = QStringLiteral("%1 MUST be set back to read-only in order for the %2 service to "
                                           "start correctly, we're going to keep trying...");
    struct Case {
        int failingRounds;  // chmod a-w rounds (plain attempt and prompt) that fail
        mode_t mode;        // the file's mode while chmod a-w fails
        int expectedRounds;
        int expectedMessages;
        bool expected;
    };
    // The plain chmod a-w is retried while the file stays writable by group or others, up to seven
    // rounds, with one message each. 0644 fails once and is not retried. With 3 failing rounds,
    // the fourth succeeds and the result is true.
    const QList<Case> cases{
        {100, 0666, 7, 7, false},  // never read-only: the first try and six more
        {100, 0646, 7, 7, false},  // others can write
        {100, 0644, 1, 1, false},  // failed, but nobody else can write: no retry, still false
        {3, 0664, 4, 4, true},     // the fourth round succeeds and makes it read-only
    };
    for (const Case &c : cases) {
        RecordingRunner scripted;
        ScopedRunner guard(scripted);
        const QString path = writeAt(daemonPlist(label), plistFile::toXml({{"Label", label}}));
        // The mode is set directly, so the code's writability check sees the case's mode while
        // chmod a-w fails.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        int rounds = 0;
        // Counts only the plain chmod a-w. It fails for the first failingRounds calls, then makes
        // the file 0444 and succeeds.
        scripted.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
            if (!request.command.display().startsWith(QStringLiteral("chmod a-w")))
                return std::nullopt;
            ++rounds;
            if (rounds <= c.failingRounds)
                return kFail;
            ::chmod(QFile::encodeName(path).constData(), 0444);
            return kOk;
        });
        // The osascript prompt variant of chmod a-w always fails, so only the plain attempt can
        // end the retries.
        scripted.answer(QRegularExpression(QStringLiteral("osascript.*chmod a-w")), kFail);
        Service supervisor(QStringLiteral("supervisor"));
        vlog::Capture log;
        EXPECT_EQ(supervisor.setAutostart(serviceUtils::kService), c.expected) << c.failingRounds << " " << c.mode;
        EXPECT_EQ(rounds, c.expectedRounds) << c.failingRounds << " " << c.mode;
        // The message names the file and the label, and appears once per failed round that was
        // retried.
        EXPECT_EQ(log.messages().count(message.arg(path, label)), c.expectedMessages);
        // The final status line reports 0 on success and 1 on failure.
        EXPECT_TRUE(log.contains(QStringLiteral("Done with set autostart service service, status: %1")
                                     .arg(c.expected ? 0 : 1)));
        ::chmod(QFile::encodeName(path).constData(), 0644);
    }
}

TEST_F(ServiceFixture, MacServiceStartUsesTheLabelWithoutTheInstallersRuntime)
{
    onPlatform(Os::MacOS);
    env.set("PYTHONPATH", QStringLiteral("/installer/lib"));
    env.set("RESOURCESPATH", QStringLiteral("/installer/res"));
    env.unset("PYTHONHOME");
    runner.answer(kPs, psOutput({}));
    Service supervisor(QStringLiteral("supervisor"));

    vlog::Capture log;
    // Without a plist, a macOS service start returns false and logs the missing file.
    EXPECT_FALSE(supervisor.start());
    EXPECT_TRUE(log.contains(QStringLiteral("No plist file for 'supervisor'")));

    writeAt(daemonPlist(QStringLiteral("com.zemtrow.supervisor")),
            plistFile::toXml({{"Label", QStringLiteral("com.zemtrow.supervisor.daemon")}}));
    QStringList environmentAtLaunch;
    // Reads this process's environment at the moment launchctl is requested.
    runner.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
        if (request.command.display().contains(QStringLiteral("launchctl")))
            environmentAtLaunch = QProcessEnvironment::systemEnvironment().keys();
        return std::nullopt;
    });
    // The installer's PYTHONPATH and RESOURCESPATH are absent during launchctl and back
    // afterwards, while the unset PYTHONHOME stays unset.
    EXPECT_TRUE(supervisor.start());
    EXPECT_EQ(runner.texts().last(), QStringLiteral("/bin/launchctl start com.zemtrow.supervisor.daemon"));
    EXPECT_FALSE(environmentAtLaunch.isEmpty());
    EXPECT_FALSE(environmentAtLaunch.contains(QStringLiteral("PYTHONPATH")));
    EXPECT_FALSE(environmentAtLaunch.contains(QStringLiteral("RESOURCESPATH")));
    EXPECT_EQ(qEnvironmentVariable("PYTHONPATH"), QStringLiteral("/installer/lib"));
    EXPECT_EQ(qEnvironmentVariable("RESOURCESPATH"), QStringLiteral("/installer/res"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("PYTHONHOME"));
}

TEST_F(ServiceFixture, MacServiceStopWaitsForTheDaemonToExit)
{
    onPlatform(Os::MacOS);
    struct Case {
        int runningAnswers;  // process-list answers that still show the daemon
        bool expected;
        int expectedSleeps;
    };
    // runningAnswers includes the first read before the stop. For example, 1 + 3 leaves three
    // polls still running, so three 2000 ms sleeps. 100 gives up after 15 sleeps, which is 30 s,
    // and returns false.
    for (const Case &c : QList<Case>{{1 + 3, true, 3}, {1, true, 0}, {100, false, 15}}) {
        RecordingRunner scripted;
        ScopedRunner guard(scripted);
        scripted.answer(kPs, psOutput({QStringLiteral("/Applications/zmt/vexa/sbin/supervisor")}), c.runningAnswers);
        scripted.answer(kPs, psOutput({}));
        sleeps.clear();
        Service supervisor(QStringLiteral("supervisor"));
        vlog::Capture log;
        EXPECT_EQ(supervisor.stop(), c.expected);
        // Text 0 is the first ps read and text 1 the launchctl stop for the label.
        EXPECT_EQ(scripted.texts().value(1), QStringLiteral("launchctl stop com.zemtrow.supervisor;"));
        EXPECT_EQ(sleeps, repeated(c.expectedSleeps, 2000));
        EXPECT_EQ(log.contains(QStringLiteral("supervisor has shut down.")), c.expected);
        EXPECT_EQ(log.contains(QStringLiteral("supervisor failed to shut down after 30s: (0) ; ")), !c.expected);
    }
}

// --- the recorded states

TEST_F(ServiceFixture, StatesGathersInstalledAutostartAndRunning)
{
    // A Debian setup with an installed package, init script, rc2.d start link and running process,
    // so states() must report "service" for both autostart and running.
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    writeAt(QStringLiteral("/etc/init.d/supervisor"));
    writeAt(QStringLiteral("/etc/rc2.d/S01supervisor"));
    runner.answer(QRegularExpression(QStringLiteral("^dpkg-query")), CommandResult{0, QStringLiteral("install ok installed"), {}});
    runner.answer(kPs, psOutput({QStringLiteral("/usr/local/zmt/vexa/sbin/supervisor")}));
    // states() collects the service name, installed flag, autostart mode and running mode in one
    // call.
    const ServiceStates states = Service(QStringLiteral("vexa-supervisor")).states();
    EXPECT_EQ(states.serviceName, QStringLiteral("supervisor"));
    EXPECT_TRUE(states.installed);
    EXPECT_EQ(states.autostart, serviceUtils::kService);
    EXPECT_EQ(states.running, serviceUtils::kService);
}

}  // namespace
