// Program::state on every platform, with recorded package tools: only a fully installed package
// reads as installed; what was left half done is told apart, removed and repaired.
#include "utils/programs/programUtils.h"

#include "programTestFixture.h"
#include "utils/base/log.h"
#include "utils/services/serviceUtilsInternal.h"

using platform::Os;

namespace {

// The state query on dpkg hosts; its format prints the Status field's three words and then the
// version, e.g. "install ok half-configured 7.5-1".
const QStringList kDpkgQuery{"/usr/bin/dpkg-query", "-W", "-f=${Status} ${Version}\\n", "vexa-worker"};
// Prints one "version-release arch" line per recorded instance, so one version on two
// architectures is multilib, while two versions mean an upgrade was left half done.
const QStringList kRpmQuery{"rpm", "-q", "--queryformat", "%{VERSION}-%{RELEASE} %{ARCH}\\n", "vexa-worker"};

// One row of the state tables: what the fake package tool answers and what Program::state must
// make of it.
struct StateCase {
    const char *label;
    CommandResult answer;
    PackageState state;
    QString version;         // recorded, also when not installed
    bool present;            // an uninstall has something to remove
};

// Derives every accessor's expected value from the one row: installed() only for Installed, and
// needsRepair() exactly when something is present but not Installed. installedVersion() gives the
// version only when Installed, so an Unpacked 7.5-1 gives nullopt.
void expectState(const PackageStatus &status, const StateCase &c)
{
    EXPECT_EQ(stateName(status.state), stateName(c.state));
    EXPECT_EQ(status.version, c.version);
    EXPECT_EQ(status.present(), c.present);
    EXPECT_EQ(status.installed(), c.state == PackageState::Installed);
    EXPECT_EQ(status.needsRepair(), c.present && c.state != PackageState::Installed);
    EXPECT_EQ(status.installedVersion(),
              c.state == PackageState::Installed ? std::optional<QString>(c.version) : std::nullopt);
}

// --- dpkg: the Status field's want, flag and status words.

class DpkgStateTest : public ProgramTest, public ::testing::WithParamInterface<StateCase> {
};

TEST_P(DpkgStateTest, StatusWordsDecide)
{
    platform::ScopedOverride os(Os::Linux);
    debian();
    runner.answer(kDpkgQuery, GetParam().answer);
    Program program("vexa-worker");
    expectState(program.state(), GetParam());
    EXPECT_EQ(program.isInstalled(), program.state().installedVersion());
    // state() is called twice and isInstalled once above, yet exactly one query may be run.
    EXPECT_EQ(runner.commands(), QList<QStringList>{kDpkgQuery}) << "one query, then the cache";
}

// The flag word reinstreq wins over any status word, even "installed". An exit status of 1 means
// no such package, while 2 means the query itself failed. An unknown status word reads as Unknown,
// keeps its version and counts as not present.
INSTANTIATE_TEST_SUITE_P(
    States, DpkgStateTest,
    ::testing::Values(
        StateCase{"installed", {0, "install ok installed 7.5-1\n", ""}, PackageState::Installed, "7.5-1", true},
        // The want word is a selection: a held package, or one selected for removal, is installed.
        StateCase{"held", {0, "hold ok installed 7.5-1\n", ""}, PackageState::Installed, "7.5-1", true},
        StateCase{"selectedForRemoval", {0, "deinstall ok installed 7.5-1\n", ""}, PackageState::Installed, "7.5-1", true},
        StateCase{"unpacked", {0, "install ok unpacked 7.5-1\n", ""}, PackageState::Unpacked, "7.5-1", true},
        StateCase{"halfConfigured", {0, "install ok half-configured 7.5-1\n", ""}, PackageState::HalfConfigured, "7.5-1", true},
        StateCase{"halfInstalled", {0, "install ok half-installed 7.5-1\n", ""}, PackageState::HalfInstalled, "7.5-1", true},
        StateCase{"triggersAwaited", {0, "install ok triggers-awaited 7.5-1\n", ""}, PackageState::TriggersAwaited, "7.5-1", true},
        StateCase{"triggersPending", {0, "install ok triggers-pending 7.5-1\n", ""}, PackageState::TriggersPending, "7.5-1", true},
        // What a dpkg killed while unpacking leaves.
        StateCase{"reinstRequired", {0, "install reinstreq half-installed 7.5-1\n", ""}, PackageState::ReinstallRequired, "7.5-1", true},
        StateCase{"reinstRequiredEvenIfInstalled", {0, "install reinstreq installed 7.5-1\n", ""}, PackageState::ReinstallRequired, "7.5-1", true},
        StateCase{"configFiles", {0, "deinstall ok config-files 7.5-1\n", ""}, PackageState::ConfigFiles, "7.5-1", false},
        StateCase{"selectedNeverInstalled", {0, "install ok not-installed \n", ""}, PackageState::NotInstalled, "", false},
        StateCase{"epochAndBlanksInTheVersion", {0, "install ok installed 1:7.5-1+deb12\n", ""}, PackageState::Installed, "1:7.5-1+deb12", true},
        StateCase{"unknownPackage", {1, "", "dpkg-query: no packages found matching vexa-worker\n"}, PackageState::NotInstalled, "", false},
        StateCase{"queryFailed", {2, "", "dpkg-query: error: cannot access archive\n"}, PackageState::Unknown, "", false},
        StateCase{"statusWordNotKnown", {0, "install ok exploded 7.5-1\n", ""}, PackageState::Unknown, "7.5-1", false}),
    [](const auto &info) { return std::string(info.param.label); });

// isInstalled answers nullopt for a half-configured package and logs its state with the raw status
// words.
TEST_F(ProgramTest, HalfDonePackageIsLoggedWithItsState)
{
    platform::ScopedOverride os(Os::Linux);
    debian();
    runner.answer(kDpkgQuery, CommandResult{0, "install ok half-configured 7.5-1\n", {}});
    vlog::Capture log;
    EXPECT_EQ(Program("vexa-worker").isInstalled(false), std::nullopt);
    EXPECT_TRUE(log.contains("Package 'vexa-worker' is half-configured, not installed: install ok half-configured"));
}

// --- rpm: one line per recorded instance.

class RpmStateTest : public ProgramTest, public ::testing::WithParamInterface<StateCase> {
};

// The rpm answers go through the same checks as the dpkg ones, with no cache check.
TEST_P(RpmStateTest, InstancesDecide)
{
    platform::ScopedOverride os(Os::Linux);
    centos();
    runner.answer(kRpmQuery, GetParam().answer);
    expectState(Program("vexa-worker").state(), GetParam());
}

// With two versions recorded, the newer one (7.5-1) is reported. An i686 line of the new version
// beside them does not hide the upgrade. Exit 1 is NotInstalled even with text on stdout.
INSTANTIATE_TEST_SUITE_P(
    States, RpmStateTest,
    ::testing::Values(
        StateCase{"installed", {0, "7.5-1 x86_64\n", ""}, PackageState::Installed, "7.5-1", true},
        StateCase{"multilib", {0, "7.5-1 x86_64\n7.5-1 i686\n", ""}, PackageState::Installed, "7.5-1", true},
        StateCase{"interruptedUpgrade", {0, "7.4-2 x86_64\n7.5-1 x86_64\n", ""}, PackageState::InterruptedUpgrade, "7.5-1", true},
        StateCase{"interruptedUpgradeBesideMultilib", {0, "7.5-1 i686\n7.4-2 x86_64\n7.5-1 x86_64\n", ""},
                  PackageState::InterruptedUpgrade, "7.5-1", true},
        StateCase{"notInstalled", {1, "package vexa-worker is not installed\n", ""}, PackageState::NotInstalled, "", false},
        StateCase{"databaseUnreadable", {2, "", "error: cannot open Packages database\n"}, PackageState::Unknown, "", false}),
    [](const auto &info) { return std::string(info.param.label); });

// Instances are named "version-release.arch" in the order rpm printed them, and the detail joins
// them with ", ".
TEST_F(ProgramTest, RpmInterruptedUpgradeNamesItsInstances)
{
    platform::ScopedOverride os(Os::Linux);
    centos();
    runner.answer(kRpmQuery, CommandResult{0, "7.4-2 x86_64\n7.5-1 x86_64\n", {}});
    const PackageStatus status = Program("vexa-worker").state();
    EXPECT_EQ(status.instances, (QStringList{"7.4-2.x86_64", "7.5-1.x86_64"}));
    EXPECT_EQ(status.detail, "7.4-2.x86_64, 7.5-1.x86_64");
}

// --- Removing what was left half done.

struct HalfDoneRemovalCase {
    const char *label;
    const char *distribution;  // "debian" or "centos"
    CommandResult answer;
    QList<QStringList> expected;  // after the state query
};

class HalfDoneRemovalTest : public ProgramTest, public ::testing::WithParamInterface<HalfDoneRemovalCase> {
};

// uninstall runs the state query first and then whatever removal that state calls for, so the
// expected list is the query followed by the row's commands; status 0 is also expected when no
// removal runs.
TEST_P(HalfDoneRemovalTest, UninstallTakesItAway)
{
    const HalfDoneRemovalCase &c = GetParam();
    platform::ScopedOverride os(Os::Linux);
    const bool dpkg = QLatin1String(c.distribution) == QLatin1String("debian");
    dpkg ? debian() : centos();
    runner.answer(dpkg ? kDpkgQuery : kRpmQuery, c.answer);
    Program program("vexa-worker");
    EXPECT_EQ(program.uninstall().status, 0);
    QList<QStringList> expected{dpkg ? kDpkgQuery : kRpmQuery};
    expected += c.expected;
    EXPECT_EQ(runner.commands(), expected);
}

// Half-done dpkg packages are removed with --force-depends, and reinstreq also needs
// --force-remove-reinstreq. Config files alone leave nothing to run. An rpm upgrade left half done
// needs --allmatches because two instances share the name.
INSTANTIATE_TEST_SUITE_P(
    States, HalfDoneRemovalTest,
    ::testing::Values(
        HalfDoneRemovalCase{"unpacked", "debian", {0, "install ok unpacked 7.5-1\n", ""},
                            {{"/usr/bin/dpkg", "-r", "--force-depends", "vexa-worker"}}},
        HalfDoneRemovalCase{"halfConfigured", "debian", {0, "install ok half-configured 7.5-1\n", ""},
                            {{"/usr/bin/dpkg", "-r", "--force-depends", "vexa-worker"}}},
        // dpkg refuses "a very bad inconsistent state" unless told to.
        HalfDoneRemovalCase{"reinstRequired", "debian", {0, "install reinstreq half-installed 7.5-1\n", ""},
                            {{"/usr/bin/dpkg", "-r", "--force-depends", "--force-remove-reinstreq", "vexa-worker"}}},
        HalfDoneRemovalCase{"configFilesOnlyIsNothingToRemove", "debian", {0, "deinstall ok config-files 7.5-1\n", ""}, {}},
        // rpm -e refuses a name that matches several packages.
        HalfDoneRemovalCase{"rpmInterruptedUpgrade", "centos", {0, "7.4-2 x86_64\n7.5-1 x86_64\n", ""},
                            {{"rpm", "-e", "--nodeps", "--allmatches", "vexa-worker"}}},
        HalfDoneRemovalCase{"rpmInstalled", "centos", {0, "7.5-1 x86_64\n", ""},
                            {{"rpm", "-e", "--nodeps", "vexa-worker"}}}),
    [](const auto &info) { return std::string(info.param.label); });

// --- Repairs.

TEST_F(ProgramTest, ConfigureRunsDpkgWithEnglishMessages)
{
    // configure runs dpkg --configure with LC_ALL set to C.UTF-8 and LANGUAGE dropped, passes the
    // rest of the environment on, and returns the tool's result unchanged.
    platform::ScopedOverride os(Os::Linux);
    debian();
    runner.answer(QStringList{"/usr/bin/dpkg", "--configure", "vexa-worker"}, CommandResult{1, "", "dpkg: error"});
    Program program("vexa-worker");
    EXPECT_EQ(program.configure(), (CommandResult{1, "", "dpkg: error"}));
    ASSERT_EQ(runner.requests().size(), 1);
    const std::optional<QProcessEnvironment> env = runner.requests().first().env;
    ASSERT_TRUE(env.has_value());
    EXPECT_EQ(env->value("LC_ALL"), "C.UTF-8");
    EXPECT_FALSE(env->contains("LANGUAGE"));
    EXPECT_TRUE(env->contains("PATH")) << "the rest of the environment stays";
}

// The half-configured answer is used once; the later installed answer can only be seen if
// configure drops the cached state, otherwise isInstalled would still give nullopt.
TEST_F(ProgramTest, ConfigureForgetsTheCachedState)
{
    platform::ScopedOverride os(Os::Linux);
    debian();
    runner.answer(kDpkgQuery, CommandResult{0, "install ok half-configured 7.5-1\n", {}}, 1);
    runner.answer(kDpkgQuery, CommandResult{0, "install ok installed 7.5-1\n", {}});
    Program program("vexa-worker");
    EXPECT_EQ(program.state().state, PackageState::HalfConfigured);
    EXPECT_EQ(program.configure().status, 0);
    EXPECT_EQ(program.isInstalled(), std::optional<QString>("7.5-1"));
}

// Off dpkg, on rpm and on Windows alike, configure fails with status 1 and runs nothing.
TEST_F(ProgramTest, ConfigureIsForDpkgOnly)
{
    platform::ScopedOverride os(Os::Linux);
    centos();
    EXPECT_EQ(Program("vexa-worker").configure().status, 1);
    platform::ScopedOverride windows(Os::Windows);
    EXPECT_EQ(Program("vexa-worker").configure().status, 1);
    EXPECT_TRUE(runner.texts().isEmpty());
}

// The first answer has four instances and later queries get two. The newest version per
// architecture stays, 7.5-1 for both i686 and x86_64, so 7.3-1.i686 and 7.4-2.x86_64 are erased by
// full name. The final isInstalled reads the second answer, which shows the cache was dropped.
TEST_F(ProgramTest, InterruptedRpmUpgradeIsCompletedPerArchitecture)
{
    platform::ScopedOverride os(Os::Linux);
    centos();
    runner.answer(kRpmQuery, CommandResult{0, "7.3-1 i686\n7.4-2 x86_64\n7.5-1 i686\n7.5-1 x86_64\n", {}}, 1);
    runner.answer(kRpmQuery, CommandResult{0, "7.5-1 i686\n7.5-1 x86_64\n", {}});
    Program program("vexa-worker");
    EXPECT_EQ(program.completeInterruptedUpgrade().status, 0);
    EXPECT_EQ(runner.commands(), (QList<QStringList>{kRpmQuery,
                                                     {"rpm", "-e", "--nodeps", "vexa-worker-7.3-1.i686"},
                                                     {"rpm", "-e", "--nodeps", "vexa-worker-7.4-2.x86_64"}}));
    EXPECT_EQ(program.isInstalled(), std::optional<QString>("7.5-1"));
}

// With a single instance there is nothing to erase: only the query runs and the status is 0.
TEST_F(ProgramTest, CompletingAnUpgradeThatWasNotInterruptedDoesNothing)
{
    platform::ScopedOverride os(Os::Linux);
    centos();
    runner.answer(kRpmQuery, CommandResult{0, "7.5-1 x86_64\n", {}});
    EXPECT_EQ(Program("vexa-worker").completeInterruptedUpgrade().status, 0);
    EXPECT_EQ(runner.commands(), QList<QStringList>{kRpmQuery});
}

// Every erase fails here, and the failing erase's result comes back as it is.
TEST_F(ProgramTest, FailedRpmEraseIsReported)
{
    platform::ScopedOverride os(Os::Linux);
    centos();
    runner.answer(kRpmQuery, CommandResult{0, "7.4-2 x86_64\n7.5-1 x86_64\n", {}});
    runner.answer(QRegularExpression("^rpm -e"), CommandResult{1, "", "error: %preun(vexa-worker) scriptlet failed"});
    EXPECT_EQ(Program("vexa-worker").completeInterruptedUpgrade(),
              (CommandResult{1, "", "error: %preun(vexa-worker) scriptlet failed"}));
}

// --- rpm install: a failed %post leaves the package recorded, and rpm exits 0.

struct RpmInstallCase {
    const char *label;
    CommandResult answer;
    int expectedStatus;
};

class RpmInstallOutcomeTest : public ProgramTest, public ::testing::WithParamInterface<RpmInstallCase> {
};

// Installs run "rpm -Uvvh", whose debug lines name the scriptlets. A %post, %posttrans or Lua
// %post failure under exit 0 is turned into status 1 with a prefixed message, while stdout passes
// through unchanged. The prefix is expected only where rpm said 0 but the result is a failure.
TEST_P(RpmInstallOutcomeTest, ScriptFailuresAreFailures)
{
    platform::ScopedOverride os(Os::Linux);
    centos();
    runner.answer(QRegularExpression("^rpm -Uvvh "), GetParam().answer);
    const CommandResult result = Program::install("/tmp/vexa-worker-7.5-1.x86_64.rpm");
    EXPECT_EQ(result.status, GetParam().expectedStatus);
    EXPECT_EQ(result.out, GetParam().answer.out);
    EXPECT_EQ(result.err.contains("The package is recorded as installed, but its set-up failed: "),
              GetParam().answer.status == 0 && GetParam().expectedStatus != 0)
        << result.err.toStdString();
}

// In "clean" a "scriptlet start" debug line must not count as a failure. A %pre failure keeps
// rpm's own status 1 with no prefix. An old version's %postun failure stays a success.
INSTANTIATE_TEST_SUITE_P(
    Outputs, RpmInstallOutcomeTest,
    ::testing::Values(
        RpmInstallCase{"clean", {0, "vexa-worker-7.5-1.x86_64\n", "D: %post(vexa-worker-7.5-1.x86_64): scriptlet start\n"}, 0},
        RpmInstallCase{"postFailed",
                       {0, "", "D: %post(vexa-worker-7.5-1.x86_64): waitpid(1234) rc 1234 status 100\n"
                               "warning: %post(vexa-worker-7.5-1.x86_64) scriptlet failed, exit status 1\n"}, 1},
        RpmInstallCase{"posttransFailed",
                       {0, "warning: %posttrans(vexa-worker-7.5-1.x86_64) scriptlet failed, exit status 2", ""}, 1},
        RpmInstallCase{"luaPostFailed",
                       {0, "", "error: lua script failed: [string \"%post(vexa-worker-7.5-1.noarch)\"]:1: set-up failed\n"}, 1},
        // %pre failing stops the install itself, and rpm says so in its status.
        RpmInstallCase{"preFailed",
                       {1, "", "error: %prein(vexa-worker-7.5-1.x86_64) scriptlet failed, exit status 1\n"}, 1},
        // An old version's removal script is the upgrade's business (and leaves two instances).
        RpmInstallCase{"oldPostunFailed",
                       {0, "", "warning: %postun(vexa-worker-7.4-2.x86_64) scriptlet failed, exit status 1\n"}, 0}),
    [](const auto &info) { return std::string(info.param.label); });

// --- Windows Installer: busy, and done with a restart.

class MsiBusyTest : public ProgramTest {
protected:
    QList<int> pauses;
    // Pauses are recorded instead of slept, so the tests see each wait's length without waiting.
    serviceUtils::Seams recordPauses{{}, [this](int milliseconds) { pauses.append(milliseconds); }, {}, {}, {}};
    serviceUtils::ScopedSeams seamsGuard{recordPauses};
};

// Two busy answers (1618), then 3010: three runs and two busy waits, followed by the 1000 ms
// pause. 3010 counts as a success that needs a restart.
TEST_F(MsiBusyTest, AnotherInstallationIsWaitedFor)
{
    platform::ScopedOverride os(Os::Windows);
    const QString package = makeFile("/downloads/vexa-worker-7.5-1.msi", "MSI");
    runner.answer(QRegularExpression("^msiexec "), CommandResult{1618, "", "busy"}, 2);
    runner.answer(QRegularExpression("^msiexec "), CommandResult{3010, "", ""});
    vlog::Capture log;
    const CommandResult result = Program::install(package);
    EXPECT_EQ(result.status, 3010);
    EXPECT_TRUE(Program::succeeded(result));
    EXPECT_TRUE(Program::restartNeeded(result));
    EXPECT_EQ(runner.commands().size(), 3) << "no uncaptured run after a success";
    // Two waits for the installation, then the pause before the local copy goes.
    EXPECT_EQ(pauses, (QList<int>{Program::kInstallerBusyWaitMs, Program::kInstallerBusyWaitMs, 1000}));
    EXPECT_TRUE(log.contains("Another installation is running; trying again in 15 s (1 of 20)"));
    EXPECT_TRUE(log.contains("vexa-worker-7.5-1.msi is installed; a restart of the machine finishes it"));
}

// When every answer is busy, the install runs kInstallerBusyAttempts times and waits one time
// fewer, since there is no wait after the last try. It then returns 1618 as a failure.
TEST_F(MsiBusyTest, TheWaitIsBounded)
{
    platform::ScopedOverride os(Os::Windows);
    const QString package = makeFile("/downloads/vexa-worker-7.5-1.msi", "MSI");
    runner.answer(QRegularExpression("^msiexec "), CommandResult{1618, "", "busy"});
    vlog::Capture log;
    const CommandResult result = Program::install(package);
    EXPECT_EQ(result.status, 1618);
    EXPECT_FALSE(Program::succeeded(result));
    EXPECT_FALSE(Program::restartNeeded(result));
    EXPECT_EQ(runner.commands().size(), Program::kInstallerBusyAttempts);
    EXPECT_EQ(pauses.count(Program::kInstallerBusyWaitMs), Program::kInstallerBusyAttempts - 1);
    EXPECT_TRUE(log.contains("Another installation was still running after 20 tries"));
    EXPECT_TRUE(log.contains("Problem with vexa-worker-7.5-1.msi install, status: 1618"));
}

// The first /x is busy once. The exact-command matcher then clears the product list, so a later
// lookup finds it gone, and answers 1641, a success needing a restart, after one wait.
TEST_F(MsiBusyTest, RemovalWaitsToo)
{
    platform::ScopedOverride os(Os::Windows);
    api.products = {{"{0001}", {{"PackageName", "vexa-worker-7.5-1.msi"}, {"VersionString", "7.5.1"}}}};
    runner.answer(QRegularExpression("^msiexec /quiet /x"), CommandResult{1618, "", ""}, 1);
    runner.answer([this](const CommandRequest &request) -> std::optional<CommandResult> {
        if (request.command.display() != "msiexec /quiet /x {0001} /norestart")
            return std::nullopt;
        api.products.clear();
        return CommandResult{1641, "", ""};
    });
    Program program("vexa-worker");
    const CommandResult result = program.uninstall();
    EXPECT_EQ(result.status, 1641);
    EXPECT_TRUE(Program::succeeded(result));
    EXPECT_TRUE(Program::restartNeeded(result));
    EXPECT_EQ(pauses, QList<int>{Program::kInstallerBusyWaitMs});
}

// Off Windows, 3010 is a plain failure with no restart; only 0 succeeds.
TEST_F(ProgramTest, RestartCodesMeanNothingOutsideWindows)
{
    platform::ScopedOverride os(Os::Linux);
    EXPECT_FALSE(Program::succeeded(CommandResult{3010, {}, {}}));
    EXPECT_FALSE(Program::restartNeeded(CommandResult{3010, {}, {}}));
    EXPECT_TRUE(Program::succeeded(CommandResult{0, {}, {}}));
}

// --- macOS: a receipt whose files are gone is not installed.

struct ReceiptFilesCase {
    const char *label;
    QString info;           // pkgutil --pkg-info
    CommandResult listing;  // pkgutil --files
    QStringList present;    // paths laid below the root
    PackageState state;
    QString detail;
};

class MacReceiptFilesTest : public ProgramTest, public ::testing::WithParamInterface<ReceiptFilesCase> {
};

// Each listed path is checked below the receipt's volume and location. The version comes from the
// receipt, and present() stays true even when files are missing.
TEST_P(MacReceiptFilesTest, ListedFilesMustExist)
{
    const ReceiptFilesCase &c = GetParam();
    platform::ScopedOverride os(Os::MacOS);
    for (const QString &path : c.present)
        makeFile(path);
    runner.answer(QStringList{"pkgutil", "--pkg-info", "com.zemtrow.vexa-worker"}, CommandResult{0, c.info, {}});
    runner.answer(QStringList{"pkgutil", "--files", "com.zemtrow.vexa-worker"}, c.listing);
    Program program("vexa-worker");
    const PackageStatus status = program.state();
    EXPECT_EQ(stateName(status.state), stateName(c.state));
    EXPECT_EQ(status.version, "7.5-1");
    EXPECT_EQ(status.detail, c.detail);
    EXPECT_TRUE(status.present());
    EXPECT_EQ(program.isInstalled(),
              c.state == PackageState::Installed ? std::optional<QString>("7.5-1") : std::nullopt);
}

// With an empty location, listed paths resolve below the volume root "/".
const QString kInfoAtRoot = "package-id: com.zemtrow.vexa-worker\nversion: 7.5-1\nvolume: /\nlocation: \n";
// With location Applications, a listed "zmt/worker" resolves to /Applications/zmt/worker.
const QString kInfoInApplications =
    "package-id: com.zemtrow.vexa-worker\nversion: 7.5-1\nvolume: /\nlocation: Applications\n";

// "allThere" lists the folder Applications/zmt, which exists because makeFile laid the worker
// inside it. The detail names at most five missing paths and then "...", as 7 of 7 shows.
INSTANTIATE_TEST_SUITE_P(
    Receipts, MacReceiptFilesTest,
    ::testing::Values(
        ReceiptFilesCase{"allThere", kInfoAtRoot, {0, "Applications/zmt\nApplications/zmt/worker\n", ""},
                         {"/Applications/zmt/worker"}, PackageState::Installed, ""},
        ReceiptFilesCase{"oneGone", kInfoAtRoot, {0, "Applications/zmt\nApplications/zmt/worker\nApplications/zmt/tray\n", ""},
                         {"/Applications/zmt/worker"}, PackageState::FilesMissing,
                         "1 of 3 files missing: /Applications/zmt/tray"},
        ReceiptFilesCase{"allGone", kInfoAtRoot, {0, "Applications/zmt/worker\nApplications/zmt/tray\n", ""},
                         {}, PackageState::FilesMissing,
                         "2 of 2 files missing: /Applications/zmt/worker, /Applications/zmt/tray"},
        ReceiptFilesCase{"manyGoneAreCounted", kInfoAtRoot, {0, "a\nb\nc\nd\ne\nf\ng\n", ""}, {}, PackageState::FilesMissing,
                         "7 of 7 files missing: /a, /b, /c, /d, /e, ..."},
        // Paths are relative to the volume and location the package went to.
        ReceiptFilesCase{"belowItsLocation", kInfoInApplications, {0, "zmt/worker\n", ""},
                         {"/Applications/zmt/worker"}, PackageState::Installed, ""},
        ReceiptFilesCase{"belowItsLocationGone", kInfoInApplications, {0, "zmt/worker\n", ""},
                         {"/zmt/worker"}, PackageState::FilesMissing, "1 of 1 files missing: /Applications/zmt/worker"},
        // Without a listing there is nothing to check against: the receipt stands.
        ReceiptFilesCase{"noListing", kInfoAtRoot, {1, "", "error"}, {}, PackageState::Installed, ""}),
    [](const auto &info) { return std::string(info.param.label); });

// FilesMissing still counts as present, so uninstall reaches pkgutil --forget. The matcher then
// answers "No receipt" to the info query, so state(false) reads NotInstalled.
TEST_F(ProgramTest, MacReceiptWithMissingFilesIsStillRemoved)
{
    platform::ScopedOverride os(Os::MacOS);
    makeFile("/Applications/zmt/worker");
    bool forgotten = false;
    runner.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
        const QString shown = request.command.display();
        if (shown == "pkgutil --pkg-info com.zemtrow.vexa-worker")
            return forgotten ? CommandResult{1, {}, "No receipt"} : CommandResult{0, kInfoAtRoot, {}};
        if (shown == "pkgutil --files com.zemtrow.vexa-worker")
            return CommandResult{0, "Applications/zmt/worker\nApplications/zmt/tray\n", {}};
        if (shown.contains("pkgutil --forget")) {
            forgotten = true;
            return CommandResult{0, "Forgot package", {}};
        }
        return std::nullopt;
    });
    Program program("vexa-worker");
    EXPECT_EQ(program.state().state, PackageState::FilesMissing);
    EXPECT_EQ(program.uninstall().status, 0);
    EXPECT_TRUE(forgotten);
    EXPECT_EQ(program.state(false).state, PackageState::NotInstalled);
}

}  // namespace
