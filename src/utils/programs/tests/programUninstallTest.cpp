// Program::uninstall with recorded commands: the service first, the single Linux pass, the
// Windows and macOS re-entry over versions side by side, and the attempt limit.
#include "utils/programs/programUtils.h"

#include "programTestFixture.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/log.h"
#include "utils/services/plistFile.h"
#include "utils/services/serviceUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

using platform::Os;

namespace {

const QString kCodeA = QStringLiteral("{A0000000-0000-0000-0000-00000000000A}");
const QString kCodeB = QStringLiteral("{B0000000-0000-0000-0000-00000000000B}");
const QString kCodeCore = QStringLiteral("{C0000000-0000-0000-0000-00000000000C}");

// On each of the three platforms, a default answer of status 1 together with an empty registry and
// no receipts leaves the program absent. uninstall then returns status 0 with empty output, runs
// no removal and does not count an attempt.
TEST_F(ProgramTest, NotInstalledRunsNoPackageTool)
{
    for (const Os os : {Os::Linux, Os::MacOS, Os::Windows}) {
        platform::ScopedOverride override(os);
        ubuntu();
        // Clears the recorded commands so that the checks below see only this platform's pass.
        runner.clear();
        runner.setDefault(CommandResult{1, {}, "not installed"});
        Program program("vexa-worker");
        EXPECT_EQ(program.uninstall(), (CommandResult{0, {}, {}}));
        // recorded() filters with a partial match, so each alternative may appear anywhere in a
        // command. "^sh " catches the macOS removal script, which runs as a text command.
        EXPECT_TRUE(recorded("dpkg -r|rpm -e|msiexec|pkgutil --forget|^sh ").isEmpty());
        EXPECT_EQ(program.uninstallAttempts(), 0);
    }
}

// label names the test instance; dpkg chooses Ubuntu with dpkg over CentOS with rpm; status is the
// exit status the removal command answers with.
struct LinuxRemovalCase {
    const char *label;
    bool dpkg;
    int status;
};

class LinuxRemovalTest : public ProgramTest, public ::testing::WithParamInterface<LinuxRemovalCase> {
};

// One removal, even when the package still shows as installed afterwards.
TEST_P(LinuxRemovalTest, RemovesInOnePass)
{
    const LinuxRemovalCase &c = GetParam();
    platform::ScopedOverride os(Os::Linux);
    // The conditional is used only for its side effect, which is writing the matching os-release.
    c.dpkg ? ubuntu() : centos();
    const QStringList removal = c.dpkg
        ? QStringList{"/usr/bin/dpkg", "-r", "--force-depends", "vexa-core"}
        : QStringList{"rpm", "-e", "--nodeps", "vexa-core"};
    // Only the exact removal command gets this answer. Every other command gets the default, which
    // still reports 7.5-1 as installed after the removal. The single removal counted below
    // therefore shows that Linux does not re-enter the way Windows and macOS do.
    runner.answer(removal, CommandResult{c.status, "removing", c.status ? "locked" : ""});
    runner.setDefault(CommandResult{0, c.dpkg ? "install ok installed 7.5-1\n" : "7.5-1", {}});

    vlog::Capture log;
    Program program("vexa-core");
    const CommandResult result = program.uninstall();
    // The removal command's result comes back unchanged, status 4 included.
    EXPECT_EQ(result, (CommandResult{c.status, "removing", c.status ? "locked" : ""}));
    int removals = 0;
    for (const QStringList &command : runner.commands())
        removals += command == removal ? 1 : 0;
    EXPECT_EQ(removals, 1);
    // One pass counts one attempt; compare the two counted on macOS when a second version remains.
    EXPECT_EQ(program.uninstallAttempts(), 1);
    EXPECT_TRUE(log.contains("Program running uninstall (vexa-core)."));
    if (c.status != 0) {
        // A non-zero status logs three lines, one each for the status, stdout and stderr, all with
        // the same prefix.
        EXPECT_TRUE(log.contains("Problem with vexa-core uninstall, status: 4"));
        EXPECT_TRUE(log.contains("Problem with vexa-core uninstall, stdout: removing"));
        EXPECT_TRUE(log.contains("Problem with vexa-core uninstall, stderr: locked"));
    } else {
        // On success none of the three lines is logged; checking for the status line stands for
        // all three.
        EXPECT_FALSE(log.contains("Problem with vexa-core uninstall, status: 0"));
    }
}

// The name generator turns each case's label into the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Tools, LinuxRemovalTest,
                         ::testing::Values(LinuxRemovalCase{"dpkg", true, 0},
                                           LinuxRemovalCase{"dpkgFails", true, 4},
                                           LinuxRemovalCase{"rpm", false, 0},
                                           LinuxRemovalCase{"rpmFails", false, 4}),
                         [](const auto &info) { return std::string(info.param.label); });

// On Linux, stopping the service and disabling its autostart must both come before dpkg removes
// the package.
TEST_F(ProgramTest, TheServiceStopsAndLeavesAutostartBeforeTheRemoval)
{
    platform::ScopedOverride os(Os::Linux);
    ubuntu();
    // ps -ef lists a process running the worker binary under the install folder.
    runner.answer(QStringList{"ps", "-ef"},
                  CommandResult{0, "root 42 1 0 10:00 ? 00:00:01 /usr/local/zmt/vexa/bin/worker\n", {}});
    runner.setDefault(CommandResult{0, "install ok installed 7.5-1\n", {}});

    Program program("vexa-worker", std::make_shared<Service>("vexa-worker"));
    ASSERT_NE(program.service(), nullptr);
    EXPECT_EQ(program.uninstall().status, 0);

    const QStringList texts = runner.texts();
    // QStringList::indexOf with a regular expression needs the whole string to match. The leading
    // ".*" therefore allows any prefix, and "'?" allows a quoted init script path.
    const int stop = texts.indexOf(QRegularExpression(".*/etc/init\\.d/worker'? stop$"));
    const int autostart = texts.indexOf(QRegularExpression("^/usr/sbin/update-rc\\.d worker disable$"));
    const int removal = texts.indexOf("/usr/bin/dpkg -r --force-depends vexa-worker");
    // On failure, prints every recorded command so the actual order can be seen.
    ASSERT_GE(stop, 0) << texts.join('\n').toStdString();
    ASSERT_GE(autostart, 0) << texts.join('\n').toStdString();
    ASSERT_GE(removal, 0);
    EXPECT_LT(stop, autostart);
    EXPECT_LT(autostart, removal);
}

// Program keeps a service only where the platform has it. On Windows and macOS a vexa-core service
// is dropped (nullptr) while vexa-worker's is kept; on Linux vexa-core's is kept.
TEST_F(ProgramTest, ServicesUnknownToThePlatformAreNotAttached)
{
    for (const Os os : {Os::Windows, Os::MacOS}) {
        platform::ScopedOverride override(os);
        EXPECT_EQ(Program("vexa-core", std::make_shared<Service>("vexa-core")).service(), nullptr);
        EXPECT_NE(Program("vexa-worker", std::make_shared<Service>("vexa-worker")).service(), nullptr);
    }
    platform::ScopedOverride linux(Os::Linux);
    EXPECT_NE(Program("vexa-core", std::make_shared<Service>("vexa-core")).service(), nullptr);
}

// --- Windows

// msiexec removal of a product code takes that product out of the stand-in's registry.
void removeOnMsiexec(RecordingRunner &runner, windowsApi::StandInWindowsApi &api,
                     QMap<QString, CommandResult> results, bool reallyRemove = true)
{
    // Returns nullopt for anything other than "msiexec /quiet ...", so other answers or the
    // default handle those commands. args[3] is the product code. With reallyRemove set, only the
    // first registered product with that code is dropped. The result comes from the map, or is
    // status 0 with empty output when the code is not in it.
    runner.answer([&api, results, reallyRemove](const CommandRequest &request) -> std::optional<CommandResult> {
        const QStringList &args = request.command.args;
        if (args.value(0) != "msiexec" || args.value(1) != "/quiet")
            return std::nullopt;
        if (reallyRemove) {
            for (int i = 0; i < api.products.size(); ++i) {
                if (api.products.at(i).code == args.value(3)) {
                    api.products.removeAt(i);
                    break;
                }
            }
        }
        return results.value(args.value(3), CommandResult{0, {}, {}});
    });
}

// Two of the three products have a package name that begins with "vexa-worker". Each pass removes
// one of them in registry order, A before B, and then re-enters. kCodeCore is never touched.
TEST_F(ProgramTest, WindowsRemovesVersionsSideBySideOneByOne)
{
    platform::ScopedOverride os(Os::Windows);
    api.products = {
        {kCodeCore, {{"PackageName", "vexa-core-7.5-1.msi"}, {"VersionString", "7.5.1"}}},
        {kCodeA, {{"PackageName", "vexa-worker-7.4-2.msi"}, {"VersionString", "7.4.2"}}},
        {kCodeB, {{"PackageName", "vexa-worker-7.5-1.msi"}, {"VersionString", "7.5.1"}}},
    };
    removeOnMsiexec(runner, api, {{kCodeA, CommandResult{0, "first", {}}},
                                  {kCodeB, CommandResult{0, "second", {}}}});
    vlog::Capture log;
    Program program("vexa-worker");
    // The overall result is the last msiexec run's result, "second", not the first.
    EXPECT_EQ(program.uninstall(), (CommandResult{0, "second", {}}));
    EXPECT_EQ(runner.commands(),
              (QList<QStringList>{{"msiexec", "/quiet", "/x", kCodeA, "/norestart"},
                                  {"msiexec", "/quiet", "/x", kCodeB, "/norestart"}}));
    EXPECT_TRUE(log.contains("vexa-worker is not yet fully uninstalled.  Attempting to remove older versions..."));
    EXPECT_TRUE(log.contains("Uninstalling with msiexec..."));
    ASSERT_EQ(api.products.size(), 1);
    EXPECT_EQ(api.products.first().code, kCodeCore);
}

// On Windows the service is stopped, and its start type set to demand, before msiexec runs.
TEST_F(ProgramTest, WindowsServiceStopsAndLeavesAutostartBeforeMsiexec)
{
    platform::ScopedOverride os(Os::Windows);
    api.products = {{kCodeA, {{"PackageName", "vexa-worker-7.4-2.msi"}, {"VersionString", "7.4.2"}}}};
    api.services = {{"vexaworker", "Running", "Auto"}};
    QStringList serviceCallsAtMsiexec;
    runner.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
        if (request.command.args.value(0) == "msiexec")
            serviceCallsAtMsiexec = api.serviceCalls;
        return std::nullopt;
    });
    removeOnMsiexec(runner, api, {});
    Program program("vexa-worker", std::make_shared<Service>("vexa-worker"));
    ASSERT_NE(program.service(), nullptr);
    EXPECT_EQ(program.uninstall().status, 0);
    // The Windows service name drops the hyphen, giving vexaworker. Only the stop call has
    // happened when msiexec starts.
    EXPECT_EQ(serviceCallsAtMsiexec, QStringList{"stop vexaworker"});
    const QStringList texts = runner.texts();
    const int autostart = texts.indexOf("sc config vexaworker start= demand");
    const int removal = texts.indexOf("msiexec /quiet /x " + kCodeA + " /norestart");
    ASSERT_GE(autostart, 0) << texts.join('\n').toStdString();
    EXPECT_LT(autostart, removal);
}

// isInstalled asks for a package name that begins with the name; when the product is gone by the
// time the removal looks for it, nothing is run and the removal fails.
TEST_F(ProgramTest, WindowsProductGoneBeforeTheRemovalFallsOutAtTheBottom)
{
    // Counts enumerations by their index-0 calls. The first enumeration, from isInstalled, sees
    // the product. Every later enumeration reports no more items, so the removal's own lookup
    // finds nothing.
    class VanishingRegistry : public windowsApi::StandInWindowsApi {
    public:
        int enumerations = 0;
        unsigned msiEnumProducts(unsigned index, QString *productCode) override
        {
            if (index == 0)
                ++enumerations;
            if (enumerations >= 2)
                return windowsApi::kErrorNoMoreItems;
            return StandInWindowsApi::msiEnumProducts(index, productCode);
        }
    } registry;
    registry.products = {{kCodeA, {{"PackageName", "vexa-worker-7.4-2.msi"}, {"VersionString", "7.4.2"}}}};
    // registry is declared before guard, so guard is destroyed first and restores the previous API
    // while registry still exists.
    windowsApi::ScopedWindowsApi guard(registry);
    platform::ScopedOverride os(Os::Windows);
    vlog::Capture log;
    // With no product found, the result is status 1 with a fixed error text, and no command runs.
    EXPECT_EQ(Program("vexa-worker").uninstall(), (CommandResult{1, {}, "UNKNOWN - bottom fallout"}));
    EXPECT_TRUE(log.contains("Could not find product 'vexa-worker' to uninstall"));
    EXPECT_TRUE(runner.texts().isEmpty());
}

TEST_F(ProgramTest, WindowsFailedMsiexecIsReported)
{
    platform::ScopedOverride os(Os::Windows);
    api.products = {{kCodeA, {{"PackageName", "vexa-worker-7.4-2.msi"}, {"VersionString", "7.4.2"}}}};
    // msiexec's status 1603 with its stdout and stderr comes back as the result and is logged line
    // by line.
    removeOnMsiexec(runner, api, {{kCodeA, CommandResult{1603, "out", "fatal"}}});
    vlog::Capture log;
    EXPECT_EQ(Program("vexa-worker").uninstall(), (CommandResult{1603, "out", "fatal"}));
    EXPECT_TRUE(log.contains("Problem with vexa-worker uninstall, status: 1603"));
    EXPECT_TRUE(log.contains("Problem with vexa-worker uninstall, stdout: out"));
    EXPECT_TRUE(log.contains("Problem with vexa-worker uninstall, stderr: fatal"));
}

// A package that msiexec reports as removed but that stays registered: nine removals, then the
// tenth entry fails and the counter starts again.
TEST_F(ProgramTest, WindowsGivesUpOnTheTenthAttempt)
{
    platform::ScopedOverride os(Os::Windows);
    api.products = {{kCodeA, {{"PackageName", "vexa-worker-7.4-2.msi"}, {"VersionString", "7.4.2"}}}};
    // reallyRemove is false, so msiexec answers status 0 but the product stays registered and
    // every pass finds it again.
    removeOnMsiexec(runner, api, {}, false);
    vlog::Capture log;
    Program program("vexa-worker");
    const QString message = "Can't fully uninstall 'vexa-worker' after 10 tries.  Failing.";
    // The failing entry returns status 1, empty stdout and the message as stderr; the same text is
    // logged.
    EXPECT_EQ(program.uninstall(), (CommandResult{1, {}, message}));
    EXPECT_EQ(runner.commands().size(), 9);
    for (const QStringList &command : runner.commands())
        EXPECT_EQ(command, (QStringList{"msiexec", "/quiet", "/x", kCodeA, "/norestart"}));
    EXPECT_TRUE(log.contains(message));
    // After giving up the attempt counter is back to 0, which is why the second call below again
    // gets nine msiexec runs.
    EXPECT_EQ(program.uninstallAttempts(), 0);

    // The counter was reset: the next call again tries nine times.
    runner.clear();
    EXPECT_EQ(program.uninstall().status, 1);
    EXPECT_EQ(runner.commands().size(), 9);
}

// The product code is taken by position from a second enumeration; when that enumeration has
// fewer products (one was removed meanwhile), nothing is run.
TEST_F(ProgramTest, WindowsProductCodeLookupFailure)
{
    // Enumerations are counted by their index-0 calls. The first two list both products. From the
    // third on, any index past 0 reports no more items, so only kCodeCore at index 0 remains
    // visible and the worker product at index 1 cannot be read by position.
    class ShrinkingRegistry : public windowsApi::StandInWindowsApi {
    public:
        int enumerations = 0;
        unsigned msiEnumProducts(unsigned index, QString *productCode) override
        {
            if (index == 0)
                ++enumerations;
            if (enumerations >= 3 && index >= 1)
                return windowsApi::kErrorNoMoreItems;
            return StandInWindowsApi::msiEnumProducts(index, productCode);
        }
    } registry;
    registry.products = {
        {kCodeCore, {{"PackageName", "vexa-core-7.5-1.msi"}, {"VersionString", "7.5.1"}}},
        {kCodeA, {{"PackageName", "vexa-worker-7.4-2.msi"}, {"VersionString", "7.4.2"}}},
    };
    windowsApi::ScopedWindowsApi guard(registry);
    platform::ScopedOverride os(Os::Windows);
    vlog::Capture log;
    const CommandResult result = Program("vexa-worker").uninstall();
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.isEmpty());
    // The error is status 1 with empty stdout. Its text starts with this prefix and is logged
    // verbatim, and no command runs.
    EXPECT_TRUE(result.err.startsWith("Failed while trying to uninstallvexa-worker:\n\t"))
        << result.err.toStdString();
    EXPECT_TRUE(log.contains(result.err));
    EXPECT_TRUE(runner.texts().isEmpty());
}

// --- macOS

class MacUninstallTest : public ProgramTest {
protected:
    QStringList versions;  // installed versions, newest first; forgetting drops the first
    // The removal script's content, read while the script still exists, since its folder is
    // deleted after the run.
    QString scriptSeen;
    // Path of the most recent removal script.
    QString scriptPath;
    QStringList scriptPaths;  // one per pass
    // Exit status of the removal script. It is used both for the plain "sh" run and for the
    // osascript run with administrator privileges; non-zero gives each its own error text.
    int scriptStatus = 0;
    // Exit status of pkgutil --forget run through osascript; only status 0 drops a version, unless
    // forgetFailsButForgets is set.
    int forgetStatus = 0;
    bool forgetFailsButForgets = false;  // pkgutil complains although the package is gone
    std::function<void(const QString &scriptPath)> onScript;  // called when the script runs

    // Puts three files on disk below the root and installs the answer that stands in for pkgutil,
    // the removal script and osascript.
    void SetUp() override
    {
        makeFile("/Library/LaunchDaemons/com.zemtrow.worker.plist");
        makeFile("/Applications/zmt/vexa/bin/worker");
        // Contains a quote, a space, a semicolon and a command substitution, so the script must
        // quote the name to keep it one word and to keep $(...) from running.
        makeFile("/Applications/zmt/vexa/bin/it's here; $(touch x)");
        runner.answer([this](const CommandRequest &request) -> std::optional<CommandResult> {
            const QString shown = request.command.display();
            // Reports the newest remaining version, or the "No receipt" error once none is left.
            if (shown == "pkgutil --pkg-info com.zemtrow.vexa-worker") {
                if (versions.isEmpty())
                    return CommandResult{1, {}, "No receipt for 'com.zemtrow.vexa-worker' found at '/'."};
                return CommandResult{0, "package-id: com.zemtrow.vexa-worker\nversion: " + versions.first() + "\n", {}};
            }
            // Lists four paths without a leading slash; ".../missing" has no file on disk, so it
            // stays out of the script. The status is 1 once no version is left.
            if (shown == "pkgutil --files com.zemtrow.vexa-worker") {
                return CommandResult{versions.isEmpty() ? 1 : 0,
                                     "Applications/zmt/vexa/bin/worker\nApplications/zmt/vexa/bin/it's here; $(touch x)\n"
                                     "Applications/zmt/vexa/bin/missing\nLibrary/LaunchDaemons/com.zemtrow.worker.plist\n",
                                     {}};
            }
            // The script runs as a text command. Splitting it by shell rules recovers the script
            // path as the second word, whatever quoting was used.
            if (request.command.isText && shown.startsWith("sh ")) {
                const QStringList words = generalUtils::shellSplit(shown);
                scriptPath = words.value(1);
                scriptPaths.append(scriptPath);
                if (onScript)
                    onScript(scriptPath);
                QFile script(scriptPath);
                if (script.open(QIODevice::ReadOnly))
                    scriptSeen = QString::fromUtf8(script.readAll());
                return CommandResult{scriptStatus, {}, scriptStatus ? "rm: Permission denied" : ""};
            }
            // Only the forget command, wrapped in osascript, changes the version list.
            if (request.command.args.value(0) == "/usr/bin/osascript"
                && request.command.args.value(2).contains("pkgutil --forget com.zemtrow.vexa-worker")) {
                if ((forgetStatus == 0 || forgetFailsButForgets) && !versions.isEmpty())
                    versions.removeFirst();
                return CommandResult{forgetStatus, "Forgot package 'com.zemtrow.vexa-worker' on '/'.", {}};
            }
            // An osascript run of the script with administrator privileges; when scriptStatus is
            // set it fails with the cancel message.
            if (request.command.args.value(0) == "/usr/bin/osascript"
                && request.command.args.value(2).contains("do shell script \"sh "))
                return CommandResult{scriptStatus, {}, scriptStatus ? "User canceled. (-128)" : ""};
            return std::nullopt;
        });
    }

    // The commands of one full pass in order: two state queries, each reading the receipt and its
    // file list; one more file listing; a stop and an unload for the plist found in that list; the
    // script, run with sh as a single text command under its quoted path; and forget through
    // osascript. scriptPaths.value(pass) picks that pass's script.
    QList<QStringList> passCommands(int pass) const
    {
        const QString scriptPath = scriptPaths.value(pass);
        // Each state query reads the receipt and checks the files it lists; files() lists them.
        return {{"pkgutil", "--pkg-info", "com.zemtrow.vexa-worker"},
                {"pkgutil", "--files", "com.zemtrow.vexa-worker"},
                {"pkgutil", "--pkg-info", "com.zemtrow.vexa-worker"},
                {"pkgutil", "--files", "com.zemtrow.vexa-worker"},
                {"pkgutil", "--files", "com.zemtrow.vexa-worker"},
                {"launchctl", "stop", "com.zemtrow.worker"},
                {"launchctl", "unload", "/Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"sh " + generalUtils::shellQuote(scriptPath)},
                {"/usr/bin/osascript", "-e",
                 "set x to do shell script \"pkgutil --forget com.zemtrow.vexa-worker\" with administrator privileges"}};
    }
};

// Two versions are installed. The first pass forgets 7.5-1, and the check finds 7.4-2, so
// uninstall re-enters. The second pass forgets 7.4-2, and the last check finds nothing, so two
// attempts are counted.
TEST_F(MacUninstallTest, RemovesFilesForgetsAndReentersForOlderVersions)
{
    platform::ScopedOverride os(Os::MacOS);
    versions = QStringList{"7.5-1", "7.4-2"};
    vlog::Capture log;
    Program program("vexa-worker");
    const CommandResult result = program.uninstall();
    // The result is the last forget run's result.
    EXPECT_EQ(result, (CommandResult{0, "Forgot package 'com.zemtrow.vexa-worker' on '/'.", {}}));

    ASSERT_EQ(scriptPaths.size(), 2);
    QList<QStringList> expected = passCommands(0);
    expected.append({"pkgutil", "--pkg-info", "com.zemtrow.vexa-worker"});  // still 7.4-2
    expected.append({"pkgutil", "--files", "com.zemtrow.vexa-worker"});
    expected += passCommands(1);
    expected.append({"pkgutil", "--pkg-info", "com.zemtrow.vexa-worker"});  // none left
    EXPECT_EQ(runner.commands(), expected);

    // Only the three paths present on disk get an rm line; ".../missing" is skipped. The embedded
    // quote is written as '"'"' inside single quotes, so the log counts 3 files.
    EXPECT_EQ(scriptSeen,
              "#!/bin/sh\n"
              "rm -fv /Applications/zmt/vexa/bin/worker\n"
              "rm -fv '/Applications/zmt/vexa/bin/it'\"'\"'s here; $(touch x)'\n"
              "rm -fv /Library/LaunchDaemons/com.zemtrow.worker.plist\n");
    // Each removal line is exactly three words for the shell.
    const QStringList lines = scriptSeen.split('\n', Qt::SkipEmptyParts).mid(1);
    EXPECT_EQ(generalUtils::shellSplit(lines.at(1)),
              (QStringList{"rm", "-fv", "/Applications/zmt/vexa/bin/it's here; $(touch x)"}));
    // The script is a file named "list" in a temporary folder whose name begins
    // "vexa-worker-files_". The folder is gone once uninstall returns.
    EXPECT_TRUE(QFileInfo(scriptPath).fileName() == "list");
    EXPECT_TRUE(QFileInfo(scriptPath).absolutePath().section('/', -1).startsWith("vexa-worker-files_"));
    EXPECT_FALSE(QFileInfo::exists(scriptPath)) << "the removal script's folder is removed";

    EXPECT_TRUE(log.contains("Stopping '/Library/LaunchDaemons/com.zemtrow.worker.plist'"));
    EXPECT_TRUE(log.contains("Unloading '/Library/LaunchDaemons/com.zemtrow.worker.plist'"));
    EXPECT_TRUE(log.contains("3 files from package 'vexa-worker' deleted"));
    EXPECT_TRUE(log.contains("Package 'vexa-worker' forgotten"));
    EXPECT_TRUE(log.contains("vexa-worker is not yet fully uninstalled.  Attempting to remove older versions..."));
    EXPECT_EQ(program.uninstallAttempts(), 2);
}

// scriptStatus 1 makes both the plain sh run and the osascript run fail. The osascript error is
// returned, forget never runs, and the version stays installed.
TEST_F(MacUninstallTest, FailedRemovalScriptStopsBeforeForgetting)
{
    platform::ScopedOverride os(Os::MacOS);
    versions = QStringList{"7.5-1"};
    scriptStatus = 1;
    vlog::Capture log;
    const CommandResult result = Program("vexa-worker").uninstall();
    EXPECT_EQ(result, (CommandResult{1, {}, "User canceled. (-128)"}));
    EXPECT_TRUE(log.contains("Could not delete files from package 'vexa-worker'."));
    EXPECT_TRUE(recorded("pkgutil --forget").isEmpty());
    EXPECT_EQ(versions, QStringList{"7.5-1"});
}

// No version is left in pkgutil and forget fails, so only the receipt folder knows the package.
// The program's files come from lsbom on its bom, and the folder itself is deleted.
TEST_F(MacUninstallTest, OldWayRemovesTheReceiptFolder)
{
    platform::ScopedOverride os(Os::MacOS);
    forgetStatus = 1;
    // Only the old receipt knows the package.
    const QString receipt = "/Library/Receipts/vexa-worker-6.5-1.pkg";
    makeFile(receipt + "/Contents/Resources/vexa-worker-6.5-1.bom");
    // Commands name machine paths, while the files themselves sit below the temporary root;
    // osPaths::resolve maps one to the other.
    runner.answer(QStringList{"/usr/bin/lsbom", "-s", receipt + "/Contents/Resources/vexa-worker-6.5-1.bom"},
                  CommandResult{0, "./Applications/zmt/vexa/bin/worker\n", {}});
    vlog::Capture log;
    const CommandResult result = Program("vexa-worker").uninstall();
    EXPECT_EQ(result, (CommandResult{0, "Uninstalled by removing first package receipt", {}}));
    EXPECT_FALSE(QFileInfo::exists(osPaths::resolve(receipt)));
    EXPECT_TRUE(log.contains("Could not forget the 'vexa-worker' pkg.  Going to try the old way..."));
    EXPECT_TRUE(log.contains("Removing package receipt..."));
    // lsbom's "./" prefix becomes an absolute path in the script.
    EXPECT_EQ(scriptSeen, "#!/bin/sh\nrm -fv /Applications/zmt/vexa/bin/worker\n");
}

// Forget reports failure but still drops the version, so the old way runs, finds no receipt folder
// and still reports success.
TEST_F(MacUninstallTest, OldWayWithoutAReceiptFolderHasNothingToRemove)
{
    platform::ScopedOverride os(Os::MacOS);
    versions = QStringList{"7.5-1"};
    forgetStatus = 1;
    forgetFailsButForgets = true;
    vlog::Capture log;
    EXPECT_EQ(Program("vexa-worker").uninstall(),
              (CommandResult{0, "Uninstalled by removing first package receipt", {}}));
    EXPECT_TRUE(log.contains("Removing package receipt..."));
    EXPECT_TRUE(log.contains("No package receipt to remove."));
}

// A receipt that is a link goes as a link: the folder it points at is not the package's.
TEST_F(MacUninstallTest, OldWayRemovesAReceiptLinkButNotWhatItPointsAt)
{
    platform::ScopedOverride os(Os::MacOS);
    forgetStatus = 1;
    const QString sentinel = makeFile("/Users/someone/Documents/keep", "keep me");
    const QString receipt = osPaths::resolve("/Library/Receipts/vexa-worker-6.5-1.pkg");
    QDir().mkpath(QFileInfo(receipt).absolutePath());
    ASSERT_TRUE(QFile::link(QFileInfo(sentinel).absolutePath(), receipt));
    vlog::Capture log;
    EXPECT_EQ(Program("vexa-worker").uninstall(),
              (CommandResult{0, "Uninstalled by removing first package receipt", {}}));
    EXPECT_FALSE(QFileInfo(receipt).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(receipt));
    EXPECT_EQ(testsupport::readFile(sentinel), QByteArray("keep me"));
    EXPECT_FALSE(log.contains("No package receipt to remove."));
}

// The removal script's folder goes after the script ran; a link planted in it is not followed.
TEST_F(MacUninstallTest, RemovalScriptFolderGoesWithoutFollowingALinkInIt)
{
    platform::ScopedOverride os(Os::MacOS);
    versions = QStringList{"7.5-1"};
    const QString sentinel = makeFile("/Users/someone/Documents/keep", "keep me");
    QString folder;
    // Runs before the script is read: plants a link named "escape" inside the script folder,
    // pointing at the sentinel's folder.
    onScript = [&](const QString &scriptPath) {
        folder = QFileInfo(scriptPath).absolutePath();
        QFile::link(QFileInfo(sentinel).absolutePath(), folder + "/escape");
    };
    EXPECT_EQ(Program("vexa-worker").uninstall().status, 0);
    ASSERT_FALSE(folder.isEmpty());
    // The folder is gone, yet the file behind the planted link is untouched.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(testsupport::readFile(sentinel), QByteArray("keep me"));
}

TEST_F(MacUninstallTest, ServiceStopsAndLeavesAutostartBeforeTheFilesGo)
{
    platform::ScopedOverride os(Os::MacOS);
    versions = QStringList{"7.5-1"};
    // The plist's resolved path below the root. The chmod command names this path.
    const QString daemon = osPaths::resolve("/Library/LaunchDaemons/com.zemtrow.worker.plist");
    {
        QFile definition(daemon);
        ASSERT_TRUE(definition.open(QIODevice::WriteOnly | QIODevice::Truncate));
        definition.write(plistFile::toXml({{"Label", "com.zemtrow.worker"}, {"RunAtLoad", true}}));
    }
    // Running as a daemon until launchctl stops it.
    bool stopped = false;
    runner.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
        const QString shown = request.command.display();
        // ps -ef shows a running worker until the "launchctl stop" text command has been seen.
        if (shown == "ps -ef")
            return CommandResult{0, stopped ? "" : "root 42 1 0 10:00 ? 00:00:01 /Applications/zmt/vexa/sbin/worker\n", {}};
        if (shown.startsWith("launchctl stop com.zemtrow.worker;"))
            stopped = true;
        return std::nullopt;
    });
    Program program("vexa-worker", std::make_shared<Service>("vexa-worker"));
    ASSERT_NE(program.service(), nullptr);
    EXPECT_EQ(program.uninstall().status, 0);
    const QStringList texts = runner.texts();
    // The stop is a text command ending in ";", matched as a whole string.
    const int stop = texts.indexOf(QRegularExpression("^launchctl stop com\\.zemtrow\\.worker;$"));
    // Autostart is turned off with chmod a-w on the plist, after RunAtLoad has been rewritten to
    // false as the last check shows.
    const int autostartOff = texts.indexOf("chmod a-w " + generalUtils::shellQuote(daemon));
    const int script = texts.indexOf(QRegularExpression("sh .*"));
    ASSERT_GE(stop, 0) << texts.join('\n').toStdString();
    ASSERT_GE(autostartOff, 0) << texts.join('\n').toStdString();
    EXPECT_LT(stop, autostartOff);
    // The service is stopped, then autostart turned off, and only then does the removal script
    // run.
    EXPECT_LT(autostartOff, script);
    EXPECT_EQ(plistFile::read(daemon).value_or(QVariantMap()).value("RunAtLoad"), QVariant(false));
}

// Two receipt folders and a failing forget. The log shows the first pass removes 6.5-1; 6.4-0 is
// then still found, so a second pass removes it, giving two forget attempts.
TEST_F(MacUninstallTest, OldWayReentersWhileAnOlderReceiptRemains)
{
    platform::ScopedOverride os(Os::MacOS);
    forgetStatus = 1;
    makeFile("/Library/Receipts/vexa-worker-6.4-0.pkg/Contents/Info.plist");
    makeFile("/Library/Receipts/vexa-worker-6.5-1.pkg/Contents/Info.plist");
    vlog::Capture log;
    const CommandResult result = Program("vexa-worker").uninstall();
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(log.contains("After uninstall, we found that version '6.4-0' is still installed. Attempting to clean up..."));
    EXPECT_FALSE(QFileInfo::exists(osPaths::resolve("/Library/Receipts/vexa-worker-6.4-0.pkg")));
    EXPECT_FALSE(QFileInfo::exists(osPaths::resolve("/Library/Receipts/vexa-worker-6.5-1.pkg")));
    EXPECT_EQ(recorded("pkgutil --forget").size(), 2);
}

}  // namespace
