// The install core the headless stage and the install page share, on a recorded machine: which
// components are uninstalled and installed, what createInstallThread queues and records, and how
// the install worker puts a service back (or into the chosen worker mode) on Linux, macOS and
// Windows.
#include "stages/installUninstallBase.h"

#include "tests/support/eventLoopWait.h"
#include "utils/services/plistFile.h"
#include "utils/services/tests/serviceTestSupport.h"

#include <QMutex>
#include <QRegularExpression>
#include <QObject>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

using platform::Os;

namespace {

// The format argument the core passes when it asks dpkg-query for a package's status and version.
// installedPackages and onLinux answer exactly this argument list, so a change to the core's query
// format must be made here too, or the simulated answers stop matching.
const QString kDpkgState = QStringLiteral("-f=${Status} ${Version}\\n");
// The manifest key of the simulated Debian 12 machine. select uses it by default, and osKey falls
// back to it, so a test that names no system works against the Debian components.
const QString kOsKey = QStringLiteral("Debian-12-amd64");

// Each system's manifest key (as generalUtils::manifestOsKey names the machine) and package type.
QString osKey(Os os)
{
    // Linux and Other both fall through to the Debian key, so a case on an unlisted system still
    // finds components in the manifest instead of an empty list.
    switch (os) {
    case Os::MacOS: return QStringLiteral("MACOS-13-universal");
    case Os::Windows: return QStringLiteral("WIN32-5.0-x64");
    case Os::Linux:
    case Os::Other: break;
    }
    return kOsKey;
}

// Gives manifestText each system's package type. The URL's file name is the component name, an
// underscore, the version and this suffix, and the install worker expects a file of that name
// below the stage's storage folder.
QString packageSuffix(Os os)
{
    switch (os) {
    case Os::MacOS: return QStringLiteral(".pkg");
    case Os::Windows: return QStringLiteral(".msi");
    case Os::Linux:
    case Os::Other: break;
    }
    return QStringLiteral(".deb");
}

// The stage or page as the core sees it: it records what the workers report.
class RecordingInstallStage : public QObject, public InstallUninstallBase {
public:
    // Waits on every worker the core has started before the stage goes away, so no install thread
    // is still running, or reporting, into an object that has been destroyed.
    ~RecordingInstallStage() override
    {
        for (const auto &worker : workers_)
            worker->wait();
    }

    // Filled by update, in arrival order. For example, "50 Installing... component_" plus the
    // component name while the package goes in, then "100 7.5-1 ..." once it is done.
    QStringList updates;     // "percent status widget"
    // Filled by uninstallFinished, one entry per finished removal, so a test can wait for its
    // count to reach one.
    QStringList uninstalls;  // "widget result"

protected:
    // Hands the core this object as its QObject side, since the core base itself is not a QObject.
    QObject *receiver() override { return this; }
    // Keeps only the percent, status and widget name and drops the last two strings, so the tests
    // check only those three.
    void update(int percent, const QString &status, const QString &widget_name, const QString &,
                const QString &) override
    {
        updates << QStringLiteral("%1 %2 %3").arg(percent).arg(status, widget_name);
    }
    // Records the widget name with "ok" or "failed" and drops the two trailing strings.
    void uninstallFinished(const QString &widget_name, bool success, const QString &, const QString &) override
    {
        uninstalls << widget_name + (success ? QStringLiteral(" ok") : QStringLiteral(" failed"));
    }
};

// The three components under each system's key, each as that system's package.
QString manifestText(const QString &version)
{
    // Builds the manifest source with one key per system (Linux, macOS, Windows), each listing
    // core, supervisor and worker in that order. That order is why the tests take
    // componentRecords(key).at(0), at(1) and at(2) as core, supervisor and worker.
    QString keys;
    for (const Os os : {Os::Linux, Os::MacOS, Os::Windows}) {
        QString components;
        for (const char *name : {"vexa-core", "vexa-supervisor", "vexa-worker"}) {
            components += QStringLiteral("{'name': '%1', 'version': '%2', 'url': 'http://dl.test/pkgs/%1_%2%3'},\n")
                              .arg(QLatin1String(name), version, packageSuffix(os));
        }
        keys += QStringLiteral("'%1': [\n%2],\n").arg(osKey(os), components);
    }
    // The top-level version and the all_components map both carry the version passed in, so a case
    // can offer a version other than the default 7.5-1.
    return QStringLiteral("version = '%1'\nall_components = {\n%2}\n").arg(version, keys);
}

// Flattens components to their names in list order, so every comparison against an expected list
// also checks the order.
QStringList names(const QList<moduleUtils::Component> &components)
{
    QStringList list;
    for (const moduleUtils::Component &component : components)
        list << component.name;
    return list;
}

class InstallCoreTest : public servicetest::ServiceFixture {
protected:
    // The stage's selection: this manifest, group and lists, packages stored below the root.
    void select(RecordingInstallStage &stage, const QString &group, const QStringList &install,
                const QStringList &uninstall, const QString &version = QStringLiteral("7.5-1"),
                const QString &key = kOsKey)
    {
        // Gives the stage a complete selection: the parsed manifest, the manifest path below the
        // test root, the system key, and a storage folder named after that key. The
        // ServiceRestoration test writes its package file into that folder.
        StageSelection selection;
        selection.manifest = moduleUtils::parseManifest(manifestText(version), QStringLiteral("farm.vmf"));
        selection.manifest_file_path = rootPath() + QStringLiteral("/farm.vmf");
        selection.selected_manifest_os_key = key;
        selection.local_storage_directory = rootPath() + QLatin1Char('/') + key;
        selection.selected_component_group = group;
        selection.install_components = install;
        selection.uninstall_components = uninstall;
        // The tests answer dpkg with installedPackages before calling this, so whatever the stage
        // asks about installed versions finds an answer ready.
        stage.setSelection(selection);
    }

    // dpkg's answer for each component: the installed version, or not installed.
    void installedPackages(const QMap<QString, QString> &installed)
    {
        // Answers the core's exact status query for each of the three components. An installed one
        // exits 0 with "install ok installed" and its version; any other exits 1 with a not-found
        // message, as dpkg-query does for an unknown package.
        for (const char *name : {"vexa-core", "vexa-supervisor", "vexa-worker"}) {
            const QString component = QLatin1String(name);
            runner.answer(QStringList{"/usr/bin/dpkg-query", "-W", kDpkgState, component},
                          installed.contains(component)
                              ? CommandResult{0, "install ok installed " + installed.value(component) + "\n", {}}
                              : CommandResult{1, {}, "no packages found matching " + component});
        }
    }
};

// --- Which components are uninstalled and installed

struct SelectionCase {
    // Printed by PrintTo and used as the test name by the generator below, so it must stay a valid
    // test name made of letters, digits and underscores.
    const char *label;
    const char *group;
    QStringList install;
    QStringList uninstall;
    QMap<QString, QString> installed;  // name -> version dpkg reports
    // The version the manifest offers; it is compared with the installed versions in the installed
    // map.
    const char *manifestVersion;
    QStringList expectedUninstalls;    // in the order they are queued
    // In manifest order, which is the order installs are queued.
    QStringList expectedInstalls;
};

// Prints only the label, so a failure names the case instead of gtest dumping the struct's bytes.
void PrintTo(const SelectionCase &c, std::ostream *os) { *os << c.label; }

// Runs the same check against each SelectionCase below, on a simulated Debian 12 machine.
class SelectionRules : public InstallCoreTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionRules, GivesTheComponentsToUninstallAndInstall)
{
    const SelectionCase &c = GetParam();
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    // dpkg's answers are set before the selection, so every version lookup the stage makes finds
    // one.
    installedPackages(c.installed);
    RecordingInstallStage stage;
    select(stage, QLatin1String(c.group), c.install, c.uninstall, QLatin1String(c.manifestVersion));

    // Both lists are compared in order: uninstalls come in reverse manifest order (worker before
    // core), installs in manifest order.
    EXPECT_EQ(names(stage.getUninstallComponents()), c.expectedUninstalls);
    EXPECT_EQ(names(stage.getInstallComponents()), c.expectedInstalls);
}

const QString core = QStringLiteral("vexa-core");
const QString supervisor = QStringLiteral("vexa-supervisor");
const QString worker = QStringLiteral("vexa-worker");

// With upgrade ("u") every installed component is removed and reinstalled, current or not. With
// removal ("n") every installed component is removed, listed or not. In the other groups only the
// listed components are touched, and a chosen one already at the manifest's version is left alone.
// The last case is replaced although the texts match: the report test shows cutDownVersion turning
// 7.5-123 into 7.5-12.
INSTANTIATE_TEST_SUITE_P(
    Groups, SelectionRules,
    ::testing::Values(
        SelectionCase{"upgradeReplacesEveryInstalledOne", "u", {}, {},
                      {{core, "7.4-2"}, {worker, "7.4-2"}}, "7.5-1",
                      {worker, core}, {core, worker}},
        SelectionCase{"upgradeReinstallsACurrentOne", "u", {}, {}, {{core, "7.5-1"}}, "7.5-1",
                      {core}, {core}},
        SelectionCase{"removalUninstallsEveryInstalledOne", "n", {}, {supervisor},
                      {{supervisor, "7.5-1"}, {worker, "7.0-1"}}, "7.5-1",
                      {worker, supervisor}, {}},
        SelectionCase{"currentAndChosenIsLeftAlone", "w", {core, worker}, {core, worker},
                      {{core, "7.5-1"}, {worker, "7.4-2"}}, "7.5-1",
                      {worker}, {worker}},
        SelectionCase{"notInstalledIsOnlyInstalled", "s", {supervisor}, {supervisor}, {}, "7.5-1",
                      {}, {supervisor}},
        SelectionCase{"onlyTheListedAreUninstalled", "w", {}, {supervisor},
                      {{core, "7.5-1"}, {supervisor, "7.5-1"}}, "7.5-1",
                      {supervisor}, {}},
        SelectionCase{"nothingAskedNothingDone", "w", {}, {}, {{core, "7.4-2"}}, "7.5-1", {}, {}},
        SelectionCase{"threeDigitBuildIsAlwaysReplaced", "w", {core}, {core}, {{core, "7.5-123"}},
                      "7.5-123", {core}, {core}}),
    [](const auto &info) { return std::string(info.param.label); });

// --- What the install page shows and acts on

struct PageCase {
    // Also the test name, through PrintTo and the generator below.
    const char *label;
    const char *group;
    QStringList install;
    QStringList uninstall;
    // The installed versions dpkg reports, by component name; the manifest offers 7.5-1 in every
    // case.
    QMap<QString, QString> installed;
    QStringList expectedRows;       // "name position" plus " NC" for an unchanged one
    QStringList expectedUninstalls;
    QStringList expectedInstalls;
};

void PrintTo(const PageCase &c, std::ostream *os) { *os << c.label; }

// Checks what the install page lists and acts on, which differs from getUninstallComponents and
// getInstallComponents for the same group.
class PageChoice : public InstallCoreTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageChoice, ShowsTheAffectedComponentsAndActsOnlyOnWhatChanges)
{
    const PageCase &c = GetParam();
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    installedPackages(c.installed);
    RecordingInstallStage stage;
    select(stage, QLatin1String(c.group), c.install, c.uninstall);

    QStringList rows;
    // A row prints as "name position", with " NC" appended for an unchanged one. For example,
    // "vexa-core 0 NC" is the first manifest component, already current.
    for (const InstallUninstallBase::PageRow &row : stage.pageRows())
        rows << QStringLiteral("%1 %2%3").arg(row.component.name).arg(row.position)
                    .arg(row.unchanged ? QStringLiteral(" NC") : QString());
    EXPECT_EQ(rows, c.expectedRows);
    // pageUninstalls and pageInstalls exclude unchanged rows, so a current component is shown but
    // never acted on.
    EXPECT_EQ(names(stage.pageUninstalls()), c.expectedUninstalls);
    EXPECT_EQ(names(stage.pageInstalls()), c.expectedInstalls);
}

// Unlike SelectionRules, the page in upgrade mode leaves a current component alone, and removal
// affects only the listed component. A component neither installed nor to be installed (supervisor
// in the last case) gets no row, even when it is listed for removal.
INSTANTIATE_TEST_SUITE_P(
    Groups, PageChoice,
    ::testing::Values(
        PageCase{"currentAndChosenIsShownUnchanged", "w", {core, worker}, {core, worker},
                 {{core, "7.5-1"}, {worker, "7.4-2"}},
                 {"vexa-core 0 NC", "vexa-worker 2"}, {worker}, {worker}},
        PageCase{"upgradeLeavesCurrentOnesAlone", "u", {core, worker}, {core, worker},
                 {{core, "7.5-1"}, {worker, "7.4-2"}},
                 {"vexa-core 0 NC", "vexa-worker 2"}, {worker}, {worker}},
        PageCase{"removalOnlyOfTheListed", "n", {}, {supervisor},
                 {{supervisor, "7.5-1"}, {worker, "7.0-1"}},
                 {"vexa-supervisor 1"}, {supervisor}, {}},
        PageCase{"notInstalledAndOnlyToBeRemovedHasNoRow", "w", {core}, {supervisor}, {},
                 {"vexa-core 0"}, {}, {core}}),
    [](const auto &info) { return std::string(info.param.label); });

// The cases fix the matching rules: capitalised "False" counts but "false" does not, and "ailed"
// alone does not. A rollback message counts, and the empty string is not a failure.
TEST(InstallStatus, FailuresAreTheWordFalseOrFailedAfterTheFirstLetterOrARollback)
{
    for (const char *failed : {"False", "Failed Uninstall", "Uninstall failed", "Rolled back to 7.4-2"})
        EXPECT_TRUE(InstallUninstallBase::isFailureStatus(QLatin1String(failed))) << failed;
    for (const char *fine : {"7.5-1", "Installing...", "Uninstalled", "false", "ailed", ""})
        EXPECT_FALSE(InstallUninstallBase::isFailureStatus(QLatin1String(fine))) << fine;
}

// --- Queuing one action

TEST_F(InstallCoreTest, AnUnknownActionIsAProgrammingError)
{
    // Any action other than install or uninstall throws std::invalid_argument before anything is
    // queued. The checks after the catch show that the queue and the list of queued installs are
    // both still empty.
    onPlatform(Os::Linux);
    RecordingInstallStage stage;
    select(stage, QStringLiteral("w"), {core}, {});
    const moduleUtils::Component component = stage.manifest()->componentRecords(kOsKey).first();
    try {
        stage.createInstallThread(component, QStringLiteral("remove"));
        FAIL() << "no exception";
    } catch (const std::invalid_argument &error) {
        // The message quotes the offending action, so a caller's mistake shows in the error text
        // itself.
        EXPECT_STREQ(error.what(), "'action' must be either the strings 'install' or 'uninstall', not: 'remove'");
    }
    EXPECT_TRUE(stage.install_queue()->empty());
    EXPECT_TRUE(stage.queuedInstalls().isEmpty());
}

// Queues an uninstall and then an install, and checks what each worker carries and how the queue
// and screen rows follow the order of the calls.
TEST_F(InstallCoreTest, QueuesOneWorkerPerActionWithItsPackageAndRow)
{
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    installedPackages({});
    RecordingInstallStage stage;
    select(stage, QStringLiteral("w"), {core}, {worker});
    // Core, supervisor, worker in manifest order, so at(2) is the worker and at(0) the core.
    const QList<moduleUtils::Component> components = stage.manifest()->componentRecords(kOsKey);

    InstallWorker *removal = stage.createInstallThread(components.at(2), QStringLiteral("uninstall"));
    InstallWorker *install = stage.createInstallThread(components.at(0), QStringLiteral("install"));

    EXPECT_EQ(removal->action(), QStringLiteral("uninstall"));
    EXPECT_EQ(removal->widgetName(), QStringLiteral("component_vexa-worker"));
    // installed is false for the core below because no init script was laid for it on this
    // machine. An install still records states, so it always has something to compare with after
    // the package.
    EXPECT_FALSE(removal->serviceStates().recorded) << "an uninstall has nothing to restore";
    EXPECT_EQ(install->action(), QStringLiteral("install"));
    EXPECT_EQ(install->component(), core);
    EXPECT_EQ(install->packagePath(), stage.local_storage_directory() + QStringLiteral("/vexa-core_7.5-1.deb"));
    EXPECT_TRUE(install->serviceStates().recorded);
    // The service name is the component name without its leading prefix.
    EXPECT_EQ(install->serviceStates().states.serviceName, QStringLiteral("core"));
    EXPECT_FALSE(install->serviceStates().states.installed);

    // takeNoWait returns the oldest entry, so the removal queued first comes out first.
    EXPECT_EQ(stage.install_queue()->size(), 2);
    EXPECT_EQ(stage.install_queue()->takeNoWait(), removal) << "the queue keeps the order of queuing";
    // Screen rows are numbered from 1 in queuing order, not in manifest order: the worker, queued
    // first, is row 1 and the core is row 2.
    EXPECT_EQ(stage.screen_ids().row(worker), 1);
    EXPECT_EQ(stage.screen_ids().row(core), 2);
    // Only install actions are listed; the worker's uninstall is not.
    EXPECT_EQ(names(stage.queuedInstalls()), QStringList{core});
}

// The worker service is remembered only while the worker's install is the last action queued. Any
// later action, uninstall or install, clears it. worker_mode follows the last install queued: an
// uninstall leaves it as it was, and a later install without a mode empties it.
TEST_F(InstallCoreTest, RemembersTheWorkerServiceOnlyWhileTheWorkerInstallIsTheLastAction)
{
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    installedPackages({});
    RecordingInstallStage stage;
    select(stage, QStringLiteral("w"), {core, worker}, {});
    const QList<moduleUtils::Component> components = stage.manifest()->componentRecords(kOsKey);

    InstallWorker *workerInstall =
        stage.createInstallThread(components.at(2), QStringLiteral("install"), QStringLiteral("desktop"));
    ASSERT_TRUE(stage.worker_service());
    EXPECT_EQ(stage.worker_service()->name(), QStringLiteral("worker"));
    EXPECT_EQ(stage.worker_mode(), QStringLiteral("desktop"));
    EXPECT_EQ(workerInstall->serviceStates().workerMode, QStringLiteral("desktop"));

    stage.createInstallThread(components.at(0), QStringLiteral("uninstall"));
    EXPECT_FALSE(stage.worker_service()) << "another action queued after the worker's install";
    EXPECT_EQ(stage.worker_mode(), QStringLiteral("desktop")) << "an uninstall passes no mode";
    // With no worker service remembered, the end of the page does nothing and reports NothingToDo.
    EXPECT_EQ(stage.putWorkerServiceInChosenMode(), InstallUninstallBase::WorkerModeOutcome::NothingToDo);

    stage.createInstallThread(components.at(0), QStringLiteral("install"));
    EXPECT_FALSE(stage.worker_service());
    EXPECT_EQ(stage.worker_mode(), QString()) << "the mode of the last install queued";
}

// --- The service after an install, on each system

// A simulated machine behind the recording runner and the Windows stand-in: how the component's
// service runs (on Linux and macOS; the stand-in keeps Windows' own), and the actions the install
// took, in words.
struct Machine {
    // Guards the fields below, because the runner's answers run on the install worker's thread
    // while the test reads the state from the main thread.
    QMutex mutex;
    // act sets this to what runs after an action; processes() turns it into the ps -ef listing the
    // core reads.
    QString running;  // "service", "desktop" or empty
    // Every noted action, in order; the tests compare it with expectedActions.
    QStringList actions;
    bool removed = false;  // the package was removed (macOS: pkgutil forgot it)

    // For actions that change what runs, such as starting or stopping the service or the desktop
    // worker.
    void act(const QString &action, const QString &nowRunning)
    {
        QMutexLocker lock(&mutex);
        actions << action;
        running = nowRunning;
    }
    void note(const QString &action)
    {
        QMutexLocker lock(&mutex);
        actions << action;
    }
    QString state()
    {
        QMutexLocker lock(&mutex);
        return running;
    }
    QStringList done()
    {
        QMutexLocker lock(&mutex);
        return actions;
    }
    // The package's removal, for the package tools that ask the system whether it is installed.
    void remove(const QString &action)
    {
        QMutexLocker lock(&mutex);
        actions << action;
        removed = true;
    }
    // Called when the package goes in again; it is not noted, because the package answer notes
    // "package" itself.
    void install()
    {
        QMutexLocker lock(&mutex);
        removed = false;
    }
    bool packageRemoved()
    {
        QMutexLocker lock(&mutex);
        return removed;
    }
};

// The Windows stand-in, noting the service and process calls among the machine's actions in the
// order they happen.
class NotingWindowsApi : public windowsApi::StandInWindowsApi {
public:
    // Holds a reference, so the Machine must outlive this object; ServiceRestoration declares
    // machine before windows for that reason.
    explicit NotingWindowsApi(Machine &machine) : machine_(machine) {}

    int startService(const QString &name) override
    {
        // Noted before the call is passed on, so a service refusing to start still shows as an
        // attempt in the action list.
        machine_.note(QStringLiteral("start service"));
        return StandInWindowsApi::startService(name);
    }
    int stopService(const QString &name) override
    {
        machine_.note(QStringLiteral("stop service"));
        return StandInWindowsApi::stopService(name);
    }
    int terminateProcess(quint32 processId) override
    {
        // Looks the id up among the worker's two processes before passing the call on, so the name
        // is taken from the list as it was before the end. An id not in either list is passed on
        // without a note.
        for (const windowsApi::Process &process : processesNamed(QStringLiteral("worker.exe"))
                 + processesNamed(QStringLiteral("workertray.exe"))) {
            if (process.processId == processId)
                machine_.note(QStringLiteral("end ") + process.name);
        }
        return StandInWindowsApi::terminateProcess(processId);
    }

private:
    Machine &machine_;
};

const windowsApi::Process kDesktopWorker{7, QStringLiteral("worker.exe"),
                                         QStringLiteral("\"C:\\Program Files\\zmt\\vexa\\sbin\\worker.exe\" --desktop"),
                                         {}};
// Id 8 differs from the worker's 7, so terminateProcess can tell the two apart.
const windowsApi::Process kWorkerTray{8, QStringLiteral("workertray.exe"),
                                      QStringLiteral("\"C:\\Program Files\\zmt\\vexa\\sbin\\workertray.exe\""), {}};

// The user's and every user's startup shortcut of the worker tray on Windows.
const QString kUserTrayShortcut = QStringLiteral(
    "C:\\Users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Vexa WorkerTray.lnk");
// The all-users shortcut, found through PROGRAMDATA. After the end of the page sets a mode, the
// test expects this one to be gone, and the per-user one to exist only in desktop mode.
const QString kAllUsersTrayShortcut =
    QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Vexa WorkerTray.lnk");

using Outcome = InstallUninstallBase::WorkerModeOutcome;

// One install of one component on one system: the machine before it, what the package tool does,
// and what the install and the end of the page are expected to do. A row names what differs from
// the defaults (the service installed and stopped, no worker mode, the package tool succeeding and
// leaving nothing running) through the setters below, e.g.
//   restore("label", Os::Linux, "vexa-worker").mode("desktop").runningBefore("service")...
struct RestoreCase {
    // Printed by PrintTo and used as the test name.
    const char *label = "";
    // Chooses which onLinux, onMac or onWindows setup the test runs, and the manifest key used.
    Os os = Os::Linux;
    // The full package name; serviceWord cuts it down to the service's own word.
    const char *component = "";
    // The machine before the install.
    bool serviceInstalled = true;     // the package itself always lays the service down
    const char *autostart = "";       // how it started automatically: "service", "desktop", "desktop-all", ""
    const char *wasRunning = "";      // "service", "desktop" or ""
    bool upgrade = false;             // the installed package is removed first, as an upgrade does
    // The install.
    const char *workerMode = "";          // the mode chosen for a worker; "" for none
    const char *runningAfterPackage = ""; // what the package tool leaves running
    // A non-zero status makes the install fail, unless it is one of the Windows restart codes the
    // cases treat as a finished install.
    int packageStatus = 0;                // the package tool's exit status
    bool serviceRefusesStart = false;     // Windows: the service manager refuses to start it
    // Expected.
    bool result = true;                          // the install worker's result
    Outcome endOutcome = Outcome::NothingToDo;   // what the end of the page does with the worker service
    QStringList expectedActions;                 // in words; "end of page" marks where the page's end begins
    QList<QStringList> expectedCommands;         // as the runner saw them, state queries left out

    // Each setter changes one default and returns the same case, so a row is written as a single
    // chain after restore().
    RestoreCase &noServiceBefore() { serviceInstalled = false; return *this; }
    RestoreCase &autostartBefore(const char *how) { autostart = how; return *this; }
    RestoreCase &runningBefore(const char *what) { wasRunning = what; return *this; }
    RestoreCase &upgrading() { upgrade = true; return *this; }
    RestoreCase &mode(const char *chosen) { workerMode = chosen; return *this; }
    RestoreCase &packageLeavesRunning(const char *what) { runningAfterPackage = what; return *this; }
    RestoreCase &packageExitsWith(int status) { packageStatus = status; return *this; }
    RestoreCase &serviceWillNotStart() { serviceRefusesStart = true; return *this; }
    RestoreCase &installFails() { result = false; return *this; }
    RestoreCase &endOfPage(Outcome outcome) { endOutcome = outcome; return *this; }
    RestoreCase &actions(QStringList words) { expectedActions = std::move(words); return *this; }
    RestoreCase &commands(QList<QStringList> seen) { expectedCommands = std::move(seen); return *this; }
};

// Starts a case with every default in place; the setters then change only what the row names.
RestoreCase restore(const char *label, Os os, const char *component)
{
    RestoreCase c;
    c.label = label;
    c.os = os;
    c.component = component;
    return c;
}

// Prints only the label, so a failed case is named rather than dumped as bytes.
void PrintTo(const RestoreCase &c, std::ostream *os) { *os << c.label; }

// The login name of the effective user from the password database, or empty when there is no
// entry. It is used for LOGNAME and VEXA_INSTALLER_USER, and it is replaced by <user> in the
// compared commands.
QString myAccount()
{
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// One install of one component per RestoreCase, on a simulated Linux, macOS or Windows machine.
// The three members are built in declaration order, so machine exists before windows refers to it,
// and windows exists before the guard puts it in place for the test.
class ServiceRestoration : public InstallCoreTest, public ::testing::WithParamInterface<RestoreCase> {
protected:
    Machine machine;
    NotingWindowsApi windows{machine};
    windowsApi::ScopedWindowsApi windowsGuard{windows};

    // Drops the first five characters of the component name, so "vexa-worker" gives "worker". That
    // word names the init script, the launchd label's last part and, with a prefix, the Windows
    // service.
    QString serviceWord() const { return QString::fromUtf8(GetParam().component).mid(5); }
    // Only the worker has a desktop mode; the startup shortcut and agent checks apply to it alone.
    bool isWorker() const { return serviceWord() == QLatin1String("worker"); }

    // The running processes as ps -ef would list them, from the system's install folder.
    CommandResult processes()
    {
        // The listing follows the machine's current state. "service" runs as root, while "desktop"
        // runs as a user with --desktop, so the core can tell the two apart. Anything else shows
        // only init.
        const QString state = machine.state();
        const QString program = (GetParam().os == Os::MacOS ? QStringLiteral("/Applications/zmt/vexa/sbin/")
                                                            : QStringLiteral("/usr/local/zmt/vexa/sbin/"))
            + serviceWord();
        if (state == QLatin1String("service"))
            return {0, "root 42 1 0 10:00 ? 00:00:01 " + program + "\n", {}};
        if (state == QLatin1String("desktop"))
            return {0, "ann 43 1 0 10:00 ? 00:00:01 " + program + " --desktop\n", {}};
        return {0, "root 1 0 0 09:00 ? 00:00:01 /sbin/init\n", {}};
    }

    // Creates the parent folders and writes the bytes. A file that cannot be opened is silently
    // not written.
    static void lay(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    // Sets up Debian 12: the init script when the service is installed, and an rc2.d start link
    // when it started automatically. Both status queries say the package is installed at 7.5-1.
    void onLinux()
    {
        const RestoreCase &c = GetParam();
        const QString name = serviceWord();
        distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
        const QString initScript = osPaths::resolve(QStringLiteral("/etc/init.d/") + name);
        if (c.serviceInstalled)
            lay(initScript, "#!/bin/sh\n");
        if (QLatin1String(c.autostart) == QLatin1String("service"))
            writeAt(QStringLiteral("/etc/rc2.d/S01") + name, "#!/bin/sh\n");
        const QString package = QString::fromUtf8(c.component);
        runner.answer(QStringList{"dpkg-query", "-W", "-f=${Status}", package},
                      CommandResult{0, "install ok installed", {}});
        runner.answer(QStringList{"/usr/bin/dpkg-query", "-W", kDpkgState, package},
                      CommandResult{0, "install ok installed 7.5-1\n", {}});
        // Every other command comes here. The first match in the chain decides, and a command that
        // matches none gets no result from this answer.
        runner.answer([this, c, initScript](const CommandRequest &request) -> std::optional<CommandResult> {
            const QString text = request.command.display();
            const QString name = serviceWord();
            if (text == QLatin1String("ps -ef"))
                return processes();
            if (text.startsWith(QLatin1String("/usr/bin/dpkg -i"))) {
                // The package always lays the init script down, so a case with no service before
                // still has one afterwards.
                lay(initScript, "#!/bin/sh\n");
                // What runs after the package is the case's runningAfterPackage, whatever ran
                // before, so the core must restore the earlier state itself.
                machine.act(QStringLiteral("package"), QString::fromUtf8(c.runningAfterPackage));
                return CommandResult{c.packageStatus, "unpacking", {}};
            }
            // update-rc.d ending in enable counts as autostart on; any other update-rc.d call for
            // this service counts as autostart off.
            if (text.contains(QLatin1String("update-rc.d ") + name))
                machine.note(text.endsWith(QLatin1String("enable")) ? QStringLiteral("autostart service")
                                                                     : QStringLiteral("autostart off"));
            else if (text.contains(QLatin1String("init.d/") + name + QLatin1String(" stop")))
                machine.act(QStringLiteral("stop service"), QString());
            else if (text.contains(QLatin1String("init.d/") + name + QLatin1String(" start")))
                machine.act(QStringLiteral("start service"), QStringLiteral("service"));
            else if (text.contains(QLatin1String("sbin/worker --desktop")))
                machine.act(QStringLiteral("start desktop"), QStringLiteral("desktop"));
            else if (text.contains(QLatin1String("killall")))
                machine.act(QStringLiteral("stop desktop"), QString());
            else
                return std::nullopt;
            // Every recognised service command succeeds; only the package command can fail.
            return CommandResult{0, {}, {}};
        });
    }

    // A minimal launchd property list whose RunAtLoad stands for the autostart; the macOS checks
    // read it back with plistFile::read.
    static QByteArray plist(const QString &label, bool runAtLoad)
    {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<plist version=\"1.0\"><dict><key>Label</key><string>%1</string>"
                              "<key>RunAtLoad</key><%2/></dict></plist>\n")
            .arg(label, runAtLoad ? QStringLiteral("true") : QStringLiteral("false"))
            .toUtf8();
    }

    // Sets up macOS. The daemon's RunAtLoad is true only when the service started automatically.
    // The desktop worker's agent goes to the home of the account named in VEXA_INSTALLER_USER and
    // is laid only for a desktop autostart.
    void onMac()
    {
        const RestoreCase &c = GetParam();
        const QString label = QStringLiteral("com.zemtrow.") + serviceWord();
        const QString daemon =
            osPaths::resolve(QStringLiteral("/Library/LaunchDaemons/") + label + QStringLiteral(".plist"));
        if (c.serviceInstalled)
            lay(daemon, plist(label, QLatin1String(c.autostart) == QLatin1String("service")));
        // The desktop worker's agent belongs to the user the installer works for.
        env.set("VEXA_INSTALLER_USER", myAccount());
        if (QLatin1String(c.autostart) == QLatin1String("desktop")) {
            lay(serviceUtils::seams().userHome(myAccount())
                    + QStringLiteral("/Library/LaunchAgents/com.zemtrow.DesktopWorker.plist"),
                plist(QStringLiteral("com.zemtrow.DesktopWorker"), true));
        }
        const QString package = QString::fromUtf8(c.component);
        runner.answer([this, c, label, daemon,
                       package](const CommandRequest &request) -> std::optional<CommandResult> {
            const QString text = request.command.display();
            if (text == QLatin1String("ps -ef"))
                return processes();
            // Receipt queries succeed until a pkgutil --forget marks the package removed, so an
            // upgrade's removal is seen by the later checks.
            if (text.startsWith(QLatin1String("pkgutil --pkg-info"))) {
                if (machine.packageRemoved())
                    return CommandResult{1, {}, "No receipt for 'com.zemtrow." + package + "' found at '/'."};
                return CommandResult{0, "package-id: " + package + "\nversion: 7.5-1\n", {}};
            }
            if (text.contains(QLatin1String("pkgutil --forget"))) {
                machine.remove(QStringLiteral("remove package"));
                return CommandResult{0, "Forgot package", {}};
            }
            // The installer command clears the removed mark and lays the daemon again when the
            // removal took it, with RunAtLoad true. Then the case decides what runs and the exit
            // status.
            if (text.contains(QLatin1String("/usr/sbin/installer "))) {
                machine.install();
                if (!QFileInfo::exists(daemon))
                    lay(daemon, plist(label, true));
                machine.act(QStringLiteral("package"), QString::fromUtf8(c.runningAfterPackage));
                return CommandResult{c.packageStatus, "installer: done", {}};
            }
            // A write to a property list is bracketed by chmod a+w and chmod a-w. Only the a-w is
            // noted, so each write shows up as one "autostart written".
            if (text.contains(QLatin1String("chmod a-w")))
                machine.note(QStringLiteral("autostart written"));
            else if (text.contains(QLatin1String("launchctl start ") + label))
                machine.act(QStringLiteral("start service"), QStringLiteral("service"));
            else if (text.contains(QLatin1String("launchctl stop ") + label))
                machine.act(QStringLiteral("stop service"), QString());
            else if (text.contains(QLatin1String("launchctl start com.zemtrow.DesktopWorker")))
                machine.act(QStringLiteral("start desktop"), QStringLiteral("desktop"));
            else if (text.contains(QLatin1String("launchctl stop com.zemtrow.DesktopWorker")))
                machine.act(QStringLiteral("stop desktop"), QString());
            else if (!text.contains(QLatin1String("chmod a+w")) && !text.contains(QLatin1String("launchctl")))
                return std::nullopt;
            return CommandResult{0, {}, {}};
        });
    }

    // Sets up Windows. The profile, user name and ProgramData folder place the startup shortcuts,
    // and the service is registered Running or Stopped with an Auto or Manual start. One installed
    // product, {0001}, is given for the core to find by its package name.
    void onWindows()
    {
        const RestoreCase &c = GetParam();
        const QString name = QStringLiteral("vexa") + serviceWord();
        env.set("USERPROFILE", QStringLiteral("C:\\Users\\ann"));
        env.set("USERNAME", QStringLiteral("ann"));
        env.set("PROGRAMDATA", QStringLiteral("C:\\ProgramData"));
        const QString autostart = QString::fromUtf8(c.autostart);
        if (c.serviceInstalled) {
            windows.services << windowsApi::Service{name,
                                                    QLatin1String(c.wasRunning) == QLatin1String("service")
                                                        ? QStringLiteral("Running") : QStringLiteral("Stopped"),
                                                    autostart == QLatin1String("service") ? QStringLiteral("Auto")
                                                                                         : QStringLiteral("Manual")};
        }
        if (autostart == QLatin1String("desktop"))
            lay(osPaths::resolve(kUserTrayShortcut), "link");
        if (autostart == QLatin1String("desktop-all"))
            lay(osPaths::resolve(kAllUsersTrayShortcut), "link");
        if (QLatin1String(c.wasRunning) == QLatin1String("desktop"))
            windows.processes << kDesktopWorker << kWorkerTray;
        if (c.serviceRefusesStart)
            windows.serviceStartCode = -1;
        const windowsApi::StandInWindowsApi::Product product{
            QStringLiteral("{0001}"),
            {{QStringLiteral("PackageName"), QString::fromUtf8(c.component) + QStringLiteral(".msi")},
             {QStringLiteral("VersionString"), QStringLiteral("7.5-1")}}};
        windows.products << product;
        runner.answer([this, c, name, product](const CommandRequest &request) -> std::optional<CommandResult> {
            const QString text = request.command.display();
            const QString after = QString::fromUtf8(c.runningAfterPackage);
            // The exact removal command the core issues for an upgrade. It empties the products
            // and services, so the following install registers the service afresh.
            if (text == QLatin1String("msiexec /quiet /x {0001} /norestart")) {
                // The removal takes the product and its service away.
                windows.products.clear();
                windows.services.clear();
                machine.note(QStringLiteral("remove package"));
                return CommandResult{0, "msi removed", {}};
            }
            // An msiexec request marked alternate does not match here and falls through to no
            // result.
            if (text.startsWith(QLatin1String("msiexec")) && !request.alternate) {
                if (windows.products.isEmpty())
                    windows.products << product;
                // The package registers its service and leaves it, and the desktop worker, as the
                // case says.
                bool registered = false;
                // An existing service keeps its start mode; only its state follows
                // runningAfterPackage. A newly registered one starts as Auto.
                for (windowsApi::Service &service : windows.services) {
                    if (service.name == name) {
                        registered = true;
                        service.state = after == QLatin1String("service") ? QStringLiteral("Running")
                                                                          : QStringLiteral("Stopped");
                    }
                }
                if (!registered)
                    windows.services << windowsApi::Service{
                        name, after == QLatin1String("service") ? QStringLiteral("Running") : QStringLiteral("Stopped"),
                        QStringLiteral("Auto")};
                // The desktop worker's processes survive the package only when the case says it
                // leaves the desktop running.
                if (after != QLatin1String("desktop"))
                    windows.processes.clear();
                machine.note(QStringLiteral("package"));
                return CommandResult{c.packageStatus, "msi done", {}};
            }
            // sc config ending in auto counts as autostart service, and any other start type
            // (demand in the cases) as autostart off.
            if (text.startsWith(QLatin1String("sc config ") + name)) {
                machine.note(text.endsWith(QLatin1String("auto")) ? QStringLiteral("autostart service")
                                                                  : QStringLiteral("autostart off"));
            } else if (text.endsWith(QLatin1String("workertray.exe")) && request.nowait) {
                windows.processes << kDesktopWorker << kWorkerTray;
                machine.note(QStringLiteral("start desktop"));
            } else {
                return std::nullopt;
            }
            return CommandResult{0, {}, {}};
        });
    }

    // The commands that changed the machine, without the state queries, as the system would see
    // them (the test root cut from paths, temporary folders as <temp>, the installing user as
    // <user>).
    QList<QStringList> actingCommands() const
    {
        // Keeps only the commands that change the machine. Every word is normalised: the test root
        // is cut from paths, a random temporary folder becomes <temp>, and a word that is exactly
        // the account name becomes <user>. For example, a package path under /tmp/vexamsi_ab12
        // ends up as <temp>/ followed by the package file name.
        QList<QStringList> acting;
        for (QStringList command : runner.commands()) {
            const QString text = command.join(QLatin1Char(' '));
            if (text == QLatin1String("ps -ef") || text.contains(QLatin1String("dpkg-query"))
                || text.startsWith(QLatin1String("pkgutil")))
                continue;
            // The package tools' temporary folders have random names.
            static const QRegularExpression temporary(
                QStringLiteral("/tmp/(vexamsi_|vexa_dmg_|vexa-\\w+-files_)\\w+"));
            for (QString &word : command)
                word = word == myAccount()
                           ? QStringLiteral("<user>")
                           : word.replace(rootPath(), QString()).replace(temporary, QStringLiteral("<temp>"));
            acting << command;
        }
        return acting;
    }
};

TEST_P(ServiceRestoration, PutsTheServiceBackAfterTheInstall)
{
    const RestoreCase &c = GetParam();
    // The platform override and LOGNAME come first; the per-system setup below reads the
    // environment the core will see.
    onPlatform(c.os);
    env.set("LOGNAME", myAccount());
    // Set directly rather than through act, so the state before the install is not noted as an
    // action.
    machine.running = QString::fromUtf8(c.wasRunning);
    switch (c.os) {
    case Os::Linux: onLinux(); break;
    case Os::MacOS: onMac(); break;
    case Os::Windows: onWindows(); break;
    // FAIL() returns from the test at once; no case uses Os::Other.
    case Os::Other: FAIL();
    }
    // The desktop worker's files are in order, so a desktop mode can be set.
    farmApi = serviceUtils::WorkerFileSettings{};

    RecordingInstallStage stage;
    // Group "w" with only this component to install, so the core has nothing else to queue.
    select(stage, QStringLiteral("w"), {QString::fromUtf8(c.component)}, {}, QStringLiteral("7.5-1"), osKey(c.os));
    moduleUtils::Component component;
    // Picks this case's component out of the manifest by name; an unknown name would leave a
    // default Component and no package file to find.
    for (const moduleUtils::Component &candidate : stage.manifest()->componentRecords(osKey(c.os))) {
        if (candidate.name == QLatin1String(c.component))
            component = candidate;
    }
    QDir().mkpath(stage.local_storage_directory());
    // The file name comes from the URL, as the install worker expects. Its contents are never read
    // by the simulated package tools.
    QFile package(stage.local_storage_directory() + QLatin1Char('/') + QFileInfo(component.url).fileName());
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.write("package bytes");
    package.close();

    // An upgrade queues the removal first; the service states are recorded before either runs.
    InstallWorker *removal = c.upgrade ? stage.createInstallThread(component, QStringLiteral("uninstall")) : nullptr;
    InstallWorker *installer =
        stage.createInstallThread(component, QStringLiteral("install"), QString::fromUtf8(c.workerMode));
    // The states are taken when the install is queued, before either worker runs, so an upgrade's
    // removal cannot change what is restored afterwards.
    const ServiceStates &recorded = installer->serviceStates().states;
    EXPECT_EQ(recorded.installed, c.serviceInstalled);
    EXPECT_EQ(recorded.running, QString::fromUtf8(c.wasRunning));
    EXPECT_EQ(recorded.autostart, QString::fromUtf8(c.autostart));

    if (removal) {
        removal->start();
        // Waits both for the thread to finish and for its report to reach the main thread; either
        // alone could leave uninstalls empty.
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] { return removal->isFinished() && stage.uninstalls.size() == 1; }, 20000));
        EXPECT_EQ(stage.uninstalls, QStringList{QStringLiteral("component_") + component.name + QStringLiteral(" ok")});
        EXPECT_EQ(stage.updates, QStringList{QStringLiteral("0 Uninstalling... component_") + component.name});
        // Cleared so the install's updates are counted from zero below.
        stage.updates.clear();
    }
    installer->start();
    // Two updates make an install: one at 50 percent while it runs and one at 100 with the version
    // read afterwards.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return installer->isFinished() && stage.updates.size() == 2; }, 20000));

    // The error state, not the last update, says whether the install succeeded; the 100-percent
    // line appears even when it failed.
    EXPECT_EQ(installer->error() == WorkerThread::Error::None, c.result);
    EXPECT_EQ(stage.updates.first(), QStringLiteral("50 Installing... component_") + component.name);
    EXPECT_EQ(stage.updates.last(), QStringLiteral("100 7.5-1 component_") + component.name)
        << "the version installed, also after a restart the installer began";

    // A marker in the action list: every action after it belongs to putWorkerServiceInChosenMode.
    machine.note(QStringLiteral("end of page"));
    EXPECT_EQ(stage.putWorkerServiceInChosenMode(), c.endOutcome);
    EXPECT_EQ(machine.done(), c.expectedActions);

    // The desktop worker's own autostart follows the mode the end of the page set.
    if (isWorker() && c.endOutcome == Outcome::Set) {
        // Any mode other than "service" counts as desktop, including no mode at all, which keeps a
        // desktop worker desktop.
        const bool desktop = QLatin1String(c.workerMode) != QLatin1String("service");
        if (c.os == Os::Windows) {
            EXPECT_EQ(QFileInfo::exists(osPaths::resolve(kUserTrayShortcut)), desktop);
            // The all-users shortcut is expected gone after any Set, so only the installing user's
            // shortcut can start the tray.
            EXPECT_FALSE(QFileInfo::exists(osPaths::resolve(kAllUsersTrayShortcut)));
        } else if (c.os == Os::MacOS) {
            const std::optional<QVariantMap> agent = plistFile::read(
                serviceUtils::seams().userHome(myAccount())
                + QStringLiteral("/Library/LaunchAgents/com.zemtrow.DesktopWorker.plist"));
            ASSERT_TRUE(agent.has_value());
            // RunAtLoad on the user's agent is the desktop worker's autostart: true for desktop,
            // false for service.
            EXPECT_EQ(agent->value(QStringLiteral("RunAtLoad")).toBool(), desktop);
        }
    }
    // Compared last, after the end of the page, so its commands are included.
    EXPECT_EQ(actingCommands(), c.expectedCommands);
}

// Each row reads as the machine before, the choice, and the expected actions and commands. Linux
// records nothing after "end of page" when a worker is switched, while macOS and Windows write the
// worker's autostart again there. A failed package touches no service; for a worker with a mode,
// the end then reports InstallNotDone. Windows restart codes 1641 and 3010 count as a finished
// install and still restore the service.
INSTANTIATE_TEST_SUITE_P(
    Systems, ServiceRestoration,
    ::testing::Values(
        // Linux: init scripts, update-rc.d and the desktop worker started in the background.
        restore("linuxWorkerSwitchedToDesktop", Os::Linux, "vexa-worker")
            .mode("desktop").autostartBefore("service").runningBefore("service").packageLeavesRunning("service")
            .endOfPage(Outcome::Set)
            .actions({"package", "stop service", "start desktop", "end of page"})
            .commands({
                {"/usr/bin/dpkg", "-i", "/Debian-12-amd64/vexa-worker_7.5-1.deb"},
                {"/etc/init.d/worker stop"},
                {"/usr/local/zmt/vexa/sbin/worker", "--desktop"}}),
        restore("linuxWorkerSwitchedToService", Os::Linux, "vexa-worker")
            .mode("service").runningBefore("desktop").packageLeavesRunning("desktop").endOfPage(Outcome::Set)
            .actions({"package", "autostart service", "stop desktop", "start service", "end of page",
                      "autostart service"})
            .commands({
                {"/usr/bin/dpkg", "-i", "/Debian-12-amd64/vexa-worker_7.5-1.deb"},
                {"/usr/sbin/update-rc.d worker enable"},
                {"killall", "-ABRT", "worker"},
                {"/etc/init.d/worker start"},
                {"/usr/sbin/update-rc.d worker enable"}}),
        restore("linuxSupervisorLeftRunningAsBefore", Os::Linux, "vexa-supervisor")
            .autostartBefore("service").runningBefore("service").packageLeavesRunning("service")
            .actions({"package", "autostart service", "end of page"})
            .commands({
                {"/usr/bin/dpkg", "-i", "/Debian-12-amd64/vexa-supervisor_7.5-1.deb"},
                {"/usr/sbin/update-rc.d supervisor enable"}}),
        restore("linuxStoppedSupervisorIsStoppedAgain", Os::Linux, "vexa-supervisor")
            .packageLeavesRunning("service")
            .actions({"package", "autostart off", "stop service", "end of page"})
            .commands({
                {"/usr/bin/dpkg", "-i", "/Debian-12-amd64/vexa-supervisor_7.5-1.deb"},
                {"/usr/sbin/update-rc.d supervisor disable"},
                {"/etc/init.d/supervisor stop"}}),
        restore("linuxServiceNotInstalledKeepsDefaults", Os::Linux, "vexa-supervisor")
            .noServiceBefore().packageLeavesRunning("service")
            .actions({"package", "end of page"})
            .commands({
                {"/usr/bin/dpkg", "-i", "/Debian-12-amd64/vexa-supervisor_7.5-1.deb"}}),
        restore("linuxFailedPackageTouchesNoService", Os::Linux, "vexa-supervisor")
            .autostartBefore("service").runningBefore("service").packageExitsWith(1).installFails()
            .actions({"package", "end of page"})
            .commands({
                {"/usr/bin/dpkg", "-i", "/Debian-12-amd64/vexa-supervisor_7.5-1.deb"}}),
        // macOS: launchd daemons, their property lists and launchctl; the desktop worker is the
        // user's launchd agent.
        restore("macSupervisorStartedToMatch", Os::MacOS, "vexa-supervisor")
            .autostartBefore("service").runningBefore("service")
            .actions({"package", "autostart written", "start service", "end of page"})
            .commands({
                {"/usr/sbin/installer -verboseR -dumplog -pkg /MACOS-13-universal/vexa-supervisor_7.5-1.pkg -target /"},
                {"/usr/bin/hdiutil", "detach", "<temp>"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.supervisor.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.supervisor.plist"},
                {"/bin/launchctl start com.zemtrow.supervisor"}}),
        restore("macServiceNotInstalledKeepsDefaults", Os::MacOS, "vexa-supervisor")
            .noServiceBefore()
            .actions({"package", "end of page"})
            .commands({
                {"/usr/sbin/installer -verboseR -dumplog -pkg /MACOS-13-universal/vexa-supervisor_7.5-1.pkg -target /"},
                {"/usr/bin/hdiutil", "detach", "<temp>"}}),
        restore("macWorkerSwitchedToDesktop", Os::MacOS, "vexa-worker")
            .mode("desktop").autostartBefore("service").runningBefore("service").packageLeavesRunning("service")
            .endOfPage(Outcome::Set)
            .actions({"package", "autostart written", "stop service", "start desktop", "end of page",
                      "autostart written"})
            .commands({
                {"/usr/sbin/installer -verboseR -dumplog -pkg /MACOS-13-universal/vexa-worker_7.5-1.pkg -target /"},
                {"/usr/bin/hdiutil", "detach", "<temp>"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"launchctl stop com.zemtrow.worker;"},
                {"su", "<user>", "-c", "/bin/launchctl list com.zemtrow.DesktopWorker > /dev/null"},
                {"su", "<user>", "-c", "/bin/launchctl start com.zemtrow.DesktopWorker"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"}}),
        restore("macWorkerSwitchedToService", Os::MacOS, "vexa-worker")
            .mode("service").autostartBefore("desktop").runningBefore("desktop").packageLeavesRunning("desktop")
            .endOfPage(Outcome::Set)
            .actions({"package", "autostart written", "stop desktop", "start service", "end of page",
                      "autostart written"})
            .commands({
                {"/usr/sbin/installer -verboseR -dumplog -pkg /MACOS-13-universal/vexa-worker_7.5-1.pkg -target /"},
                {"/usr/bin/hdiutil", "detach", "<temp>"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"launchctl stop com.zemtrow.DesktopWorker;"},
                {"/bin/launchctl start com.zemtrow.worker"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"}}),
        restore("macDesktopWorkerRestartedWithoutAMode", Os::MacOS, "vexa-worker")
            .autostartBefore("desktop").runningBefore("desktop").endOfPage(Outcome::Set)
            .actions({"package", "autostart written", "start desktop", "end of page", "autostart written"})
            .commands({
                {"/usr/sbin/installer -verboseR -dumplog -pkg /MACOS-13-universal/vexa-worker_7.5-1.pkg -target /"},
                {"/usr/bin/hdiutil", "detach", "<temp>"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"su", "<user>", "-c", "/bin/launchctl list com.zemtrow.DesktopWorker > /dev/null"},
                {"su", "<user>", "-c", "/bin/launchctl start com.zemtrow.DesktopWorker"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"}}),
        restore("macNewWorkerTakesTheChosenMode", Os::MacOS, "vexa-worker")
            .mode("service").noServiceBefore().packageLeavesRunning("service").endOfPage(Outcome::Set)
            .actions({"package", "autostart written", "end of page", "autostart written"})
            .commands({
                {"/usr/sbin/installer -verboseR -dumplog -pkg /MACOS-13-universal/vexa-worker_7.5-1.pkg -target /"},
                {"/usr/bin/hdiutil", "detach", "<temp>"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"}}),
        restore("macUpgradeOfAServiceWorker", Os::MacOS, "vexa-worker")
            .mode("service").autostartBefore("service").runningBefore("service").upgrading()
            .endOfPage(Outcome::Set)
            .actions({"stop service", "autostart written", "remove package", "package", "autostart written",
                      "start service", "end of page", "autostart written"})
            .commands({
                {"launchctl stop com.zemtrow.worker;"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"sh <temp>/list"},
                {"/usr/bin/osascript", "-e",
                 "set x to do shell script \"pkgutil --forget com.zemtrow.vexa-worker\" with administrator privileges"},
                {"/usr/sbin/installer -verboseR -dumplog -pkg /MACOS-13-universal/vexa-worker_7.5-1.pkg -target /"},
                {"/usr/bin/hdiutil", "detach", "<temp>"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"/bin/launchctl start com.zemtrow.worker"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"}}),
        restore("macUpgradeOfADesktopWorker", Os::MacOS, "vexa-worker")
            .mode("desktop").autostartBefore("desktop").runningBefore("desktop").upgrading()
            .endOfPage(Outcome::Set)
            .actions({"stop desktop", "autostart written", "remove package", "package", "autostart written",
                      "start desktop", "end of page", "autostart written"})
            .commands({
                {"launchctl stop com.zemtrow.DesktopWorker;"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"sh <temp>/list"},
                {"/usr/bin/osascript", "-e",
                 "set x to do shell script \"pkgutil --forget com.zemtrow.vexa-worker\" with administrator privileges"},
                {"/usr/sbin/installer -verboseR -dumplog -pkg /MACOS-13-universal/vexa-worker_7.5-1.pkg -target /"},
                {"/usr/bin/hdiutil", "detach", "<temp>"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"su", "<user>", "-c", "/bin/launchctl list com.zemtrow.DesktopWorker > /dev/null"},
                {"su", "<user>", "-c", "/bin/launchctl start com.zemtrow.DesktopWorker"},
                {"chmod a+w /Library/LaunchDaemons/com.zemtrow.worker.plist"},
                {"chmod a-w /Library/LaunchDaemons/com.zemtrow.worker.plist"}}),
        restore("macFailedWorkerPackageTouchesNoService", Os::MacOS, "vexa-worker")
            .mode("desktop").autostartBefore("service").runningBefore("service").packageLeavesRunning("service")
            .packageExitsWith(1).installFails().endOfPage(Outcome::InstallNotDone)
            .actions({"package", "package", "end of page"})
            .commands({
                {"/usr/sbin/installer -verboseR -dumplog -pkg /MACOS-13-universal/vexa-worker_7.5-1.pkg -target /"},
                {"/usr/bin/osascript", "-e",
                 "set x to do shell script \"/usr/sbin/installer -verboseR -dumplog -pkg "
                 "/MACOS-13-universal/vexa-worker_7.5-1.pkg -target /\" with administrator privileges"},
                {"/usr/bin/hdiutil", "detach", "<temp>"}}),
        // Windows: services through the system API, start modes through sc, the desktop worker
        // through its tray program and startup shortcuts.
        restore("windowsSupervisorStartedToMatch", Os::Windows, "vexa-supervisor")
            .autostartBefore("service").runningBefore("service")
            .actions({"package", "autostart service", "start service", "end of page"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-supervisor_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexasupervisor", "start=", "auto"}}),
        // A restart the installer began (1641) or needs (3010) is an install done.
        restore("windowsRestartBegunRestoresAndSucceeds", Os::Windows, "vexa-supervisor")
            .autostartBefore("service").runningBefore("service")
            .packageExitsWith(InstallWorker::kRestartInitiated)
            .actions({"package", "autostart service", "start service", "end of page"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-supervisor_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexasupervisor", "start=", "auto"}}),
        restore("windowsRestartNeededRestoresAndSucceeds", Os::Windows, "vexa-supervisor")
            .autostartBefore("service").runningBefore("service")
            .packageExitsWith(3010)
            .actions({"package", "autostart service", "start service", "end of page"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-supervisor_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexasupervisor", "start=", "auto"}}),
        restore("windowsStoppedServiceIsStoppedAgain", Os::Windows, "vexa-supervisor")
            .packageLeavesRunning("service")
            .actions({"package", "autostart off", "stop service", "end of page"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-supervisor_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexasupervisor", "start=", "demand"}}),
        restore("windowsServiceNotInstalledKeepsDefaults", Os::Windows, "vexa-supervisor")
            .noServiceBefore()
            .actions({"package", "end of page"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-supervisor_7.5-1.msi", "/norestart"}}),
        restore("windowsWorkerSwitchedToDesktop", Os::Windows, "vexa-worker")
            .mode("desktop").autostartBefore("service").runningBefore("service").packageLeavesRunning("service")
            .endOfPage(Outcome::Set)
            .actions({"package", "autostart off", "stop service", "start desktop", "end of page", "autostart off"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-worker_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexaworker", "start=", "demand"},
                {"C:\\Program Files\\zmt\\vexa\\sbin\\workertray.exe"},
                {"sc", "config", "vexaworker", "start=", "demand"}}),
        restore("windowsWorkerSwitchedToService", Os::Windows, "vexa-worker")
            .mode("service").autostartBefore("desktop").runningBefore("desktop").packageLeavesRunning("desktop")
            .endOfPage(Outcome::Set)
            .actions({"package", "autostart service", "end worker.exe", "end workertray.exe", "start service",
                      "end of page", "autostart service"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-worker_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexaworker", "start=", "auto"},
                {"sc", "config", "vexaworker", "start=", "auto"}}),
        restore("windowsDesktopForAllRestartedWithoutAMode", Os::Windows, "vexa-worker")
            .autostartBefore("desktop-all").runningBefore("desktop").endOfPage(Outcome::Set)
            .actions({"package", "autostart off", "start desktop", "end of page", "autostart off"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-worker_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexaworker", "start=", "demand"},
                {"C:\\Program Files\\zmt\\vexa\\sbin\\workertray.exe"},
                {"sc", "config", "vexaworker", "start=", "demand"}}),
        restore("windowsWorkerRestartBegunSwitchesAndSucceeds", Os::Windows, "vexa-worker")
            .mode("service").autostartBefore("desktop").runningBefore("desktop").packageLeavesRunning("desktop")
            .packageExitsWith(InstallWorker::kRestartInitiated).endOfPage(Outcome::Set)
            .actions({"package", "autostart service", "end worker.exe", "end workertray.exe", "start service",
                      "end of page", "autostart service"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-worker_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexaworker", "start=", "auto"},
                {"sc", "config", "vexaworker", "start=", "auto"}}),
        restore("windowsNewWorkerTakesTheChosenMode", Os::Windows, "vexa-worker")
            .mode("desktop").noServiceBefore().packageLeavesRunning("service").endOfPage(Outcome::Set)
            .actions({"package", "autostart off", "stop service", "start desktop", "end of page", "autostart off"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-worker_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexaworker", "start=", "demand"},
                {"C:\\Program Files\\zmt\\vexa\\sbin\\workertray.exe"},
                {"sc", "config", "vexaworker", "start=", "demand"}}),
        restore("windowsWorkerThatWillNotStartIsReported", Os::Windows, "vexa-worker")
            .mode("service").serviceWillNotStart().endOfPage(Outcome::StartFailed)
            .actions({"package", "autostart service", "start service", "end of page", "autostart service",
                      "start service"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-worker_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexaworker", "start=", "auto"},
                {"sc", "config", "vexaworker", "start=", "auto"}}),
        restore("windowsUpgradeOfAServiceWorker", Os::Windows, "vexa-worker")
            .mode("service").autostartBefore("service").runningBefore("service").upgrading()
            .endOfPage(Outcome::Set)
            .actions({"stop service", "autostart off", "remove package", "package", "autostart service",
                      "start service", "end of page", "autostart service"})
            .commands({
                {"sc", "config", "vexaworker", "start=", "demand"},
                {"msiexec", "/quiet", "/x", "{0001}", "/norestart"},
                {"msiexec", "/passive", "/i", "<temp>/vexa-worker_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexaworker", "start=", "auto"},
                {"sc", "config", "vexaworker", "start=", "auto"}}),
        restore("windowsUpgradeOfADesktopWorker", Os::Windows, "vexa-worker")
            .mode("desktop").autostartBefore("desktop").runningBefore("desktop").upgrading()
            .endOfPage(Outcome::Set)
            .actions({"end worker.exe", "end workertray.exe", "autostart off", "remove package", "package",
                      "autostart off", "start desktop", "end of page", "autostart off"})
            .commands({
                {"sc", "config", "vexaworker", "start=", "demand"},
                {"msiexec", "/quiet", "/x", "{0001}", "/norestart"},
                {"msiexec", "/passive", "/i", "<temp>/vexa-worker_7.5-1.msi", "/norestart"},
                {"sc", "config", "vexaworker", "start=", "demand"},
                {"C:\\Program Files\\zmt\\vexa\\sbin\\workertray.exe"},
                {"sc", "config", "vexaworker", "start=", "demand"}}),
        restore("windowsFailedWorkerPackageTouchesNoService", Os::Windows, "vexa-worker")
            .mode("service").autostartBefore("desktop").runningBefore("desktop").packageLeavesRunning("desktop")
            .packageExitsWith(1603).installFails().endOfPage(Outcome::InstallNotDone)
            .actions({"package", "end of page"})
            .commands({
                {"msiexec", "/passive", "/i", "<temp>/vexa-worker_7.5-1.msi", "/norestart"},
                {"msiexec", "/passive", "/i", "<temp>/vexa-worker_7.5-1.msi", "/norestart"}})),
    [](const auto &info) { return std::string(info.param.label); });

// --- The end of the actions

TEST_F(InstallCoreTest, TheSupervisorPostInstallRunsOnWindowsOnly)
{
    // Cases pair a system and a manifest version with whether the post-install script runs: only
    // Windows at 7.5-1 does, and Windows at 6.9-2 does not.
    const struct {
        Os os;
        const char *version;
        bool runs;
    } cases[] = {{Os::Windows, "7.5-1", true}, {Os::Windows, "6.9-2", false}, {Os::Linux, "7.5-1", false},
                 {Os::MacOS, "7.5-1", false}};
    // Set so the test can show that the script's environment leaves PYTHONPATH out.
    env.set("PYTHONPATH", QStringLiteral("/opt/py"));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " on " + std::to_string(int(c.os)));
        // Each case overrides the platform for its own iteration only.
        platform::ScopedOverride os(c.os);
        // Drops the previous case's commands before the stage is built.
        runner.clear();
        RecordingInstallStage stage;
        select(stage, QStringLiteral("s"), {supervisor}, {}, QLatin1String(c.version), osKey(c.os));
        // Queuing the supervisor's install, at(1) in manifest order, lets runSupervisorPostInstall
        // find it.
        stage.createInstallThread(stage.manifest()->componentRecords(osKey(c.os)).at(1), QStringLiteral("install"));
        // Drops whatever queuing ran, so the single request counted below is the post-install's.
        runner.clear();

        stage.runSupervisorPostInstall();

        const QList<CommandRequest> requests = runner.requests();
        // Exactly one request on Windows at 7.5-1, and none otherwise; the message lists what did
        // run.
        ASSERT_EQ(requests.size(), c.runs ? 1 : 0) << runner.texts().join(QLatin1Char('\n')).toStdString();
        if (!c.runs)
            continue;
        EXPECT_EQ(runner.commands().first(),
                  QStringList{QStringLiteral("C:\\Program Files\\zmt\\vexa\\utils\\supe_postinstall.bat")});
        // The script gets an explicit environment, and PYTHONPATH, set above, is not in it.
        ASSERT_TRUE(requests.first().env.has_value());
        EXPECT_FALSE(requests.first().env->contains(QStringLiteral("PYTHONPATH")));
    }
}

TEST_F(InstallCoreTest, AWorkerInstallThatNeverRanLeavesTheServiceAlone)
{
    // The worker's install was the last action queued, but a failed uninstall before it dropped it.
    onPlatform(Os::Windows);
    // A stopped worker service with a manual start, so any attempt to put it in service mode would
    // show up as a command or a service call.
    api.services << windowsApi::Service{QStringLiteral("vexaworker"), QStringLiteral("Stopped"),
                                        QStringLiteral("Manual")};
    RecordingInstallStage stage;
    select(stage, QStringLiteral("w"), {worker}, {}, QStringLiteral("7.5-1"), osKey(Os::Windows));
    stage.createInstallThread(stage.manifest()->componentRecords(osKey(Os::Windows)).at(2), QStringLiteral("install"),
                              QStringLiteral("service"));
    // Queued last and with a mode, so the worker service is remembered, yet its worker never runs.
    ASSERT_TRUE(stage.worker_service());
    // Both are cleared after queuing, so only the end's calls can appear in them.
    runner.clear();
    api.serviceCalls.clear();

    // A remembered install whose worker never ran is reported as InstallNotDone rather than acted
    // on.
    EXPECT_EQ(stage.putWorkerServiceInChosenMode(), InstallUninstallBase::WorkerModeOutcome::InstallNotDone);

    EXPECT_TRUE(runner.texts().isEmpty()) << runner.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(api.serviceCalls.isEmpty()) << api.serviceCalls.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
