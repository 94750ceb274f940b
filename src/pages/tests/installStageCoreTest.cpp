// The install core the headless stage and the install page share, on a recorded machine: which
// components are uninstalled and installed, what createInstallThread queues and records, and how
// the install worker puts a service back (or into the chosen worker mode) on Linux, macOS and
// Windows.
#include "pages/installUninstallBase.h"

#include "tests/support/eventLoopWait.h"
#include "utils/services/tests/serviceTestSupport.h"

#include <QMutex>
#include <QObject>
#include <stdexcept>

using platform::Os;

namespace {

// installedPackages registers its dpkg-query answers under this exact argument, so it must equal,
// character for character, the one the core sends.
const QString kDpkgState = QStringLiteral("-f=${Status} ${Version}\\n");
// The only OS key in every manifest built here; the storage directory is named after it as well.
const QString kOsKey = QStringLiteral("Debian-12-amd64");

// The stage or page as the core sees it: it records what the workers report.
class RecordingInstallStage : public QObject, public InstallUninstallBase {
public:
    // Waits for each worker before the stage goes away, so no worker still reports to a destroyed
    // object.
    ~RecordingInstallStage() override
    {
        for (const auto &worker : workers_)
            worker->wait();
    }

    QStringList updates;     // "percent status widget"
    QStringList uninstalls;  // "widget result"

protected:
    QObject *receiver() override { return this; }
    void update(int percent, const QString &status, const QString &widget_name, const QString &,
                const QString &) override
    {
        // Example: update(50, "Installing...", "component_vexa-core", ...) records "50
        // Installing... component_vexa-core", the form ServiceRestoration checks.
        updates << QStringLiteral("%1 %2 %3").arg(percent).arg(status, widget_name);
    }
    void uninstallFinished(const QString &widget_name, bool success, const QString &, const QString &) override
    {
        uninstalls << widget_name + (success ? QStringLiteral(" ok") : QStringLiteral(" failed"));
    }
};

// All three components share one version and sit under kOsKey only; for "7.5-1" vexa-core's URL
// ends in "/vexa-core_7.5-1.pkg", the file name the install tests expect below the storage
// directory.
QString manifestText(const QString &version)
{
    QString components;
    for (const char *name : {"vexa-core", "vexa-supervisor", "vexa-worker"}) {
        components += QStringLiteral("{'name': '%1', 'version': '%2', 'url': 'http://dl.test/pkgs/%1_%2.pkg'},\n")
                          .arg(QLatin1String(name), version);
    }
    return QStringLiteral("version = '%1'\nall_components = {'%2': [\n%3]}\n").arg(version, kOsKey, components);
}

// Keeps list order, so the expectations compare order as well as membership.
QStringList names(const QList<moduleUtils::Component> &components)
{
    QStringList list;
    for (const moduleUtils::Component &component : components)
        list << component.name;
    return list;
}

// Adds to the service fixture a way to give a stage its selection and to answer dpkg-query for
// each component.
class InstallCoreTest : public servicetest::ServiceFixture {
protected:
    // The stage's selection: this manifest, group and lists, packages stored below the root.
    void select(RecordingInstallStage &stage, const QString &group, const QStringList &install,
                const QStringList &uninstall, const QString &version = QStringLiteral("7.5-1"))
    {
        StageSelection selection;
        selection.manifest = moduleUtils::parseManifest(manifestText(version), QStringLiteral("farm.vmf"));
        selection.manifest_file_path = rootPath() + QStringLiteral("/farm.vmf");
        selection.selected_manifest_os_key = kOsKey;
        // Packages are looked for below rootPath()/kOsKey, so a test that runs an install writes
        // its package file there first.
        selection.local_storage_directory = rootPath() + QLatin1Char('/') + kOsKey;
        selection.selected_component_group = group;
        selection.install_components = install;
        selection.uninstall_components = uninstall;
        stage.setSelection(selection);
    }

    // dpkg's answer for each component: the installed version, or not installed.
    void installedPackages(const QMap<QString, QString> &installed)
    {
        for (const char *name : {"vexa-core", "vexa-supervisor", "vexa-worker"}) {
            const QString component = QLatin1String(name);
            // A component in the map answers with status 0 and "install ok installed <version>";
            // any other answers with status 1 and dpkg's not-found text, so leaving a name out
            // makes it read as not installed.
            runner.answer(QStringList{"/usr/bin/dpkg-query", "-W", kDpkgState, component},
                          installed.contains(component)
                              ? CommandResult{0, "install ok installed " + installed.value(component) + "\n", {}}
                              : CommandResult{1, {}, "no packages found matching " + component});
        }
    }
};

// --- Which components are uninstalled and installed

struct SelectionCase {
    // Names the generated test and is all that PrintTo prints.
    const char *label;
    const char *group;
    QStringList install;
    QStringList uninstall;
    QMap<QString, QString> installed;  // name -> version dpkg reports
    const char *manifestVersion;
    QStringList expectedUninstalls;    // in the order they are queued
    QStringList expectedInstalls;
};

// Lets gtest print just the label of a failing case in place of the raw struct.
void PrintTo(const SelectionCase &c, std::ostream *os) { *os << c.label; }

class SelectionRules : public InstallCoreTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionRules, GivesTheComponentsToUninstallAndInstall)
{
    const SelectionCase &c = GetParam();
    // Linux with Debian 12 is the setting whose installed versions come from the dpkg-query
    // answers set up below.
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    installedPackages(c.installed);
    RecordingInstallStage stage;
    select(stage, QLatin1String(c.group), c.install, c.uninstall, QLatin1String(c.manifestVersion));

    // The uninstall list is compared in queuing order, so the order the core picks is part of the
    // expectation.
    EXPECT_EQ(names(stage.getUninstallComponents()), c.expectedUninstalls);
    EXPECT_EQ(names(stage.getInstallComponents()), c.expectedInstalls);
}

const QString core = QStringLiteral("vexa-core");
const QString supervisor = QStringLiteral("vexa-supervisor");
const QString worker = QStringLiteral("vexa-worker");

// Each group letter acts differently here: with "u" every installed component is uninstalled
// (worker before core, the reverse of manifest order) and then reinstalled, even one already at
// the manifest version; with "n" every installed one is uninstalled whatever the list holds; with
// the others only listed components are touched and one already at the manifest version is
// skipped, except that 7.5-123, with a three-digit build, is still replaced.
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
    const char *label;
    const char *group;
    QStringList install;
    QStringList uninstall;
    QMap<QString, QString> installed;
    QStringList expectedRows;       // "name position" plus " NC" for an unchanged one
    QStringList expectedUninstalls;
    QStringList expectedInstalls;
};

void PrintTo(const PageCase &c, std::ostream *os) { *os << c.label; }

class PageChoice : public InstallCoreTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageChoice, ShowsTheAffectedComponentsAndActsOnlyOnWhatChanges)
{
    const PageCase &c = GetParam();
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    installedPackages(c.installed);
    RecordingInstallStage stage;
    select(stage, QLatin1String(c.group), c.install, c.uninstall);

    // Each row becomes "name position", plus " NC" when the page shows it as unchanged, so one
    // string carries all three fields.
    QStringList rows;
    for (const InstallUninstallBase::PageRow &row : stage.pageRows())
        rows << QStringLiteral("%1 %2%3").arg(row.component.name).arg(row.position)
                    .arg(row.unchanged ? QStringLiteral(" NC") : QString());
    EXPECT_EQ(rows, c.expectedRows);
    EXPECT_EQ(names(stage.pageUninstalls()), c.expectedUninstalls);
    EXPECT_EQ(names(stage.pageInstalls()), c.expectedInstalls);
}

// Positions follow manifest order (core 0, supervisor 1, worker 2). Unlike the selection lists
// above, the page leaves a component at the manifest version alone even under "u", and under "n"
// it acts only on the listed supervisor, not on the installed worker; a component that is not
// installed and only listed for removal gets no row.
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

// The pairs pin the rule down: capital "False" is a failure but "false" is not, "failed" counts
// even after other words, "ailed" alone does not, and empty text is no failure.
TEST(InstallStatus, FailuresAreTheWordFalseOrFailedAfterTheFirstLetter)
{
    for (const char *failed : {"False", "Failed Uninstall", "Uninstall failed"})
        EXPECT_TRUE(InstallUninstallBase::isFailureStatus(QLatin1String(failed))) << failed;
    for (const char *fine : {"7.5-1", "Installing...", "Uninstalled", "false", "ailed", ""})
        EXPECT_FALSE(InstallUninstallBase::isFailureStatus(QLatin1String(fine))) << fine;
}

// --- Queuing one action

TEST_F(InstallCoreTest, AnUnknownActionIsAProgrammingError)
{
    onPlatform(Os::Linux);
    RecordingInstallStage stage;
    select(stage, QStringLiteral("w"), {core}, {});
    const moduleUtils::Component component = stage.manifest()->componentRecords(kOsKey).first();
    try {
        stage.createInstallThread(component, QStringLiteral("remove"));
        FAIL() << "no exception";
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "'action' must be either the strings 'install' or 'uninstall', not: 'remove'");
    }
    // A rejected action leaves nothing behind: neither the worker queue nor the list of queued
    // installs has grown.
    EXPECT_TRUE(stage.install_queue()->empty());
    EXPECT_TRUE(stage.queuedInstalls().isEmpty());
}

TEST_F(InstallCoreTest, QueuesOneWorkerPerActionWithItsPackageAndRow)
{
    onPlatform(Os::Linux);
    distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    installedPackages({});
    RecordingInstallStage stage;
    select(stage, QStringLiteral("w"), {core}, {worker});
    const QList<moduleUtils::Component> components = stage.manifest()->componentRecords(kOsKey);

    // The uninstall is queued before the install, which fixes their queue order and screen rows
    // below.
    InstallWorker *removal = stage.createInstallThread(components.at(2), QStringLiteral("uninstall"));
    InstallWorker *install = stage.createInstallThread(components.at(0), QStringLiteral("install"));

    EXPECT_EQ(removal->action, QStringLiteral("uninstall"));
    EXPECT_EQ(removal->widget_name, QStringLiteral("component_vexa-worker"));
    EXPECT_FALSE(removal->service_states.recorded) << "an uninstall has nothing to restore";
    EXPECT_EQ(install->action, QStringLiteral("install"));
    EXPECT_EQ(install->component, core);
    // The package path is the URL's file name below the storage directory.
    EXPECT_EQ(install->package_path, stage.local_storage_directory() + QStringLiteral("/vexa-core_7.5-1.pkg"));
    EXPECT_TRUE(install->service_states.recorded);
    // The service word is the component name without its "vexa-" prefix; nothing is installed, so
    // installed reads false.
    EXPECT_EQ(install->service_states.states.serviceName, QStringLiteral("core"));
    EXPECT_FALSE(install->service_states.states.installed);

    EXPECT_EQ(stage.install_queue()->size(), 2);
    EXPECT_EQ(stage.install_queue()->takeNoWait(), removal) << "the queue keeps the order of queuing";
    // Screen rows count from 1 in queuing order: the worker's uninstall is row 1 and the core's
    // install row 2.
    EXPECT_EQ(stage.screen_ids().row(worker), 1);
    EXPECT_EQ(stage.screen_ids().row(core), 2);
    EXPECT_EQ(names(stage.queuedInstalls()), QStringList{core});
}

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
    // Queuing the worker's install remembers its service and the mode passed with it.
    ASSERT_TRUE(stage.worker_service());
    EXPECT_EQ(stage.worker_service()->name(), QStringLiteral("worker"));
    EXPECT_EQ(stage.worker_mode(), QStringLiteral("desktop"));
    EXPECT_EQ(workerInstall->service_states.workerMode, QStringLiteral("desktop"));

    stage.createInstallThread(components.at(0), QStringLiteral("uninstall"));
    EXPECT_FALSE(stage.worker_service()) << "another action queued after the worker's install";
    EXPECT_EQ(stage.worker_mode(), QStringLiteral("desktop")) << "an uninstall passes no mode";
    // With no worker service remembered, there is nothing to put in a mode, so this returns false.
    EXPECT_FALSE(stage.putWorkerServiceInChosenMode());

    stage.createInstallThread(components.at(0), QStringLiteral("install"));
    EXPECT_FALSE(stage.worker_service());
    // The mode follows the last install queued, and an install queued without one clears it to
    // empty.
    EXPECT_EQ(stage.worker_mode(), QString()) << "the mode of the last install queued";
}

// --- The service after an install, on each system

// A simulated machine behind the recording runner and the Windows stand-in: whether the
// component's service runs (and how), and the actions the install took, in words.
struct Machine {
    // Guards running and actions, which the install worker changes through the runner's answers
    // while the test reads them.
    QMutex mutex;
    QString running;  // "service", "desktop" or empty
    QStringList actions;

    // act changes what is running as well as logging; note only logs.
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
};

struct RestoreCase {
    const char *label;
    Os os;
    const char *component;
    const char *workerMode;
    bool serviceInstalled;
    bool autostart;           // autostarting as a service before the install
    const char *runningBefore;
    const char *runningAfterPackage;  // what the package tool leaves running
    int packageStatus;
    // Expected: the states recorded when queued, the worker's result, and the actions taken
    // after the package tool, in order.
    const char *recordedAutostart;
    bool result;
    QStringList actions;
};

void PrintTo(const RestoreCase &c, std::ostream *os) { *os << c.label; }

class ServiceRestoration : public InstallCoreTest, public ::testing::WithParamInterface<RestoreCase> {
protected:
    Machine machine;

    // Drops the five-character "vexa-" prefix: "vexa-supervisor" gives "supervisor", the name used
    // for init scripts, launchd labels and Windows services.
    QString serviceWord() const { return QString::fromUtf8(GetParam().component).mid(5); }

    // The running processes as ps -ef would list them.
    CommandResult processes()
    {
        // Running as a service shows a root process; desktop mode shows a user process with
        // --desktop; otherwise only init is listed, so nothing of the component runs.
        const QString state = machine.state();
        const QString name = serviceWord();
        if (state == QLatin1String("service"))
            return {0, "root 42 1 0 10:00 ? 00:00:01 /usr/local/zmt/vexa/sbin/" + name + "\n", {}};
        if (state == QLatin1String("desktop"))
            return {0, "ann 43 1 0 10:00 ? 00:00:01 /usr/local/zmt/vexa/sbin/" + name + " --desktop\n", {}};
        return {0, "root 1 0 0 09:00 ? 00:00:01 /sbin/init\n", {}};
    }

    void onLinux()
    {
        const RestoreCase &c = GetParam();
        const QString name = serviceWord();
        distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
        // An init script means the service is installed; an S01 link in rc2.d means it autostarts.
        if (c.serviceInstalled)
            writeAt(QStringLiteral("/etc/init.d/") + name, "#!/bin/sh\n");
        if (c.autostart)
            writeAt(QStringLiteral("/etc/rc2.d/S01") + name, "#!/bin/sh\n");
        const QString package = QString::fromUtf8(c.component);
        // Two different dpkg-query forms are answered, one with status only and one with status
        // and version, so the installed version reads 7.5-1 after the package.
        runner.answer(QStringList{"dpkg-query", "-W", "-f=${Status}", package},
                      CommandResult{0, "install ok installed", {}});
        runner.answer(QStringList{"/usr/bin/dpkg-query", "-W", kDpkgState, package},
                      CommandResult{0, "install ok installed 7.5-1\n", {}});
        // Answers every other command by its display text; any command it does not recognise gets
        // no answer from here.
        runner.answer([this, c](const CommandRequest &request) -> std::optional<CommandResult> {
            const QString text = request.command.display();
            const QString name = serviceWord();
            if (text == QLatin1String("ps -ef"))
                return processes();
            // The package tool sets what runs afterwards and returns the case's status, so a
            // failed package can leave the service stopped.
            if (text.startsWith(QLatin1String("/usr/bin/dpkg -i"))) {
                machine.act(QStringLiteral("package"), QString::fromUtf8(c.runningAfterPackage));
                return CommandResult{c.packageStatus, "unpacking", {}};
            }
            // update-rc.d ending in "enable" is logged as autostart on, any other update-rc.d call
            // for this name as autostart off.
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
            return CommandResult{0, {}, {}};
        });
    }

    void onMac()
    {
        const RestoreCase &c = GetParam();
        const QString label = QStringLiteral("com.zemtrow.") + serviceWord();
        // The property list's RunAtLoad carries the autostart state: true when the case
        // autostarts, false otherwise.
        if (c.serviceInstalled) {
            writeAt(QStringLiteral("/Library/LaunchDaemons/") + label + QStringLiteral(".plist"),
                    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<plist version=\"1.0\"><dict><key>Label</key><string>%1</string>"
                                   "<key>RunAtLoad</key><%2/></dict></plist>\n")
                        .arg(label, c.autostart ? QStringLiteral("true") : QStringLiteral("false"))
                        .toUtf8());
        }
        const QString package = QString::fromUtf8(c.component);
        runner.answer(QRegularExpression(QStringLiteral("^pkgutil --pkg-info")),
                      CommandResult{0, "package-id: " + package + "\nversion: 7.5-1\n", {}});
        runner.answer([this, c, label](const CommandRequest &request) -> std::optional<CommandResult> {
            const QString text = request.command.display();
            if (text == QLatin1String("ps -ef"))
                return processes();
            if (text.contains(QLatin1String("/usr/sbin/installer "))) {
                machine.act(QStringLiteral("package"), QString::fromUtf8(c.runningAfterPackage));
                return CommandResult{c.packageStatus, "installer: done", {}};
            }
            // A chmod a-w is taken as the sign that the property list was written.
            if (text.contains(QLatin1String("chmod a-w")))
                machine.note(QStringLiteral("autostart written"));
            else if (text.contains(QLatin1String("launchctl start ") + label))
                machine.act(QStringLiteral("start service"), QStringLiteral("service"));
            else if (text.contains(QLatin1String("launchctl stop ") + label))
                machine.act(QStringLiteral("stop service"), QString());
            else
                return std::nullopt;
            return CommandResult{0, {}, {}};
        });
    }

    void onWindows()
    {
        const RestoreCase &c = GetParam();
        const QString name = QStringLiteral("vexa") + serviceWord();
        if (c.serviceInstalled) {
            // The service starts Running only when the case ran it as a service before, and its
            // start mode is Auto or Manual from the autostart flag.
            api.services << windowsApi::Service{name,
                                                QLatin1String(c.runningBefore) == QLatin1String("service")
                                                    ? QStringLiteral("Running") : QStringLiteral("Stopped"),
                                                c.autostart ? QStringLiteral("Auto") : QStringLiteral("Manual")};
        }
        // The product entry gives the package name and the version 7.5-1 the install reports
        // afterwards.
        api.products << windowsApi::StandInWindowsApi::Product{
            QStringLiteral("{0001}"),
            {{QStringLiteral("PackageName"), QString::fromUtf8(c.component) + QStringLiteral(".msi")},
             {QStringLiteral("VersionString"), QStringLiteral("7.5-1")}}};
        runner.answer([this, c, name](const CommandRequest &request) -> std::optional<CommandResult> {
            const QString text = request.command.display();
            // Only an msiexec request without alternate set counts as the package run.
            if (text.startsWith(QLatin1String("msiexec")) && !request.alternate) {
                // The package tool leaves the service as the case says.
                for (windowsApi::Service &service : api.services) {
                    if (service.name == name)
                        service.state = QLatin1String(c.runningAfterPackage) == QLatin1String("service")
                                            ? QStringLiteral("Running") : QStringLiteral("Stopped");
                }
                machine.note(QStringLiteral("package"));
                return CommandResult{c.packageStatus, "msi done", {}};
            }
            // sc config ending in "auto" is logged as autostart on, any other start mode as
            // autostart off.
            if (text.startsWith(QLatin1String("sc config ") + name))
                machine.note(text.endsWith(QLatin1String("auto")) ? QStringLiteral("autostart service")
                                                                  : QStringLiteral("autostart off"));
            else
                return std::nullopt;
            return CommandResult{0, {}, {}};
        });
    }
};

TEST_P(ServiceRestoration, PutsTheServiceBackAfterTheInstall)
{
    const RestoreCase &c = GetParam();
    onPlatform(c.os);
    machine.running = QString::fromUtf8(c.runningBefore);
    switch (c.os) {
    case Os::Linux: onLinux(); break;
    case Os::MacOS: onMac(); break;
    case Os::Windows: onWindows(); break;
    case Os::Other: FAIL();
    }
    // The desktop worker's files are in order, so a desktop mode can be set.
    farmApi = serviceUtils::WorkerFileSettings{};

    RecordingInstallStage stage;
    select(stage, QStringLiteral("w"), {QString::fromUtf8(c.component)}, {});
    moduleUtils::Component component;
    for (const moduleUtils::Component &candidate : stage.manifest()->componentRecords(kOsKey)) {
        if (candidate.name == QLatin1String(c.component))
            component = candidate;
    }
    // The worker installs from a real file at the expected path, so the storage directory and
    // package must exist before it starts.
    QDir().mkpath(stage.local_storage_directory());
    QFile package(stage.local_storage_directory() + QLatin1Char('/') + component.name + QStringLiteral("_7.5-1.pkg"));
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.write("package bytes");
    package.close();

    InstallWorker *installer =
        stage.createInstallThread(component, QStringLiteral("install"), QString::fromUtf8(c.workerMode));
    // Service states are captured when the action is queued, before the package tool runs and
    // changes them.
    const ServiceStates &recorded = installer->service_states.states;
    EXPECT_EQ(recorded.installed, c.serviceInstalled);
    EXPECT_EQ(recorded.running, QString::fromUtf8(c.runningBefore));
    EXPECT_EQ(recorded.autostart, QString::fromUtf8(c.recordedAutostart));

    const QStringList windowsCallsBefore = api.serviceCalls;
    installer->start();
    // Waits up to 20 seconds for both the finish and the two updates, 50 while installing and 100
    // with the version.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return installer->isFinished() && stage.updates.size() == 2; }, 20000));

    EXPECT_EQ(installer->result, c.result);
    EXPECT_EQ(stage.updates.first(), QStringLiteral("50 Installing... component_") + component.name);
    EXPECT_EQ(stage.updates.last(), QStringLiteral("100 7.5-1 component_") + component.name)
        << "the version installed, also after a restart the installer began";

    QStringList actions = machine.actions;
    // Windows starts and stops services through the API, not the runner, so only the calls made
    // after the worker started are appended to the logged actions.
    if (c.os == Os::Windows) {
        // The stand-in's service calls come after the autostart setting.
        for (const QString &call : api.serviceCalls.mid(windowsCallsBefore.size()))
            actions << (call.startsWith(QLatin1String("start")) ? QStringLiteral("start service")
                                                                 : QStringLiteral("stop service"));
    }
    EXPECT_EQ(actions, c.actions);
}

// On a successful package the service is put back as recorded: a running, autostarting supervisor
// gets autostart on and is left running; a stopped one without autostart gets autostart off and is
// stopped; a worker asked for desktop mode is stopped as a service and started as desktop. With no
// service installed, or when the package status is 1, nothing follows the package;
// kRestartInitiated on Windows still restores the service but gives a false result.
INSTANTIATE_TEST_SUITE_P(
    Systems, ServiceRestoration,
    ::testing::Values(
        // Linux: init scripts, update-rc.d and the desktop worker started in the background.
        RestoreCase{"linuxWorkerSwitchedToDesktop", Os::Linux, "vexa-worker", "desktop", true, true, "service",
                    "service", 0, "service", true,
                    {"package", "stop service", "start desktop"}},
        RestoreCase{"linuxSupervisorLeftRunningAsBefore", Os::Linux, "vexa-supervisor", "", true, true, "service",
                    "service", 0, "service", true, {"package", "autostart service"}},
        RestoreCase{"linuxStoppedSupervisorIsStoppedAgain", Os::Linux, "vexa-supervisor", "", true, false, "",
                    "service", 0, "", true, {"package", "autostart off", "stop service"}},
        RestoreCase{"linuxServiceNotInstalledKeepsDefaults", Os::Linux, "vexa-supervisor", "", false, false, "",
                    "service", 0, "", true, {"package"}},
        RestoreCase{"linuxFailedPackageTouchesNoService", Os::Linux, "vexa-supervisor", "", true, true, "service",
                    "", 1, "service", false, {"package"}},
        // macOS: launchd daemons, their property lists and launchctl.
        RestoreCase{"macSupervisorStartedToMatch", Os::MacOS, "vexa-supervisor", "", true, true, "service",
                    "", 0, "service", true, {"package", "autostart written", "start service"}},
        RestoreCase{"macServiceNotInstalledKeepsDefaults", Os::MacOS, "vexa-supervisor", "", false, false, "",
                    "", 0, "", true, {"package"}},
        // Windows: services through the system API, start modes through sc.
        RestoreCase{"windowsSupervisorStartedToMatch", Os::Windows, "vexa-supervisor", "", true, true, "service",
                    "", 0, "service", true, {"package", "autostart service", "start service"}},
        RestoreCase{"windowsRestartBegunRestoresButFails", Os::Windows, "vexa-supervisor", "", true, true,
                    "service", "", InstallWorker::kRestartInitiated, "service", false,
                    {"package", "autostart service", "start service"}},
        RestoreCase{"windowsStoppedServiceIsStoppedAgain", Os::Windows, "vexa-supervisor", "", true, false, "",
                    "service", 0, "", true, {"package", "autostart off", "stop service"}},
        RestoreCase{"windowsServiceNotInstalledKeepsDefaults", Os::Windows, "vexa-supervisor", "", false, false,
                    "", "", 0, "", true, {"package"}}),
    [](const auto &info) { return std::string(info.param.label); });

// --- The end of the actions

TEST_F(InstallCoreTest, TheSupervisorPostInstallRunsOnWindowsOnly)
{
    const struct {
        Os os;
        const char *version;
        bool runs;
    } cases[] = {{Os::Windows, "7.5-1", true}, {Os::Windows, "6.9-2", false}, {Os::Linux, "7.5-1", false},
                 {Os::MacOS, "7.5-1", false}};
    // Set only so the script's environment can be shown to leave PYTHONPATH out.
    env.set("PYTHONPATH", QStringLiteral("/opt/py"));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " on " + std::to_string(int(c.os)));
        platform::ScopedOverride os(c.os);
        runner.clear();
        RecordingInstallStage stage;
        select(stage, QStringLiteral("s"), {supervisor}, {}, QLatin1String(c.version));
        stage.createInstallThread(stage.manifest()->componentRecords(kOsKey).at(1), QStringLiteral("install"));
        // Cleared again after queuing so that only the commands of the post-install step are
        // counted.
        runner.clear();

        stage.runSupervisorPostInstall();

        const QList<CommandRequest> requests = runner.requests();
        ASSERT_EQ(requests.size(), c.runs ? 1 : 0) << runner.texts().join(QLatin1Char('\n')).toStdString();
        if (!c.runs)
            continue;
        EXPECT_EQ(runner.commands().first(),
                  QStringList{QStringLiteral("C:\\Program Files\\zmt\\vexa\\utils\\supe_postinstall.bat")});
        ASSERT_TRUE(requests.first().env.has_value());
        // The script gets its own environment, from which PYTHONPATH has been removed.
        EXPECT_FALSE(requests.first().env->contains(QStringLiteral("PYTHONPATH")));
    }
}

TEST_F(InstallCoreTest, TheWorkerServiceIsPutInTheChosenModeAtTheEnd)
{
    onPlatform(Os::Windows);
    api.services << windowsApi::Service{QStringLiteral("vexaworker"), QStringLiteral("Stopped"),
                                        QStringLiteral("Manual")};
    RecordingInstallStage stage;
    select(stage, QStringLiteral("w"), {worker}, {});
    // Queuing the worker's install in "service" mode is what the end step acts on.
    stage.createInstallThread(stage.manifest()->componentRecords(kOsKey).at(2), QStringLiteral("install"),
                              QStringLiteral("service"));
    runner.clear();
    api.serviceCalls.clear();

    // For service mode on Windows this sets the start mode to auto through sc and then starts
    // vexaworker through the API.
    EXPECT_TRUE(stage.putWorkerServiceInChosenMode());

    EXPECT_TRUE(runner.texts().contains(QStringLiteral("sc config vexaworker start= auto")))
        << runner.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(api.serviceCalls, QStringList{QStringLiteral("start vexaworker")});
}

}  // namespace
