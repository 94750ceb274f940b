// The install page on a recorded Debian machine below a temporary root: the rows it shows, the
// package tool runs one at a time, failures in boxes, vx.conf written through the native core, the
// kickstart saved beside the manifest, and the macOS relaunch with administrator rights.
#include "wizard/installUninstallPage.h"
#include "wizard/installerWizard.h"

#include "tests/support/eventLoopWait.h"
#include "tests/support/widgetNames.h"
#include "utils/brand/messageBoxes.h"
#include "utils/core/kickstart.h"
#include "utils/services/tests/serviceTestSupport.h"
#include "utils/update/processReplacement.h"
#include "vx/configOperations.h"
#include "vx/constants.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QAbstractButton>
#include <QTest>
#include <QWizard>
#include <memory>

using platform::Os;

namespace {

// The manifest's OS key; it names both the entry under all_components and the folder below farm/
// that holds the package files, so the page finds each .deb at
// farm/Debian-12-amd64/<name>_7.5-1.deb.
const QString kOsKey = QStringLiteral("Debian-12-amd64");
const QString kDpkgState = QStringLiteral("-f=${Status} ${Version}\\n");
// The three package names, in manifest order; the uninstall tests expect removals in the reverse
// of this order, so worker before core.
const QString core = QStringLiteral("vexa-core");
const QString supervisor = QStringLiteral("vexa-supervisor");
const QString worker = QStringLiteral("vexa-worker");

// The packages dpkg holds; the package tool's runs change them. Workers run on their own threads.
struct Packages {
    // Guards every member below, because act runs on the page's worker threads while the test
    // thread calls version, done and holding.
    QMutex mutex;
    // A name missing from this map is what the dpkg-query answer reports as "no packages found";
    // an act with an empty version removes the entry.
    QMap<QString, QString> installed;  // name -> version
    // A failing name is still recorded in actions, but act returns false and leaves installed
    // unchanged.
    QSet<QString> failing;             // names whose dpkg -i or dpkg -r fails
    // Each act appends "<action> <name>" first, so failed and held actions appear here too, in the
    // order the page ran them.
    QStringList actions;               // "install vexa-core", "uninstall vexa-worker"
    QString held;                      // a name whose first action waits for release() (none: empty)
    // Makes only the first act on the held name block; a later install of the same name, after its
    // uninstall, passes straight through.
    bool heldOnce = false;
    // Starts at zero, so the acquire in act waits until release() has been called once.
    QSemaphore heldGate;

    void release() { heldGate.release(); }
    // True once the held uninstall has been recorded; act records it before blocking, so a true
    // result means the page is waiting inside that action.
    bool holding()
    {
        QMutexLocker lock(&mutex);
        return !held.isEmpty() && actions.contains(QStringLiteral("uninstall ") + held);
    }

    // Returns nullopt for a package that is not installed, so callers can tell it apart from an
    // installed one whose version is empty.
    std::optional<QString> version(const QString &name)
    {
        QMutexLocker lock(&mutex);
        return installed.contains(name) ? std::optional<QString>(installed.value(name)) : std::nullopt;
    }
    // Applies one package tool run. Example: act("install", "vexa-core", "7.5-1") records "install
    // vexa-core" and sets core to 7.5-1, and act("uninstall", "vexa-worker", "") removes the
    // worker.
    bool act(const QString &action, const QString &name, const QString &version)
    {
        QMutexLocker lock(&mutex);
        actions << action + QLatin1Char(' ') + name;
        // The mutex is released while blocking, so the test thread can still call holding() and
        // done(); with the lock held it would wait on the mutex and never reach release().
        if (name == held && !heldOnce) {
            heldOnce = true;
            lock.unlock();
            heldGate.acquire();
            lock.relock();
        }
        // A failure returns before touching installed, so the package keeps whatever state it had
        // before the failed run.
        if (failing.contains(name))
            return false;
        if (version.isEmpty())
            installed.remove(name);
        else
            installed.insert(name, version);
        return true;
    }
    // Returns a copy taken under the lock, so the caller can compare it while worker threads go on
    // appending.
    QStringList done()
    {
        QMutexLocker lock(&mutex);
        return actions;
    }
};

// A Debian 12 machine below the temporary root: vx.conf lives under it, the manifest and package
// files sit in farm/, and the package tool's runs are answered from a Packages record. Tests
// change the members below before calling run, which passes them to the page.
class InstallPageTest : public servicetest::ServiceFixture {
protected:
    InstallPageTest()
    {
        onPlatform(Os::Linux);
        distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
        // vx.conf goes below the root, written by the real native core.
        vxConf = rootPath() + QStringLiteral("/etc/vx.conf");
        // The page writes vx.conf through the native core found at VX_CORE_PATH, and VX_CONF
        // points that core at the file below the root.
        env.set("VX_CORE_PATH", QStringLiteral(VX_CORE_DIR));
        env.set("VX_CONF", vxConf);
        // The vx constants are read from the environment, so they are reloaded after VX_CONF
        // changes here and again after it is unset in the destructor.
        vx::detail::reloadConstants();
        farmApi = serviceUtils::WorkerFileSettings{};
        manifestPath = rootPath() + QStringLiteral("/farm/farm.vmf");
        writeManifest();
        answerPackageTool();
    }
    ~InstallPageTest() override
    {
        // The wizard, and the page it owns, is destroyed first, while VX_CONF and the constants it
        // used still point below the root.
        wizard.reset();
        env.unset("VX_CONF");
        vx::detail::reloadConstants();
    }

    // Writes a manifest with one entry per component. The display is "Vexa " plus the name after
    // its first five characters, so vexa-core shows as "Vexa core", which the first test checks on
    // the row.
    void writeManifest()
    {
        QString components;
        for (const QString &name : {core, supervisor, worker}) {
            components += QStringLiteral("{'name': '%1', 'display': 'Vexa %2', 'version': '7.5-1', "
                                         "'url': 'http://dl.test/pkgs/%1_7.5-1.deb'},\n")
                              .arg(name, name.mid(5));
        }
        // Creates farm/ and its OS key folder first, because QFile does not create missing
        // directories.
        QDir().mkpath(rootPath() + QStringLiteral("/farm/") + kOsKey);
        QFile file(manifestPath);
        // A fatal assertion in this void helper returns only from the helper; the constructor and
        // the test then go on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("version = '7.5-1'\nall_components = {'%1': [\n%2]}\n")
                       .arg(kOsKey, components).toUtf8());
        // Each file name matches the url in the manifest, and the dpkg -i run the page issues
        // names this local path.
        for (const QString &name : {core, supervisor, worker}) {
            QFile package(rootPath() + QStringLiteral("/farm/") + kOsKey + QLatin1Char('/') + name
                          + QStringLiteral("_7.5-1.deb"));
            ASSERT_TRUE(package.open(QIODevice::WriteOnly));
            package.write("package bytes");
        }
    }

    // Answers the package tool's runs from the Packages record. Each run is matched on the start
    // of its displayed command, and the last space-separated word is taken as the package name or
    // file; every other command gets nullopt.
    void answerPackageTool()
    {
        runner.answer([this](const CommandRequest &request) -> std::optional<CommandResult> {
            const QStringList args = request.command.display().split(QLatin1Char(' '));
            const QString text = request.command.display();
            // "/usr/bin/dpkg-query -W -f=... vexa-core" has four words, and its last word is the
            // package. It exits 1 with no output when the package is not installed.
            if (text.startsWith(QLatin1String("/usr/bin/dpkg-query -W ")) && args.size() >= 4) {
                const std::optional<QString> version = packages.version(args.last());
                if (!version)
                    return CommandResult{1, {}, "no packages found matching " + args.last()};
                return CommandResult{0, "install ok installed " + *version + "\n", {}};
            }
            if (text.startsWith(QLatin1String("/usr/bin/dpkg -i "))) {
                // The name is the file name up to its first underscore, so
                // .../vexa-worker_7.5-1.deb becomes vexa-worker, which is recorded at version
                // 7.5-1.
                const QString name = QFileInfo(args.last()).fileName().section(QLatin1Char('_'), 0, 0);
                if (!packages.act(QStringLiteral("install"), name, QStringLiteral("7.5-1")))
                    return CommandResult{1, "unpacking " + name, "dpkg: error processing " + name};
                return CommandResult{0, "unpacking " + name, {}};
            }
            if (text.startsWith(QLatin1String("/usr/bin/dpkg -r "))) {
                // The package name is the last word even when options such as --force-depends come
                // before it; the empty version removes the package from installed.
                if (!packages.act(QStringLiteral("uninstall"), args.last(), QString()))
                    return CommandResult{1, {}, "dpkg: dependency problems prevent removal of " + args.last()};
                return CommandResult{0, "Removing " + args.last(), {}};
            }
            return std::nullopt;
        });
    }

    // Shows the page as the relaunched wizard would, with these choices, and waits for its end.
    InstallUninstallPage *run(const QString &group, const QStringList &install, const QStringList &uninstall,
                              bool wait = true)
    {
        // The choices the earlier pages leave in the registration. vx_supervisor and vx_domain are
        // the values that supervisorLine and domainLine look for in vx.conf.
        Registration reg;
        reg.insert(QStringLiteral("install_components"), registration::componentListText(install));
        reg.insert(QStringLiteral("uninstall_components"), registration::componentListText(uninstall));
        reg.insert(QStringLiteral("manifest_file_path"), manifestPath);
        reg.insert(QStringLiteral("selected_manifest_os_key"), kOsKey);
        reg.insert(QStringLiteral("selected_component_group"), group);
        reg.insert(QStringLiteral("vx_supervisor"), QStringLiteral("10.1.2.3"));
        reg.insert(QStringLiteral("vx_domain"), QStringLiteral("farm.test"));
        reg.insert(QStringLiteral("worker_mode"), workerMode);
        reg.insert(QStringLiteral("vks_load_path"), QString());
        // Replacing the pointer destroys any wizard from an earlier run call, together with its
        // page, so a test can call run more than once.
        wizard = std::make_unique<QWizard>();
        // setPage below hands the page to the wizard, which deletes it; the empty string and root
        // flag go to the constructor as given.
        auto *page = new InstallUninstallPage(reg, QString(), root, stderrPath);
        // Both hooks read the fixture members when the page calls them, so a test sets
        // administrator and reads endStatus around run.
        page->setAdministratorCheck([this] { return administrator; });
        page->setEndRun([this](int status) { endStatus = status; });
        // A writer is passed on only when a test set one; ConfigRetry uses this to fail the first
        // updates.
        if (configWriter)
            page->setLocalConfigWriter(configWriter);
        wizard->setPage(70, page);
        // With this as the only page, restart makes it the current page, which starts its work.
        wizard->restart();
        // Tests that must act while the actions run, or whose page never completes, pass wait =
        // false and do their own waiting.
        if (wait) {
            EXPECT_TRUE(testsupport::processEventsUntil([page] { return page->isComplete(); }, 30000));
        }
        return page;
    }

    // Gives "<no row>" when the page made no row for the name, so a failed comparison shows why.
    QString statusOf(InstallUninstallPage *page, const QString &name)
    {
        const InstallUninstallPage::Row *row = page->row(name);
        return row ? row->status->text() : QStringLiteral("<no row>");
    }
    int percentOf(InstallUninstallPage *page, const QString &name)
    {
        const InstallUninstallPage::Row *row = page->row(name);
        return row ? row->bar->value() : -1;
    }
    // Compares the whole style sheet text, so a row counts as green only when its sheet is exactly
    // "QLabel {color:green;}".
    bool shownIn(InstallUninstallPage *page, const QString &name, const QString &color)
    {
        const InstallUninstallPage::Row *row = page->row(name);
        return row && row->status->styleSheet() == QStringLiteral("QLabel {color:%1;}").arg(color);
    }
    // Gives an empty text when vx.conf does not exist, so neither line pattern matches it.
    QString vxConfText()
    {
        QFile file(vxConf);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // One "title: text" per box shown, for exact comparisons and readable failure messages.
    QStringList shownTexts() const
    {
        QStringList texts;
        for (const messageBoxes::Shown &shown : script.shown())
            texts << shown.title + QStringLiteral(": ") + shown.text;
        return texts;
    }

    Packages packages;
    QString vxConf;
    QString manifestPath;
    // Stored as worker_mode in the registration; "desktop" makes the page launch sbin/worker
    // --desktop, and "service" makes it start the init script.
    QString workerMode = QStringLiteral("desktop");
    // Passed to the page's constructor; the macOS test clears it along with administrator so that
    // the page relaunches.
    bool root = true;
    bool administrator = true;
    // Empty unless the macOS test gives a log file, whose path the relaunch command must carry.
    QString stderrPath;
    // Stays empty unless the page calls its end-run hook.
    std::optional<int> endStatus;
    InstallUninstallBase::LocalConfigWriter configWriter;
    // Each box a test did not script is reported through this callback as a test failure, with the
    // script's reason.
    messageBoxes::Script script{[](const QString &why) { ADD_FAILURE() << why.toStdString(); }};
    std::unique_ptr<QWizard> wizard;
};

const QRegularExpression supervisorLine(QStringLiteral("(^|\\n)vx_supervisor\\s*=\\s*10\\.1\\.2\\.3\\s*(\\n|$)"));
const QRegularExpression domainLine(QStringLiteral("(^|\\n)vx_domain\\s*=\\s*farm\\.test\\s*(\\n|$)"));

TEST_F(InstallPageTest, InstallsTheChosenComponentsOneAtATimeAndSavesTheKickstart)
{
    // The supervisor already has the manifest's version, so only core and worker reach the package
    // tool. Nothing runs on other threads yet, so the map is changed without the mutex.
    packages.installed.insert(supervisor, QStringLiteral("7.5-1"));

    InstallUninstallPage *page = run(QStringLiteral("c"), {core, supervisor, worker}, {});

    EXPECT_EQ(packages.done(), (QStringList{"install vexa-core", "install vexa-worker"}))
        << "the current supervisor is left alone";
    EXPECT_EQ(page->rowOrder(), (QList<QString>{core, supervisor, worker}));
    for (const QString &name : {core, worker}) {
        EXPECT_EQ(statusOf(page, name), QStringLiteral("7.5-1")) << name.toStdString();
        EXPECT_EQ(percentOf(page, name), 100) << name.toStdString();
        EXPECT_TRUE(shownIn(page, name, QStringLiteral("green"))) << name.toStdString();
    }
    EXPECT_EQ(page->row(core)->name->text(), QStringLiteral("Vexa core"));
    // An unchanged component keeps a row, marked "(NC)" in blue with a tool tip, rather than being
    // dropped.
    EXPECT_EQ(statusOf(page, supervisor), QStringLiteral("7.5-1 (NC)"));
    EXPECT_TRUE(shownIn(page, supervisor, QStringLiteral("blue")));
    EXPECT_EQ(page->row(supervisor)->status->toolTip(), QStringLiteral("This component was not changed (NC)."));
    EXPECT_TRUE(script.shown().isEmpty()) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(page->subTitle(), QStringLiteral("Done."));
    EXPECT_EQ(testsupport::unnamedWidgets(page), QStringList()) << "the rows are named too";

    // vx.conf holds the supervisor and domain from the registration, written through the real
    // core.
    const QString conf = vxConfText();
    EXPECT_TRUE(supervisorLine.match(conf).hasMatch()) << conf.toStdString();
    EXPECT_TRUE(domainLine.match(conf).hasMatch()) << conf.toStdString();

    // The kickstart beside the manifest replays the same choices.
    const QString saved = wizard->field(QStringLiteral("vks_save_path")).toString();
    EXPECT_EQ(QFileInfo(saved).absolutePath(), QFileInfo(manifestPath).absolutePath());
    EXPECT_TRUE(saved.endsWith(QLatin1String("-7.5-1-kickstart.vks"))) << saved.toStdString();
    // The saved kickstart lists all three chosen components, including the supervisor that was
    // left alone, so it replays the choices rather than the runs.
    const Registration replay = kickstart::readRegistration(saved);
    EXPECT_EQ(registration::componentList(replay, QStringLiteral("install_components")),
              (QStringList{core, supervisor, worker}));
    EXPECT_EQ(registration::text(replay, QStringLiteral("manifest_file_path")), manifestPath);
    EXPECT_EQ(registration::text(replay, QStringLiteral("selected_manifest_os_key")), kOsKey);
    EXPECT_EQ(registration::text(replay, QStringLiteral("vx_supervisor")), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(registration::text(replay, QStringLiteral("vx_domain")), QStringLiteral("farm.test"));
    EXPECT_EQ(registration::text(replay, QStringLiteral("worker_mode")), QStringLiteral("desktop"));

    // The worker was the last install: it is started the way the user chose.
    EXPECT_TRUE(runner.texts().filter(QStringLiteral("sbin/worker --desktop")).size() >= 1)
        << runner.texts().join(QLatin1Char('\n')).toStdString();
}

// A vx.conf update that fails when the page starts is tried once more, still before the first
// package tool runs; when that fails too the page installs anyway (the farm API already said why).
class ConfigRetry : public InstallPageTest, public ::testing::WithParamInterface<bool> {};

// The writer records how many package tool runs had happened at each call. The first call always
// fails and the second fails only for BothTriesFail; later calls use the real
// vx::updatelocalconfig.
TEST_P(ConfigRetry, AFailedFirstUpdateIsTriedOnceMoreBeforeTheInstalls)
{
    const bool secondFails = GetParam();
    QList<int> actionsDoneAtCall;
    configWriter = [&](const QVariantMap &settings) {
        actionsDoneAtCall << packages.done().size();
        if (actionsDoneAtCall.size() == 1 || (secondFails && actionsDoneAtCall.size() == 2))
            return false;
        return vx::updatelocalconfig(settings);
    };

    InstallUninstallPage *page = run(QStringLiteral("c"), {core, supervisor, worker}, {});

    // At least two calls are needed: the first failed update and its one retry.
    ASSERT_GE(actionsDoneAtCall.size(), 2);
    EXPECT_EQ(actionsDoneAtCall.mid(0, 2), (QList<int>{0, 0})) << "both tries come before the first install";
    if (actionsDoneAtCall.size() > 2) {
        EXPECT_GT(actionsDoneAtCall.at(2), 0) << "no third try before the installs";
    }
    // The supervisor is not preinstalled here, so all three installs run whatever the writer
    // returned.
    EXPECT_EQ(packages.done().size(), 3);
    EXPECT_TRUE(script.shown().isEmpty()) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(page->subTitle(), QStringLiteral("Done."));
    // Each finished install merges the settings again, so vx.conf ends right either way.
    const QString conf = vxConfText();
    EXPECT_TRUE(supervisorLine.match(conf).hasMatch()) << conf.toStdString();
}

// Names the two cases after the parameter: true means the retry fails as well.
INSTANTIATE_TEST_SUITE_P(InstallPage, ConfigRetry, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "BothTriesFail" : "SecondTrySucceeds";
                         });

TEST_F(InstallPageTest, AFailedInstallIsShownInABoxAndTheLaterOnesStillRun)
{
    packages.failing.insert(supervisor);
    // The failure box is expected under the VexaInstaller title and answered with Ok.
    script.answer(QStringLiteral("VexaInstaller"), QMessageBox::Ok);

    InstallUninstallPage *page = run(QStringLiteral("c"), {core, supervisor, worker}, {});

    EXPECT_EQ(packages.done(), (QStringList{"install vexa-core", "install vexa-supervisor", "install vexa-worker"}));
    // Only the supervisor's failure is boxed; core, installed before it, and worker, installed
    // after it, succeed.
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("VexaInstaller: Problem installing vexa-supervisor")});
    ASSERT_EQ(script.shown().size(), 1);
    EXPECT_EQ(script.shown().first().icon, QMessageBox::Critical);
    EXPECT_EQ(script.shown().first().informativeText, QStringLiteral("Click the details button for more information"));
    // A failed install shows "False" in red, and the page still completes.
    EXPECT_EQ(statusOf(page, supervisor), QStringLiteral("False"));
    EXPECT_TRUE(shownIn(page, supervisor, QStringLiteral("red")));
    EXPECT_EQ(statusOf(page, core), QStringLiteral("7.5-1"));
    EXPECT_EQ(statusOf(page, worker), QStringLiteral("7.5-1"));
    EXPECT_TRUE(page->isComplete());
}

// Group "c" writes vx.conf even when it only removes components, and group "n" does not. Each case
// starts with vx.conf deleted and a fresh record, so the first case's file cannot count for the
// second.
TEST_F(InstallPageTest, UninstallsWhatIsAskedAndKeepsVxConfExceptForARemoval)
{
    const struct {
        const char *group;
        bool confWritten;
    } cases[] = {{"c", true}, {"n", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.group);
        QFile::remove(vxConf);
        // Cleared without the mutex, since the previous run has completed before this point.
        packages.actions.clear();
        // The supervisor is neither installed nor chosen, so the page makes no row for it.
        packages.installed = {{core, QStringLiteral("7.5-1")}, {worker, QStringLiteral("7.4-2")}};

        InstallUninstallPage *page = run(QLatin1String(c.group), {}, {core, worker});

        EXPECT_EQ(packages.done(), (QStringList{"uninstall vexa-worker", "uninstall vexa-core"}))
            << "removed in the reverse order of the manifest";
        for (const QString &name : {core, worker}) {
            EXPECT_EQ(statusOf(page, name), QStringLiteral("Uninstalled")) << name.toStdString();
            EXPECT_EQ(percentOf(page, name), 100);
            EXPECT_TRUE(shownIn(page, name, QStringLiteral("red")));
        }
        EXPECT_FALSE(page->row(supervisor)) << "not installed and not chosen";
        const QString conf = vxConfText();
        EXPECT_EQ(supervisorLine.match(conf).hasMatch(), c.confWritten) << conf.toStdString();
        EXPECT_EQ(domainLine.match(conf).hasMatch(), c.confWritten) << conf.toStdString();
        EXPECT_TRUE(script.shown().isEmpty()) << shownTexts().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(InstallPageTest, AFailedUninstallStopsTheRestAndTheRowsSayWhatHappened)
{
    // Both lists name core and worker. The uninstalls run first, in reverse manifest order, so the
    // worker's failed removal comes before every other action.
    packages.installed = {{core, QStringLiteral("7.4-2")}, {worker, QStringLiteral("7.4-2")}};
    packages.failing.insert(worker);
    script.answer(QStringLiteral("VexaInstaller"), QMessageBox::Ok);

    InstallUninstallPage *page = run(QStringLiteral("c"), {core, worker}, {core, worker});

    EXPECT_EQ(packages.done(), QStringList{QStringLiteral("uninstall vexa-worker")})
        << "the actions after a failed uninstall never run";
    // Two boxes: one for the worker's install, which never ran, and one for its uninstall.
    EXPECT_EQ(shownTexts(), (QStringList{QStringLiteral("VexaInstaller: Problem installing vexa-worker"),
                                         QStringLiteral("VexaInstaller: Problem uninstalling vexa-worker")}));
    EXPECT_EQ(statusOf(page, worker), QStringLiteral("Uninstall failed"));
    EXPECT_TRUE(shownIn(page, worker, QStringLiteral("red")));
    // Core's removal and both installs are dropped; core's row reads "Not run", yet every bar
    // still ends at 100.
    EXPECT_EQ(statusOf(page, core), QStringLiteral("Not run")) << "a dropped action is not reported as done";
    EXPECT_TRUE(runner.texts().filter(QStringLiteral("sbin/worker --desktop")).isEmpty())
        << "the worker's dropped install leaves its service alone: "
        << runner.texts().join(QLatin1Char('\n')).toStdString();
    for (const QString &name : {core, worker})
        EXPECT_EQ(percentOf(page, name), 100) << name.toStdString();
    // The subtitle lists the failed components, then those not run, and the same list without its
    // lead-in is left in the wizard's install_problems field.
    EXPECT_EQ(page->subTitle(), QStringLiteral("Finished with errors. Failed: vexa-worker. Not run: vexa-core."));
    EXPECT_EQ(wizard->field(QStringLiteral("install_problems")).toString(),
              QStringLiteral("Failed: vexa-worker. Not run: vexa-core."));
}

// Cancel, Escape or closing the window while an upgrade runs: asked first, and a stop lets the
// action running finish and drops the rest, except the install of a component whose removal began.
struct CancelCase {
    // Also the generated test name.
    const char *name;
    QMessageBox::StandardButton answer;  // NoButton: the box is closed with Escape
    QStringList actions;                 // what the package tool did, in order
    const char *subTitle;
};

class CancelDuringTheActions : public InstallPageTest, public ::testing::WithParamInterface<CancelCase> {};

// The worker's uninstall blocks in act, the test cancels while it is running, and then it releases
// the uninstall and compares what the package tool did with the case.
TEST_P(CancelDuringTheActions, AsksFirstAndStopsOnlyWhenTold)
{
    const CancelCase &c = GetParam();
    packages.installed = {{core, QStringLiteral("7.4-2")}, {worker, QStringLiteral("7.4-2")}};
    packages.held = worker;  // the first uninstall, of the worker, waits while the user cancels
    // NoButton stands for closing the box with Escape instead of clicking a button.
    if (c.answer == QMessageBox::NoButton)
        script.answerEscape(QStringLiteral("Stop the installation?"));
    else
        script.answer(QStringLiteral("Stop the installation?"), c.answer);

    InstallUninstallPage *page = run(QStringLiteral("c"), {core, worker}, {core, worker}, false);
    // Waits until the page is inside the held uninstall, so the cancel below falls while an action
    // runs.
    ASSERT_TRUE(testsupport::processEventsUntil([this] { return packages.holding(); }, 10000));
    // Whatever the answer, the wizard does not close now; a stop only drops the actions not yet
    // begun.
    EXPECT_FALSE(page->confirmCancel()) << "the wizard must not close while an action runs";
    ASSERT_EQ(script.shown().size(), 1);
    EXPECT_EQ(script.shown().first().defaultButton, QMessageBox::No) << "Enter goes on with the installation";
    EXPECT_TRUE(script.shown().first().answered);
    // Lets the held uninstall finish; heldOnce keeps the worker's later install from blocking.
    packages.release();
    ASSERT_TRUE(testsupport::processEventsUntil([page] { return page->isComplete(); }, 30000));

    EXPECT_EQ(packages.done(), c.actions);
    EXPECT_EQ(page->subTitle(), QString::fromUtf8(c.subTitle));
    // Once the actions are over, a cancel closes at once, and no second box is shown.
    EXPECT_TRUE(page->confirmCancel()) << "once the actions are over the wizard closes without asking";
    EXPECT_EQ(script.shown().size(), 1);
}

// With Yes, the running removal of the worker finishes and its install still runs, because its
// removal had begun; core's uninstall and install are dropped. With No or Escape, all four actions
// run.
INSTANTIATE_TEST_SUITE_P(
    Answers, CancelDuringTheActions,
    ::testing::Values(
        CancelCase{"YesStops", QMessageBox::Yes,
                   {"uninstall vexa-worker", "install vexa-worker"},
                   "Stopped before the end. Not run: vexa-core."},
        CancelCase{"NoGoesOn", QMessageBox::No,
                   {"uninstall vexa-worker", "uninstall vexa-core", "install vexa-core", "install vexa-worker"},
                   "Done."},
        CancelCase{"EscapeGoesOn", QMessageBox::NoButton,
                   {"uninstall vexa-worker", "uninstall vexa-core", "install vexa-core", "install vexa-worker"},
                   "Done."}),
    [](const auto &info) { return std::string(info.param.name); });

// The same cancel check through the whole installer wizard. The Cancel button, Escape and closing
// the window each show the page's question, and a No to each keeps the wizard open.
TEST_F(InstallPageTest, TheWizardsCancelEscapeAndCloseAskThePageFirst)
{
    packages.installed = {{core, QStringLiteral("7.4-2")}, {worker, QStringLiteral("7.4-2")}};
    packages.held = worker;
    script.answer(QStringLiteral("Stop the installation?"), QMessageBox::No);
    // Makes the installer see administrator rights while this object lives, so it does not
    // relaunch.
    VexaInstaller::ScopedAdministratorCheck rights(true);
    Registration reg;
    reg.insert(QStringLiteral("install_components"), registration::componentListText({core, worker}));
    reg.insert(QStringLiteral("uninstall_components"), registration::componentListText({core, worker}));
    reg.insert(QStringLiteral("manifest_file_path"), manifestPath);
    reg.insert(QStringLiteral("selected_manifest_os_key"), kOsKey);
    reg.insert(QStringLiteral("selected_component_group"), QStringLiteral("c"));
    VexaInstaller installer(reg, QString(), true, QString());
    installer.show();
    ASSERT_TRUE(testsupport::processEventsUntil([this] { return packages.holding(); }, 10000));

    // Each of the three ways to close is answered No by the one scripted answer, so the held
    // uninstall is still running after all three.
    installer.button(QWizard::CancelButton)->click();
    QTest::keyClick(&installer, Qt::Key_Escape);
    installer.close();
    EXPECT_TRUE(installer.isVisible()) << "a No keeps the wizard and its actions going";
    const QString asked = QStringLiteral("Stop the installation?");
    EXPECT_EQ(script.shownTitles(), (QStringList{asked, asked, asked}));

    // Only after the release can the actions, and so the page, finish.
    packages.release();
    auto *page = qobject_cast<InstallUninstallPage *>(installer.currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(testsupport::processEventsUntil([page] { return page->isComplete(); }, 30000));
    // With nothing running, this close shows no fourth box.
    installer.close();
    EXPECT_FALSE(installer.isVisible()) << "with nothing running the wizard closes at once";
    EXPECT_EQ(script.shown().size(), 3);
}

// --- The worker service through an upgrade and at the end of the page

// The worker as its service and desktop worker on this Debian machine: its init script (a
// configuration file of its package, so a removal leaves it behind and dpkg's status tells whether
// the service is installed), the start link, and how it runs.
class WorkerOnDebian {
public:
    // The init script is laid at once, as the package's configuration file that stays after a
    // removal; the start link exists only after installedAndRunning or an update-rc.d enable.
    WorkerOnDebian(RecordingRunner &runner, Packages &packages)
        : packages_(packages)
    {
        lay(osPaths::resolve(QStringLiteral("/etc/init.d/worker")));
        startLink_ = osPaths::resolve(QStringLiteral("/etc/rc2.d/S01worker"));
        // Adds the worker's commands to the same runner that the fixture's package tool answer
        // uses.
        runner.answer([this](const CommandRequest &request) -> std::optional<CommandResult> {
            return answer(request.command.display());
        });
    }

    // The worker installed, its service autostarting, and running as the given mode.
    void installedAndRunning(const QString &mode)
    {
        // Version 7.4-2, older than the manifest's 7.5-1, so installing the worker is an upgrade.
        packages_.installed.insert(QStringLiteral("vexa-worker"), QStringLiteral("7.4-2"));
        lay(startLink_);
        running_ = mode;
    }
    // Read under the lock because answer changes running_ on the page's threads.
    QString running()
    {
        QMutexLocker lock(&mutex_);
        return running_;
    }
    // Autostart means only that the start link file exists.
    bool autostarts() const { return QFileInfo::exists(startLink_); }

private:
    // Creates the parent folders first; a file that cannot be opened is silently not laid.
    static void lay(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("#!/bin/sh\n");
    }

    // Keeps the machine's state in step with the commands. ps -ef shows a root service process, a
    // user's --desktop process or only init, depending on running_. The state-changing commands
    // succeed with no output, and any other command gets nullopt.
    std::optional<CommandResult> answer(const QString &text)
    {
        QMutexLocker lock(&mutex_);
        if (text == QLatin1String("ps -ef")) {
            if (running_ == QLatin1String("service"))
                return CommandResult{0, "root 42 1 0 10:00 ? 00:00:01 /usr/local/zmt/vexa/sbin/worker\n", {}};
            if (running_ == QLatin1String("desktop"))
                return CommandResult{0, "ann 43 1 0 10:00 ? 00:00:01 /usr/local/zmt/vexa/sbin/worker --desktop\n", {}};
            return CommandResult{0, "root 1 0 0 09:00 ? 00:00:01 /sbin/init\n", {}};
        }
        // Reports the service as installed exactly while Packages holds the worker, so its status
        // follows the dpkg -r and dpkg -i runs.
        if (text == QLatin1String("dpkg-query -W -f=${Status} vexa-worker")) {
            return packages_.version(QStringLiteral("vexa-worker"))
                ? CommandResult{0, "install ok installed", {}}
                : CommandResult{1, {}, "no packages found matching vexa-worker"};
        }
        // Matched with contains or endsWith because these commands carry the temporary root in
        // their paths.
        if (text.contains(QLatin1String("update-rc.d worker enable")))
            lay(startLink_);
        else if (text.contains(QLatin1String("update-rc.d worker disable")))
            QFile::remove(startLink_);
        else if (text.contains(QLatin1String("/etc/init.d/worker stop")))
            running_.clear();
        else if (text.contains(QLatin1String("/etc/init.d/worker start")))
            running_ = QStringLiteral("service");
        else if (text.endsWith(QLatin1String("sbin/worker --desktop")))
            running_ = QStringLiteral("desktop");
        else if (text == QLatin1String("killall -ABRT worker"))
            running_.clear();
        else
            return std::nullopt;
        return CommandResult{0, {}, {}};
    }

    Packages &packages_;
    QMutex mutex_;
    QString startLink_;
    QString running_;
};

// One upgrade of the worker: the way it ran before and the mode chosen on the page.
struct WorkerUpgradeCase {
    const char *label;
    const char *runningBefore;  // "service" or "desktop"
    const char *workerMode;     // chosen on the page
    // The commands that change the machine, in order (state queries left out, the test root cut
    // from paths): the check for what an interrupted run left half done comes first, the removal stops the worker and its autostart, the install puts it into the
    // chosen mode, and the end of the page sets that mode once more.
    QStringList commands;
};

// Lets gtest print the case by its label in messages instead of as raw bytes.
void PrintTo(const WorkerUpgradeCase &c, std::ostream *os) { *os << c.label; }

class WorkerUpgrade : public InstallPageTest, public ::testing::WithParamInterface<WorkerUpgradeCase> {};

TEST_P(WorkerUpgrade, TheUpgradedWorkerRunsInTheChosenMode)
{
    const WorkerUpgradeCase &c = GetParam();
    WorkerOnDebian workerMachine(runner, packages);
    workerMachine.installedAndRunning(QString::fromUtf8(c.runningBefore));
    // Set before run so the registration carries the chosen mode.
    workerMode = QString::fromUtf8(c.workerMode);

    // Group "u", with the worker both removed and installed.
    InstallUninstallPage *page = run(QStringLiteral("u"), {worker}, {worker});

    EXPECT_EQ(packages.done(), (QStringList{"uninstall vexa-worker", "install vexa-worker"}));
    EXPECT_EQ(statusOf(page, worker), QStringLiteral("7.5-1"));
    EXPECT_TRUE(script.shown().isEmpty()) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(workerMachine.running(), workerMode);
    EXPECT_EQ(workerMachine.autostarts(), workerMode == QLatin1String("service"))
        << "a desktop worker cannot start by itself on Linux, and the service must not take its place";

    // Keeps only the commands that change the machine: ps -ef and every dpkg-query are dropped,
    // and the temporary root is cut from paths so they compare with the fixed lists.
    QStringList commands;
    // Taken by value because replace changes the string it is called on.
    for (QString text : runner.texts()) {
        if (text == QLatin1String("ps -ef") || text.contains(QLatin1String("dpkg-query")))
            continue;
        commands << text.replace(rootPath(), QString());
    }
    EXPECT_EQ(commands, c.commands);
}

// A service is stopped with its init script and a desktop worker with killall -ABRT, and the
// autostart is disabled before the removal in both. A service ends with two enables and a start
// around it, while a desktop worker is launched once with --desktop.
INSTANTIATE_TEST_SUITE_P(
    PriorStateAndMode, WorkerUpgrade,
    ::testing::Values(
        WorkerUpgradeCase{"serviceStaysService", "service", "service",
                          {"/usr/bin/dpkg --audit", "/etc/init.d/worker stop", "/usr/sbin/update-rc.d worker disable",
                           "/usr/bin/dpkg -r --force-depends vexa-worker",
                           "/usr/bin/dpkg -i /farm/Debian-12-amd64/vexa-worker_7.5-1.deb",
                           "/usr/sbin/update-rc.d worker enable", "/etc/init.d/worker start",
                           "/usr/sbin/update-rc.d worker enable"}},
        WorkerUpgradeCase{"serviceBecomesDesktop", "service", "desktop",
                          {"/usr/bin/dpkg --audit", "/etc/init.d/worker stop", "/usr/sbin/update-rc.d worker disable",
                           "/usr/bin/dpkg -r --force-depends vexa-worker",
                           "/usr/bin/dpkg -i /farm/Debian-12-amd64/vexa-worker_7.5-1.deb",
                           "/usr/local/zmt/vexa/sbin/worker --desktop"}},
        WorkerUpgradeCase{"desktopBecomesService", "desktop", "service",
                          {"/usr/bin/dpkg --audit", "killall -ABRT worker", "/usr/sbin/update-rc.d worker disable",
                           "/usr/bin/dpkg -r --force-depends vexa-worker",
                           "/usr/bin/dpkg -i /farm/Debian-12-amd64/vexa-worker_7.5-1.deb",
                           "/usr/sbin/update-rc.d worker enable", "/etc/init.d/worker start",
                           "/usr/sbin/update-rc.d worker enable"}},
        WorkerUpgradeCase{"desktopStaysDesktop", "desktop", "desktop",
                          {"/usr/bin/dpkg --audit", "killall -ABRT worker", "/usr/sbin/update-rc.d worker disable",
                           "/usr/bin/dpkg -r --force-depends vexa-worker",
                           "/usr/bin/dpkg -i /farm/Debian-12-amd64/vexa-worker_7.5-1.deb",
                           "/usr/local/zmt/vexa/sbin/worker --desktop"}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(InstallPageTest, AFailedWorkerInstallStartsNoWorker)
{
    WorkerOnDebian workerMachine(runner, packages);
    // The worker was never installed and is not running, and its install fails.
    packages.failing.insert(worker);
    script.answer(QStringLiteral("VexaInstaller"), QMessageBox::Ok);

    // Group "w" with core and worker; core installs and the worker fails.
    InstallUninstallPage *page = run(QStringLiteral("w"), {core, worker}, {});

    EXPECT_EQ(packages.done(), (QStringList{"install vexa-core", "install vexa-worker"}));
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("VexaInstaller: Problem installing vexa-worker")});
    EXPECT_EQ(statusOf(page, worker), QStringLiteral("False"));
    EXPECT_EQ(workerMachine.running(), QString())
        << runner.texts().join(QLatin1Char('\n')).toStdString();
    // Every command naming the worker also names dpkg, so no init script, update-rc.d or launch
    // ran for it.
    EXPECT_TRUE(runner.texts().filter(QStringLiteral("worker")).filter(QStringLiteral("dpkg")).size()
                == runner.texts().filter(QStringLiteral("worker")).size())
        << "only the package tool touched the worker: " << runner.texts().join(QLatin1Char('\n')).toStdString();
}

// The relaunch kickstart folders a test makes in the temporary directory, removed at its end.
class NewKickstartFolders {
public:
    // Lists the vexa_vks_* folders already in the temporary directory, so the destructor removes
    // only those that appeared after.
    NewKickstartFolders() : before_(list()) {}
    ~NewKickstartFolders()
    {
        for (const QString &name : list()) {
            if (!before_.contains(name))
                QDir(QDir::temp().filePath(name)).removeRecursively();
        }
    }

private:
    static QStringList list()
    {
        // Only directories count, without "." and "..".
        return QDir::temp().entryList({QStringLiteral("vexa_vks_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QStringList before_;
};

// On macOS without root or administrator rights, the page installs nothing. It writes the choices
// to a temporary kickstart and hands itself to osascript, to be rerun with administrator
// privileges.
TEST_F(InstallPageTest, OnMacWithoutRightsRelaunchesElevatedWithATemporaryKickstart)
{
    // Declared first so it is destroyed last, after the page's relaunch has made its folder.
    NewKickstartFolders removedAtTheEnd;
    onPlatform(Os::MacOS);
    root = false;
    administrator = false;
    QTemporaryDir logDir;
    stderrPath = logDir.filePath(QStringLiteral("installer log.txt"));  // a blank the shell must not split
    QFile log(stderrPath);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    // The page passes the sudo user on as VEXA_INSTALLER_USER for the elevated run.
    env.set("SUDO_USER", QStringLiteral("ann"));
    QList<QStringList> replacements;
    // Records the program and its arguments instead of replacing the process, and returns a text
    // as the reason the replacement did not happen.
    processReplacement::ScopedReplacer replacer([&](const QString &program, const QStringList &arguments) {
        replacements << (QStringList{program} + arguments);
        return QStringLiteral("recorded, not replaced");
    });
    // The Permissions problem box is expected with the text the replacer returns, and answered
    // with Ok.
    script.answer(QStringLiteral("Permissions problem"), QMessageBox::Ok, QStringLiteral("recorded, not replaced"));

    // Not waited for, since without rights the page never completes.
    InstallUninstallPage *page = run(QStringLiteral("c"), {core}, {}, false);

    ASSERT_EQ(replacements.size(), 1);
    const QStringList call = replacements.first();
    ASSERT_EQ(call.size(), 3);
    EXPECT_EQ(call.at(0), QStringLiteral("/usr/bin/osascript"));
    EXPECT_EQ(call.at(1), QStringLiteral("-e"));
    // Captures the program, the quoted log path and the kickstart path of the one shell line that
    // AppleScript runs with administrator privileges.
    const QRegularExpression statement(QStringLiteral(
        "^set x to do shell script \"(\\S+) --root -d --stderr ('[^']+') --relaunch (\\S+)\" "
        "with administrator privileges$"));
    const QRegularExpressionMatch match = statement.match(call.at(2));
    ASSERT_TRUE(match.hasMatch()) << call.at(2).toStdString();
    // Each path is one word for the shell that the elevated AppleScript starts.
    const auto unquoted = [](QString word) {
        // Drops one pair of surrounding single quotes, so "'/tmp/x/installer log.txt'" becomes
        // "/tmp/x/installer log.txt"; an unquoted word is kept as it is.
        return word.startsWith(QLatin1Char('\'')) ? word.mid(1, word.size() - 2) : word;
    };
    const QFileInfo vks(unquoted(match.captured(3)));
    // The relaunched program is the running binary, given by its absolute path.
    EXPECT_EQ(unquoted(match.captured(1)), QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath());
    EXPECT_EQ(match.captured(2), QLatin1Char('\'') + stderrPath + QLatin1Char('\''))
        << "the log goes on in the file already given";
    // The kickstart lies in a new vexa_vks_ folder and is named only by digits plus .vks.
    EXPECT_TRUE(vks.dir().dirName().startsWith(QLatin1String("vexa_vks_"))) << vks.filePath().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.vks$")).match(vks.fileName()).hasMatch());
    const Registration replay = kickstart::readRegistration(vks.filePath());
    EXPECT_EQ(registration::componentList(replay, QStringLiteral("install_components")), QStringList{core});
    EXPECT_EQ(registration::text(replay, QStringLiteral("vx_supervisor")), QStringLiteral("10.1.2.3"));
    // The sudo user reaches the relaunch through the environment.
    EXPECT_EQ(qEnvironmentVariable("VEXA_INSTALLER_USER"), QStringLiteral("ann"));

    EXPECT_TRUE(packages.done().isEmpty()) << "nothing is installed without rights";
    EXPECT_TRUE(page->rowOrder().isEmpty());
    EXPECT_FALSE(page->isComplete());
    // The page ends the run with status 1 when the replacer returns instead of replacing it.
    EXPECT_EQ(endStatus, std::optional<int>(1)) << "the run ends when the relaunch could not replace it";
    // Only the temporary kickstart is written; nothing is saved beside the manifest under group
    // "c".
    EXPECT_FALSE(QFileInfo::exists(rootPath() + QStringLiteral("/farm/vexa-c-7.5-1-kickstart.vks")));
}

}  // namespace
