// The component selection page under the offscreen platform: groups chosen by default and by
// hand, the rows' widgets, the download-only list, and what Next publishes and asks, with boxes and
// dialogs answered by script and commands answered by a recording runner.
#include "wizard/componentSelectionPage.h"
#include "wizard/installerCheckBox.h"
#include "tests/support/placeholderPage.h"
#include "wizard/vxSupervisorDialog.h"
#include "wizard/workerModeDialog.h"
#include "stages/tests/componentTestManifest.h"
#include "wizard/tests/manifestFieldsPage.h"
#include "tests/support/recordingRunner.h"
#include "tests/support/tempRoot.h"
#include "tests/support/widgetNames.h"
#include "utils/discovery/pingWorker.h"
#include "utils/brand/messageBoxes.h"
#include "utils/core/registration.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWizard>
#include <gtest/gtest.h>

namespace {

const QString KEY = QStringLiteral("Ubuntu-22.04-amd64");

using componentTests::manifestText;

using componentTests::ManifestFieldsPage;

// Each test gets a temporary root holding an os-release, a platform forced to Linux, a recording
// command runner and a message box script that reports any unanswered box or dialog as a failure.
// Members are destroyed in reverse order, so wizard_ and the pages it owns go before the runner
// guard, the platform override and the scoped root are undone.
class ComponentSelectionPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::writeFile(root_, QStringLiteral("etc/os-release"),
                               "NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"22.04\"\n");
        // Any command without its own answer exits 0 with no output, so prerequisite checks pass
        // unless a test registers a failing answer, as OldPythonShowsTheMissingBoxAndIgnoreGoesOn
        // does for commands starting with "python3 -c".
        runner_.setDefault(CommandResult{0, QString(), QString()});
    }

    // Enters the page with the manifest and the versions installed on this machine (xinetd is
    // always there unless the test says otherwise).
    ComponentSelectionPage *open(const QMap<QString, QString> &installed = {}, const QString &key = KEY,
                                 const QByteArray &manifest = manifestText())
    {
        // Kept in a member because the installedVersion lambda below reads it on each call rather
        // than copying it now.
        installed_ = installed;
        // A test that passes xinetd with an empty version makes it count as absent, because the
        // lambda treats an empty value like a missing entry.
        if (!installed_.contains(QStringLiteral("xinetd")))
            installed_.insert(QStringLiteral("xinetd"), QStringLiteral("2.3.15"));
        fields_ = new ManifestFieldsPage;
        page_ = new ComponentSelectionPage;
        // For example, {"vexa-worker", "7.4-2"} answers "7.4-2" for vexa-worker, while {"xinetd",
        // ""} and any name not in the map answer nullopt.
        page_->installedVersion = [this](const QString &name) -> std::optional<QString> {
            if (installed_.contains(name) && !installed_.value(name).isEmpty())
                return installed_.value(name);
            return std::nullopt;
        };
        // Read on each call, so setting localSupervisor_ after open() still takes effect, as
        // OldSupervisorNeedsADatabasePackage relies on.
        page_->localSupervisorRunning = [this] { return localSupervisor_; };
        // Follows platform::current(), so a ScopedOverride made inside a test, such as Windows,
        // changes what the page sees even after the fixture's Linux override.
        page_->isLinux = [] { return platform::current() == platform::Os::Linux; };
        // The discovery started with the page ends here; tests hand the page its results.
        page_->supervisorPing()->requestInterruption();
        page_->supervisorPing()->wait();
        QCoreApplication::sendPostedEvents();
        // Page 40 supplies the manifest path and key, page 50 is the page under test, and 60 and
        // 70 are placeholders whose ids nextId() is checked against: 70 when nothing is
        // downloaded, otherwise 60.
        wizard_.setPage(40, fields_);
        wizard_.setPage(50, page_);
        for (int id : {60, 70})
            wizard_.setPage(id, new PlaceholderPage(QStringLiteral("page %1").arg(id)));
        wizard_.setStartId(40);
        wizard_.show();
        // The manifest is written into work_ and its path and key are filled in before next().
        // Entering page 50 then builds the rows from them.
        fields_->path.setText(testsupport::writeFile(work_, QStringLiteral("m.vmf"), manifest));
        fields_->key.setText(key);
        wizard_.next();
        return page_;
    }

    // Reads a wizard field the page publishes, as text.
    QString field(const char *name) const { return wizard_.field(QString::fromLatin1(name)).toString(); }
    QString finalText(const char *name) const { return page_->finalLabel(QString::fromLatin1(name))->text(); }
    // Returns nullptr when no row of that component exists, as after leaving the page with back().
    InstallerCheckBox *box(const char *name) const { return page_->rowBox(QString::fromLatin1(name)); }
    // Clicks the radio button of the group with that identifier (c, u, n, m, d, w or s in these
    // tests).
    void choose(const char *group) { page_->groupButton(QString::fromLatin1(group))->click(); }

    QTemporaryDir root_;
    QTemporaryDir work_;
    // Declared after root_ because it takes root_.path(). Paths such as etc/os-release and
    // etc/vx.conf then resolve under the temporary directory.
    osPaths::ScopedRoot scopedRoot_{root_.path()};
    platform::ScopedOverride onLinux_{platform::Os::Linux};
    RecordingRunner runner_;
    ScopedRunner runnerGuard_{runner_};
    // The callback receives the reason whenever a box or dialog appears that the test has not
    // answered, and turns it into a test failure.
    messageBoxes::Script script_{[](const QString &why) { ADD_FAILURE() << why.toStdString(); }};
    QWizard wizard_;
    // Both pages are owned by wizard_ once set, and these pointers only give the tests access to
    // them.
    ManifestFieldsPage *fields_ = nullptr;
    ComponentSelectionPage *page_ = nullptr;
    QMap<QString, QString> installed_;
    bool localSupervisor_ = false;
};

TEST_F(ComponentSelectionPageTest, CleanMachineOpensWithCompleteAndTheRowsOfTheKey)
{
    ComponentSelectionPage *page = open();
    ASSERT_EQ(wizard_.currentId(), 50);
    EXPECT_EQ(page->title(), "Component Selection: Vexa! 7.5-1 (Ubuntu-22.04-amd64)");
    // With nothing installed, Complete (c) is the group chosen on entry.
    EXPECT_TRUE(page->groupButton("c")->isChecked());
    EXPECT_EQ(page->groupButton("c")->text(), "Complete");
    EXPECT_EQ(box("vexa-core")->text(), "Core");
    EXPECT_EQ(box("vexa-core")->checkState(), Qt::Checked);
    EXPECT_FALSE(box("vexa-core")->isEnabled());
    EXPECT_TRUE(box("vexa-worker")->isEnabled());
    EXPECT_EQ(finalText("vexa-worker"), "7.5-1");
    // vexa-tools belongs to another key, which EmptyKeyOffersOnlyDownloadAndTheListDrivesTheKey
    // shows when that key is selected.
    EXPECT_TRUE(box("vexa-tools")->isHidden());
    EXPECT_FALSE(page->isComplete());
    // The first discovery answered nothing; the supervisor row is checked, so that is fine.
    EXPECT_EQ(page->supervisorStatus()->text(), "No supervisor found");
    EXPECT_EQ(page->supervisorIconKind(), "good");
    EXPECT_FALSE(page->supervisorWarning());
    // Every widget of the page, including the generated rows and group buttons, has an object
    // name.
    EXPECT_EQ(testsupport::unnamedWidgets(page), QStringList()) << "the rows and groups are named too";
}

TEST_F(ComponentSelectionPageTest, InstalledComponentsOpenWithUpgrade)
{
    open({{"vexa-worker", "7.4-2.el7"}, {"vexa-core", "7.4-2"}});
    // With components installed, Upgrade (u) is chosen on entry. Installed rows are checked and
    // locked, and rows not installed are unchecked and locked.
    EXPECT_TRUE(page_->groupButton("u")->isChecked());
    EXPECT_EQ(box("vexa-worker")->checkState(), Qt::Checked);
    EXPECT_FALSE(box("vexa-worker")->isEnabled());
    EXPECT_EQ(box("vexa-supervisor")->checkState(), Qt::Unchecked);
    EXPECT_FALSE(box("vexa-supervisor")->isEnabled());
    EXPECT_EQ(page_->findChild<QLabel *>("current_vexa-worker")->text(), "7.4-2");
    // "--" stands for a component that is not installed. In the final column it stands for one
    // that will not be installed.
    EXPECT_EQ(page_->findChild<QLabel *>("current_vexa-supervisor")->text(), "--");
    EXPECT_EQ(finalText("vexa-worker"), "7.5-1");
    EXPECT_EQ(finalText("vexa-supervisor"), "--");
}

TEST_F(ComponentSelectionPageTest, UninstallMakesACommitPageWithUninstallIcons)
{
    open({{"vexa-worker", "7.4-2"}});
    // Uninstall (n) turns the page into a commit page, and the installed row shows the partial
    // state with an icon in its final column. Choosing Custom (m) undoes both.
    choose("n");
    EXPECT_TRUE(page_->isCommitPage());
    EXPECT_EQ(box("vexa-worker")->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(page_->finalLabel("vexa-worker")->pixmap(Qt::ReturnByValue).isNull());
    choose("m");
    EXPECT_FALSE(page_->isCommitPage());
    EXPECT_TRUE(page_->finalLabel("vexa-worker")->pixmap(Qt::ReturnByValue).isNull());
}

TEST_F(ComponentSelectionPageTest, OneGroupAtATimeThoughDownloadOnlySitsApart)
{
    open();
    // Download (d) and Uninstall (n) are exclusive like the other groups. Leaving d also disables
    // the download key list.
    choose("d");
    choose("n");
    QStringList checked;
    for (QRadioButton *button : page_->findChildren<QRadioButton *>()) {
        if (button->isChecked())
            checked << button->text();
    }
    EXPECT_EQ(checked, QStringList{"Uninstall"});
    EXPECT_FALSE(page_->downloadKeyList()->isEnabled());
}

TEST_F(ComponentSelectionPageTest, CustomClicksCycleThroughUninstallForInstalledRowsOnly)
{
    open({{"vexa-worker", "7.4-2"}});
    choose("m");
    QStringList seen;
    // Qt::CheckState values are 0 Unchecked, 1 PartiallyChecked and 2 Checked. On an installed
    // row, clicks go checked, partial (uninstall), then unchecked.
    for (int i = 0; i < 3; ++i) {
        box("vexa-worker")->click();
        seen << QString::number(box("vexa-worker")->checkState());
    }
    EXPECT_EQ(seen, (QStringList{"2", "1", "0"}));
    seen.clear();
    // A row that is not installed skips the partial state: checked, then unchecked.
    for (int i = 0; i < 2; ++i) {
        box("vexa-supervisor")->click();
        seen << QString::number(box("vexa-supervisor")->checkState());
    }
    EXPECT_EQ(seen, (QStringList{"2", "0"}));
}

TEST_F(ComponentSelectionPageTest, EmptyKeyOffersOnlyDownloadAndTheListDrivesTheKey)
{
    // An empty key leaves Download as the only usable group, and the key list takes over the
    // choice of key. Its current entry is published as selected_manifest_os_key, and changing it
    // rebuilds which rows are shown.
    open({}, QString());
    EXPECT_TRUE(page_->groupButton("d")->isChecked());
    EXPECT_FALSE(page_->groupButton("c")->isEnabled());
    EXPECT_TRUE(page_->downloadKeyList()->isEnabled());
    EXPECT_EQ(page_->downloadKeyList()->currentText(), "CENTOS-7-x86_64");
    EXPECT_EQ(field("selected_manifest_os_key"), "CENTOS-7-x86_64");
    EXPECT_FALSE(box("vexa-tools")->isHidden());
    EXPECT_TRUE(box("vexa-worker")->isHidden());
    page_->downloadKeyList()->setCurrentText(KEY);
    EXPECT_EQ(field("selected_manifest_os_key"), KEY);
    EXPECT_FALSE(box("vexa-worker")->isHidden());
    EXPECT_EQ(box("vexa-worker")->checkState(), Qt::Checked);
    EXPECT_TRUE(box("vexa-tools")->isHidden());
}

TEST_F(ComponentSelectionPageTest, GoingBackAndForthBuildsTheRowsAfresh)
{
    open();
    // Leaving the page removes its rows. Entering again builds them once, so there are no
    // duplicates: 4 boxes and 7 radio buttons.
    wizard_.back();
    EXPECT_EQ(page_->rowBox("vexa-core"), nullptr);
    wizard_.next();
    ASSERT_NE(box("vexa-core"), nullptr);
    EXPECT_EQ(page_->findChildren<InstallerCheckBox *>().size(), 4);
    EXPECT_EQ(page_->findChildren<QRadioButton *>().size(), 7);
}

// --- Next

struct ListsCase {
    // Used as the generated test's name suffix.
    const char *name;
    const char *group;
    // Each click goes through InstallerCheckBox's cycle, so clicking an installed row twice moves
    // it from checked through partial.
    QStringList clicks;  // rows clicked after choosing the group
    // The expected published text, written as a bracketed list of quoted names, such as
    // "['vexa-worker']" or "[]" for none.
    const char *install;
    const char *uninstall;
};

class PublishedLists : public ComponentSelectionPageTest, public ::testing::WithParamInterface<ListsCase> {};

TEST_P(PublishedLists, NextPublishesTheListsAndTheGroup)
{
    const ListsCase &c = GetParam();
    open({{"vexa-core", "7.4-2"}});
    // A discovery that answered with an address and a version, so Next asks nothing about the
    // supervisor.
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.1', 'version': '7.5-1'}"), "Unknown");
    choose(c.group);
    for (const QString &name : c.clicks)
        page_->rowBox(name)->click();
    EXPECT_TRUE(page_->validatePage());
    EXPECT_EQ(field("install_components"), c.install);
    EXPECT_EQ(field("uninstall_components"), c.uninstall);
    EXPECT_EQ(field("selected_component_group"), c.group);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PublishedLists,
    ::testing::Values(
        ListsCase{"WorkerRole", "w", {}, "['vexa-core', 'vexa-worker']", "['vexa-core', 'vexa-worker']"},
        ListsCase{"CustomWorkerAndCoreRemoved", "m", {"vexa-worker", "vexa-core", "vexa-core"}, "['vexa-worker']",
                  "['vexa-core', 'vexa-worker']"},
        ListsCase{"CustomNothing", "m", {}, "[]", "[]"}),
    [](const auto &info) { return std::string(info.param.name); });

// A name holding a line break, a backslash or a quote stays one name in the published lists, which
// the later pages read back (written unescaped, such a name made the whole list unreadable, which
// they took for "no components").
TEST_F(ComponentSelectionPageTest, AwkwardComponentNamesReadBackFromThePublishedLists)
{
    QString manifest = QString::fromUtf8(manifestText());
    // Inserts, before the worker's entry, a component in group w whose quoted name holds an
    // escaped line break, backslash and quote. Decoded, it becomes the second name in expected.
    manifest.replace(QStringLiteral("{'name': 'vexa-worker',"),
                     QStringLiteral("{'name': 'vexa-plug\\nin \\\\ it\\'s', 'display': 'Plug-in', 'version': '7.5-1', "
                                    "'grouping': ['w']},\n        {'name': 'vexa-worker',"));
    open({}, KEY, manifest.toUtf8());
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.1', 'version': '7.5-1'}"), "Unknown");
    choose("w");
    ASSERT_TRUE(page_->validatePage());
    const QStringList expected{QStringLiteral("vexa-core"), QStringLiteral("vexa-plug\nin \\ it's"),
                               QStringLiteral("vexa-worker")};
    // registration::componentNames parses the published text back. It must give exactly the three
    // names in order, not nullopt.
    EXPECT_EQ(registration::componentNames(field("install_components")), std::make_optional(expected))
        << field("install_components").toStdString();
    // The line break is written escaped, so the published text itself holds none.
    EXPECT_FALSE(field("install_components").contains(QLatin1Char('\n')));
    EXPECT_EQ(page_->nextId(), 60) << "there is something to download";
}

TEST_F(ComponentSelectionPageTest, NextGoesToTheInstallPageWhenNothingIsDownloaded)
{
    open({{"vexa-core", "7.4-2"}});
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.1', 'version': '7.5-1'}"), "Unknown");
    choose("m");
    // Custom with no rows checked downloads nothing, so Next skips page 60 and goes straight to
    // 70. The worker role has rows to fetch, so it goes to 60.
    ASSERT_TRUE(page_->validatePage());
    EXPECT_EQ(page_->nextId(), 70);
    choose("w");
    ASSERT_TRUE(page_->validatePage());
    EXPECT_EQ(page_->nextId(), 60);
}

TEST_F(ComponentSelectionPageTest, UninstallEverythingIsAnsweredAtOnce)
{
    platform::ScopedOverride windows(platform::Os::Windows);
    open({{"vexa-worker", "7.4-2"}});
    page_->updateSupervisorDiscovery(QStringLiteral("{}"), "Unknown");
    choose("n");
    // Each answer is used once, in order: the first validatePage meets No and stays, and the
    // second meets Yes and goes on.
    script_.answer("Uninstall Everything?", QMessageBox::No, QString(), 1);
    script_.answer("Uninstall Everything?", QMessageBox::Yes, QString(), 1);
    EXPECT_FALSE(page_->validatePage());
    EXPECT_TRUE(page_->validatePage());
    EXPECT_EQ(script_.shownTitles(), (QStringList{"Uninstall Everything?", "Uninstall Everything?"}));
    EXPECT_EQ(script_.shown().at(0).text, "You are about to remove all Vexa components from this machine.\n\nAre you sure?");
    // The box offers No as its default button.
    EXPECT_EQ(script_.shown().at(0).defaultButton, QMessageBox::No) << "Enter keeps the components";
}

TEST_F(ComponentSelectionPageTest, WorkerModeIsAskedOffLinuxOnly)
{
    platform::ScopedOverride windows(platform::Os::Windows);
    open();
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.1', 'version': '7.5-1'}"), "Unknown");
    choose("w");
    QString preselected;
    // Rejecting the dialog keeps the user on the page and publishes no worker_mode. The value
    // preselected in the mode list is recorded before rejecting.
    script_.answerDialog("Worker Mode", [&](QDialog &dialog) {
        preselected = static_cast<WorkerModeDialog &>(dialog).modeList()->currentText();
        return int(QDialog::Rejected);
    }, 1);
    EXPECT_FALSE(page_->validatePage());
    EXPECT_EQ(preselected, "Desktop User (Current User)");
    EXPECT_EQ(field("worker_mode"), "");

    script_.answerDialog("Worker Mode", [](QDialog &dialog) {
        // The second entry of the mode list is published as "service".
        static_cast<WorkerModeDialog &>(dialog).modeList()->setCurrentIndex(1);
        return int(QDialog::Accepted);
    }, 1);
    EXPECT_TRUE(page_->validatePage());
    EXPECT_EQ(field("worker_mode"), "service");
}

// Without a mode the install page would put the new worker into desktop mode and stop its service.
TEST_F(ComponentSelectionPageTest, ALinuxWorkerRunsAsTheServiceWithoutBeingAsked)
{
    open();
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.1', 'version': '7.5-1'}"), "Unknown");
    choose("w");
    EXPECT_TRUE(page_->validatePage());
    EXPECT_EQ(field("worker_mode"), "service");
    // On Linux no box or dialog is shown for the worker role when a supervisor address is known.
    EXPECT_EQ(script_.shownTitles(), QStringList());
}

TEST_F(ComponentSelectionPageTest, ALinuxWorkerRunsAsTheServiceAlsoWhenMissingXinetdIsIgnored)
{
    open({{"xinetd", ""}});
    page_->updateSupervisorDiscovery(QStringLiteral("{}"), "Unknown");
    choose("w");
    // Ignore on the missing xinetd box still ends with worker_mode set to "service".
    script_.answer("xinetd server required", QMessageBox::Ignore);
    EXPECT_TRUE(page_->validatePage());
    EXPECT_EQ(field("worker_mode"), "service");
}

TEST_F(ComponentSelectionPageTest, MissingSupervisorAddressStartsADiscoveryAndRefuses)
{
    open();
    // A discovery result without an address puts a warning on the supervisor status once a role
    // needing a supervisor is chosen.
    page_->updateSupervisorDiscovery(QStringLiteral("{}"), "Unknown");
    choose("w");
    EXPECT_TRUE(page_->supervisorWarning());
    EXPECT_EQ(page_->supervisorIconKind(), "warning");
    QString message;
    script_.answerDialog("Manual Supervisor Discovery", [&](QDialog &dialog) {
        auto &supervisor = static_cast<VxSupervisorDialog &>(dialog);
        message = supervisor.message()->text();
        // With no other supervisor found, the dialog hides the domain field and asks only for an
        // address.
        EXPECT_TRUE(supervisor.domainField()->isHidden());
        supervisor.addressField()->setText(QStringLiteral("127.0.0.1"));
        return int(QDialog::Accepted);
    }, 1);
    // The spy must be attached before validatePage, because accepting the dialog starts a new ping
    // of the typed address.
    QSignalSpy discovery(page_->supervisorPing(), &WorkerThread::result);
    // Accepting an address still refuses Next; the address is published and a discovery of it is
    // started.
    EXPECT_FALSE(page_->validatePage());
    EXPECT_TRUE(message.startsWith("No supervisor was found."));
    EXPECT_EQ(field("vx_supervisor"), "127.0.0.1");
    EXPECT_EQ(page_->supervisorPing()->target(), "127.0.0.1");
    // A discovery of that address ran (nothing answers here).
    EXPECT_TRUE(discovery.count() > 0 || discovery.wait(60000));

    // The discovery of that address answered: Next goes on.
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.1', 'version': '7.5-1'}"), "Unknown");
    EXPECT_TRUE(page_->validatePage());
}

TEST_F(ComponentSelectionPageTest, MissingSupervisorIgnoredAfterConfirmation)
{
    open();
    page_->updateSupervisorDiscovery(QStringLiteral("{}"), "Unknown");
    choose("w");
    script_.answer("Ignore Supervisor Settings?", QMessageBox::No, QString(), 1);
    script_.answer("Ignore Supervisor Settings?", QMessageBox::Yes, QString(), 1);
    script_.answerDialog("Manual Supervisor Discovery", [](QDialog &dialog) {
        auto &supervisor = static_cast<VxSupervisorDialog &>(dialog);
        // Each click of Ignore asks "Ignore Supervisor Settings?". The scripted No leaves the
        // dialog open with result 0, and the scripted Yes closes it, and its result is handed
        // back.
        supervisor.ignoreButton()->click();  // No: the dialog stays
        EXPECT_EQ(supervisor.result(), 0);
        supervisor.ignoreButton()->click();  // Yes
        return supervisor.result();
    }, 1);
    EXPECT_TRUE(page_->validatePage());
    // Ignoring publishes an empty supervisor address.
    EXPECT_EQ(field("vx_supervisor"), "");
    ASSERT_EQ(script_.shown().size(), 3);
    EXPECT_TRUE(script_.shown().at(0).informativeText.contains(
        "No supervisor was found.  Until you install a working supervisor, Vexa! will not function on this computer."));
}

TEST_F(ComponentSelectionPageTest, DuplicateSupervisorNeedsADomain)
{
    open();
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.9', 'version': '7.5-1'}"), "Unknown");
    choose("s");
    EXPECT_EQ(page_->supervisorIconKind(), "warning");
    QString message;
    int round = 0;
    // No count is given, so this answers every time the dialog appears. round++ == 0 is true only
    // on the first call, so the domain is empty once and "second" afterwards.
    script_.answerDialog("Manual Supervisor Discovery", [&](QDialog &dialog) {
        auto &supervisor = static_cast<VxSupervisorDialog &>(dialog);
        message = supervisor.message()->text();
        supervisor.domainField()->setText(round++ == 0 ? QString() : QStringLiteral("second"));
        supervisor.addressField()->setText(QStringLiteral("10.0.0.2"));
        return int(QDialog::Accepted);
    });
    // The first round, with an empty domain, meets this error box and Next is refused. The second
    // round supplies "second" and goes on.
    script_.answer("Error", QMessageBox::Ok, "You must supply a value for vx_domain");
    EXPECT_FALSE(page_->validatePage());
    EXPECT_TRUE(message.startsWith("Another supervisor was found at 127.0.0.9. It is strongly recommended"));
    EXPECT_TRUE(page_->validatePage());
    EXPECT_EQ(field("vx_domain"), "second");
    EXPECT_EQ(field("vx_supervisor"), "10.0.0.2");
}

TEST_F(ComponentSelectionPageTest, LocalSupervisorRunningAsksNothing)
{
    localSupervisor_ = true;
    open();
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.9', 'version': '7.5-1'}"), "Unknown");
    choose("s");
    EXPECT_EQ(page_->supervisorIconKind(), "good");
    EXPECT_FALSE(page_->supervisorWarning());
    EXPECT_TRUE(page_->validatePage());
    EXPECT_TRUE(script_.shown().isEmpty());
}

// --- Prerequisites

TEST_F(ComponentSelectionPageTest, OldPythonShowsTheMissingBoxAndIgnoreGoesOn)
{
    // Any command starting with "python3 -c" exits 1, which the page takes as a Python below 3.6
    // or none at all.
    runner_.answer(QRegularExpression("^python3 -c"), CommandResult{1, QString(), QString()});
    open();
    page_->updateSupervisorDiscovery(QStringLiteral("{}"), "Unknown");
    choose("c");
    // Ok keeps the user on the page, and Ignore lets Next go on. The version check runs again on
    // each validatePage.
    script_.answer("Python3 Missing", QMessageBox::Ok, QString(), 1);
    script_.answer("Python3 Missing", QMessageBox::Ignore, QString(), 1);
    EXPECT_FALSE(page_->validatePage());
    EXPECT_TRUE(page_->validatePage());
    // The first command the page runs is the Python 3.6 check through the shell-style text shown.
    EXPECT_EQ(runner_.texts().first(),
              "python3 -c \"import sys; vers=sys.version_info[:]; exit(not(vers[0] == 3 and vers[1] >= 6))\"");
    EXPECT_EQ(script_.shown().at(0).text,
              "Python3 (3.6 or above) is required for the supervisor installation process.\n\n"
              "Please cancel this installation and install Python3 first, making sure that it is also added to PATH.");
}

struct InterpreterCase {
    const char *name;
    platform::Os os;
    const char *supervisor;
    // Empty means no interpreter check may run. Otherwise the single expected command, split into
    // arguments.
    QStringList command;  // empty: no interpreter test
};

class InterpreterTest : public ComponentSelectionPageTest, public ::testing::WithParamInterface<InterpreterCase> {};

TEST_P(InterpreterTest, WhichInterpreterIsTested)
{
    const InterpreterCase &c = GetParam();
    platform::ScopedOverride os(c.os);
    open({}, KEY, manifestText(QString::fromLatin1(c.supervisor)));
    page_->updateSupervisorDiscovery(QStringLiteral("{}"), "Unknown");
    choose("s");
    // Answers the worker mode dialog every time it appears, since which systems show it depends on
    // c.os. The result of validatePage is ignored, and only the commands run are checked.
    script_.answerDialog("Worker Mode", [](QDialog &) { return int(QDialog::Accepted); });
    page_->validatePage();
    QList<QStringList> interpreters;
    for (const QStringList &command : runner_.commands()) {
        // Only commands testing sys.version_info count as interpreter checks.
        if (command.join(' ').contains("sys.version_info"))
            interpreters << command;
    }
    if (c.command.isEmpty())
        EXPECT_TRUE(interpreters.isEmpty());
    else
        EXPECT_EQ(interpreters, QList<QStringList>{c.command});
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterpreterTest,
    ::testing::Values(
        InterpreterCase{"Linux72", platform::Os::Linux, "7.2-0", {}},
        InterpreterCase{"Mac72", platform::Os::MacOS, "7.2-0", {}},
        InterpreterCase{"Windows72", platform::Os::Windows, "7.2-0",
                        {"python", "-c", "import sys; vers=sys.version_info[:]; exit(not(vers[0] == 2 and vers[1] >= 6))"}},
        InterpreterCase{"Windows75", platform::Os::Windows, "7.5-1",
                        {"py", "-3", "-c", "import sys; vers=sys.version_info[:]; exit(not(vers[0] == 3 and vers[1] >= 6))"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ComponentSelectionPageTest, MissingXinetdOffersTheAptCommandAndIgnoreAccepts)
{
    open({{"xinetd", ""}});
    page_->updateSupervisorDiscovery(QStringLiteral("{}"), "Unknown");
    choose("w");
    // Ok refuses Next. Ignore accepts at once, and with no supervisor address known, the
    // supervisor dialog would otherwise have appeared.
    script_.answer("xinetd server required", QMessageBox::Ok, QString(), 1);
    script_.answer("xinetd server required", QMessageBox::Ignore, QString(), 1);
    EXPECT_FALSE(page_->validatePage());
    // Ignore accepts at once: the supervisor dialog is not shown.
    EXPECT_TRUE(page_->validatePage());
    EXPECT_EQ(script_.shownTitles(), (QStringList{"xinetd server required", "xinetd server required"}));
    EXPECT_TRUE(script_.shown().at(0).text.contains("You can install this via apt-get with a command"));
}

TEST_F(ComponentSelectionPageTest, OldSupervisorNeedsADatabasePackage)
{
    // A 6.4-2 supervisor in the manifest, with no mysql-server entry in installed_, so the
    // database package counts as missing.
    open({}, KEY, manifestText(QStringLiteral("6.4-2")));
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.1', 'version': '7.5-1'}"), "Unknown");
    localSupervisor_ = true;
    choose("s");
    script_.answer("mysql server required", QMessageBox::Ok, QString(), 1);
    EXPECT_FALSE(page_->validatePage());
    EXPECT_TRUE(script_.shown().at(0).text.startsWith("The package \"mysql\" or \"mariadb\" must be installed"));
}

struct UpgradeCase {
    const char *name;
    // The installed supervisor version, possibly unreadable.
    const char *installed;
    // The titles of the boxes expected, in order.
    QStringList boxes;
};

class SupervisorUpgrade : public ComponentSelectionPageTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(SupervisorUpgrade, NoticesBeforeTheDatabaseChanges)
{
    const UpgradeCase &c = GetParam();
    localSupervisor_ = true;
    open({{"vexa-supervisor", QString::fromLatin1(c.installed)}});
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.1', 'version': '7.5-1'}"), "Unknown");
    choose("u");
    // Ok on the notice and Ignore on the transfer box both let Next go on, so each case ends
    // accepted whatever boxes it shows.
    script_.answer("Notice!", QMessageBox::Ok);
    script_.answer("Transfer Data from Old DB?", QMessageBox::Ignore);
    EXPECT_TRUE(page_->validatePage());
    EXPECT_EQ(script_.shownTitles(), c.boxes);
    for (const messageBoxes::Shown &shown : script_.shown()) {
        if (shown.title == QLatin1String("Transfer Data from Old DB?")) {
            // The transfer box offers Cancel as its default button.
            EXPECT_EQ(shown.defaultButton, QMessageBox::Cancel) << "Enter keeps the old database";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SupervisorUpgrade,
    ::testing::Values(UpgradeCase{"From64", "6.4-2", {"Notice!", "Transfer Data from Old DB?"}},
                      UpgradeCase{"From65", "6.5-0", {"Transfer Data from Old DB?"}},
                      UpgradeCase{"From70", "7.0-3", {}},
                      UpgradeCase{"Unreadable", "beta", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ComponentSelectionPageTest, CancelInTheNoticeKeepsTheUserOnThePage)
{
    localSupervisor_ = true;
    open({{"vexa-supervisor", "6.4-2"}});
    page_->updateSupervisorDiscovery(QStringLiteral("{'address': '127.0.0.1', 'version': '7.5-1'}"), "Unknown");
    choose("u");
    // Cancel on the notice refuses Next, so no transfer box follows.
    script_.answer("Notice!", QMessageBox::Cancel);
    EXPECT_FALSE(page_->validatePage());
    EXPECT_TRUE(script_.shown().at(0).text.contains("Are you sure you want to continue with the install now?"));
}

}  // namespace

namespace {

// The box's own flag decides only what a click offers; QCheckBox's tristate flag stays set, so
// the program may show the partial state whatever a click may do.
TEST(InstallerCheckBoxClicks, PartialIsOfferedToAClickOnlyWhileAllowed)
{
    InstallerCheckBox box(QStringLiteral("vexa-core"));
    // A new box offers the partial state to clicks and has the tristate flag set.
    EXPECT_TRUE(box.partialOnClick());
    EXPECT_TRUE(box.isTristate());
    QStringList seen;
    for (int click = 0; click < 3; ++click) {
        box.click();
        seen << QString::number(int(box.checkState()));
    }
    EXPECT_EQ(seen, (QStringList{"2", "1", "0"})) << "checked, partially checked, unchecked";

    // Turning the offer off leaves the tristate flag set. Clicks then alternate between checked
    // and unchecked, yet setCheckState can still show the partial state.
    box.setPartialOnClick(false);
    EXPECT_TRUE(box.isTristate());
    box.click();
    EXPECT_EQ(box.checkState(), Qt::Checked);
    box.click();
    EXPECT_EQ(box.checkState(), Qt::Unchecked) << "a click skips the partial state";
    box.setCheckState(Qt::PartiallyChecked);
    EXPECT_EQ(box.checkState(), Qt::PartiallyChecked) << "the program may still set it";
}

}  // namespace
