// The wizard frame: its pages at their fixed ids, the relaunch start, the privilege refusals, the
// branding hook-up and the message handler of the graphical run.
#include "wizard/installerWizard.h"

#include "utils/base/platform.h"
#include "utils/brand/messageBoxes.h"
#include "utils/platform/hostNaming.h"
#include "wizard/licensePage.h"
#include "wizard/manifestSelectionPage.h"

#include <QAbstractButton>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using brandWidgets::BrandSideBar;

// Page ids of a full run in wizard order. The relaunch cases expect only the last two, 70 and 80,
// so every page-list check compares against this list or that pair.
const QList<int> FULL{10, 30, 40, 50, 60, 70, 80};

// Each reason the message-box script reports, such as a box nobody answered, becomes a non-fatal
// gtest failure, so the test runs on and reports all of them instead of blocking on a dialog.
messageBoxes::Script::FailureHandler failTest()
{
    return [](const QString &why) { ADD_FAILURE() << why.toStdString(); };
}

// An administrator on Linux, whoever runs the tests.
struct AdminOnLinux {
    // Both overrides live as long as the struct, so one declared at the top of a test fixes the
    // platform and the privilege answer for the whole test. The platform override is declared
    // first and is therefore undone last.
    platform::ScopedOverride os{platform::Os::Linux};
    VexaInstaller::ScopedAdministratorCheck admin{true};
};

// Reads each step's state string in the side bar's own page-id order, so entry i belongs to
// pageIds().at(i). For example, after one next() on a relaunch it gives {"done", "active"}.
QStringList stepStates(const VexaInstaller &wizard)
{
    const BrandSideBar *bar = wizard.branding()->sideBar();
    QStringList out;
    for (int id : bar->pageIds())
        out << bar->step(id)->state();
    return out;
}

TEST(InstallerWizard, FullRunHoldsEveryPageAtItsId)
{
    AdminOnLinux admin;
    // No registration, no path, not root and no stderr path: an ordinary first run, which is
    // expected to build all seven pages.
    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    EXPECT_FALSE(wizard.refused());
    EXPECT_EQ(wizard.pageIds(), FULL);
    EXPECT_EQ(wizard.startId(), 10);
    EXPECT_EQ(wizard.windowTitle(), "Vexa! Installer 5.0-0");
    EXPECT_EQ(wizard.size(), QSize(940, 620));
    EXPECT_TRUE(wizard.testOption(QWizard::NoBackButtonOnStartPage));
    EXPECT_EQ(wizard.wizardStyle(), QWizard::ModernStyle);
    ASSERT_NE(wizard.branding(), nullptr);
    EXPECT_EQ(wizard.branding()->theme(), "dark");
    // The side widget the wizard shows is the branding side bar itself, not a copy, so step marks
    // set by navigation appear beside the pages.
    EXPECT_EQ(wizard.sideWidget(), wizard.branding()->sideBar());
    EXPECT_EQ(wizard.branding()->sideBar()->pageIds(), FULL);
    EXPECT_EQ(wizard.branding()->sideBar()->versionLabel()->text(), "Version 5.0-0");

    const QStringList titles{"Welcome!",           "License Agreement",    "Select Package Manifest",
                             "Component Selection", "Download/Verification", "Install/Upgrade",
                             "Finished/Testing"};
    // Titles are paired with FULL by position. The id streamed after a failed check names the page
    // whose title differs.
    for (int i = 0; i < FULL.size(); ++i)
        EXPECT_EQ(wizard.page(FULL.at(i))->title(), titles.at(i)) << FULL.at(i);
}

TEST(InstallerWizard, RelaunchStartsAtTheInstallPageWithBackHidden)
{
    AdminOnLinux admin;
    // A mapping with a single key already counts as a relaunch (see the parameterized cases
    // below), so only the install and finish pages are built.
    const Registration registration{{"selected_component_group", "c"}};
    VexaInstaller wizard(registration, "/tmp/x.vks", true, "/tmp/err.txt");
    EXPECT_EQ(wizard.pageIds(), (QList<int>{70, 80}));
    EXPECT_EQ(wizard.registration(), std::optional<Registration>(registration));
    EXPECT_EQ(wizard.vksPath(), "/tmp/x.vks");
    EXPECT_TRUE(wizard.root());
    EXPECT_EQ(wizard.stderrPath(), "/tmp/err.txt");

    // isVisible() is false for every child until the window is shown, so the Back button checks
    // only mean something after show and the wait for exposure.
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    EXPECT_EQ(wizard.currentId(), 70);
    // Page 70 is the start page here, so Back stays hidden as it does on the welcome page of a
    // full run.
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
    EXPECT_EQ(stepStates(wizard), (QStringList{"active", "pending"}));
    EXPECT_EQ(wizard.branding()->sideBar()->step(70)->text(), "Install");
    // Moving from 70 to 80 marks the install step done and makes Back visible, because 80 is no
    // longer the start page.
    wizard.next();
    EXPECT_EQ(wizard.currentId(), 80);
    EXPECT_TRUE(wizard.button(QWizard::BackButton)->isVisible());
    EXPECT_EQ(stepStates(wizard), (QStringList{"done", "active"}));
}

// name becomes the test-name suffix. pages is the expected page list, and its size also gives the
// expected isRelaunch answer.
struct RelaunchCase {
    const char *name;
    std::optional<Registration> registration;
    QList<int> pages;
};

class RelaunchRule : public ::testing::TestWithParam<RelaunchCase> {};

TEST_P(RelaunchRule, OnlyARealRegistrationStartsAtTheInstallPage)
{
    AdminOnLinux admin;
    const RelaunchCase &c = GetParam();
    // A two-page list and isRelaunch() must agree case by case: true exactly for the cases that
    // expect {70, 80}.
    EXPECT_EQ(VexaInstaller::isRelaunch(c.registration), c.pages.size() == 2);
    VexaInstaller wizard(c.registration, "/tmp/x.vks", true, QString());
    EXPECT_EQ(wizard.pageIds(), c.pages);
    EXPECT_EQ(wizard.startId(), c.pages.first());
}

// Absent and empty registrations give a full run. Any key makes it a relaunch, even one whose
// value is an empty string, so the rule is a non-empty mapping.
INSTANTIATE_TEST_SUITE_P(
    Registrations, RelaunchRule,
    ::testing::Values(RelaunchCase{"none", std::nullopt, FULL},
                      RelaunchCase{"emptyMapping", Registration{}, FULL},
                      RelaunchCase{"oneKey", Registration{{"selected_component_group", "c"}}, {70, 80}},
                      RelaunchCase{"emptyValues", Registration{{"install_components", ""}}, {70, 80}}),
    [](const auto &info) { return std::string(info.param.name); });

// The parameter is the theme name handed to setTheme, so the minimum-size layout is checked in
// both themes.
class MinimumWindow : public ::testing::TestWithParam<QString> {};

TEST_P(MinimumWindow, KeepsTheSideBarAndTheThemeButtonWhole)
{
    AdminOnLinux admin;
    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    wizard.branding()->setTheme(GetParam());
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    EXPECT_LE(wizard.minimumWidth(), 940);
    EXPECT_LE(wizard.minimumHeight(), 620);
    // Qt clamps a resize below the minimum size to that minimum. The short wait lets the layout
    // settle before sizes are read.
    wizard.resize(200, 150);  // as small as the user could drag it
    QTest::qWait(20);
    EXPECT_EQ(wizard.size(), wizard.minimumSize());

    const BrandSideBar *bar = wizard.branding()->sideBar();
    // The side bar's rectangle in the wizard's coordinates, found by mapping its origin, so it can
    // be compared with wizard.rect().
    const QRect barRect(bar->mapTo(&wizard, QPoint(0, 0)), bar->size());
    EXPECT_TRUE(wizard.rect().contains(barRect)) << "side bar ends at " << barRect.bottom() << " in a window " << wizard.height() << " tall";
    EXPECT_GE(bar->height(), bar->minimumHeight());
    const QWidget *lastStep = bar->step(80);
    // The bottom edge of the last step (id 80) must not pass the window's bottom, so no step is
    // cut off at the minimum size.
    EXPECT_LE(lastStep->mapTo(&wizard, QPoint(0, lastStep->height())).y(), wizard.height());
    // QRect::bottom() is inclusive (top + height - 1), so the label's exclusive bottom may equal
    // barRect.bottom() + 1 and still lie inside the bar.
    EXPECT_LE(bar->versionLabel()->mapTo(&wizard, QPoint(0, bar->versionLabel()->height())).y(), barRect.bottom() + 1);

    // CustomButton1 is the theme button, which the toggle test shows as "Light mode" or "Dark
    // mode". Each of the three buttons must fit in the window, be no narrower than its size hint
    // and start right of the side bar.
    for (QWizard::WizardButton which : {QWizard::CustomButton1, QWizard::NextButton, QWizard::CancelButton}) {
        const QAbstractButton *b = wizard.button(which);
        const QRect r(b->mapTo(&wizard, QPoint(0, 0)), b->size());
        EXPECT_TRUE(wizard.rect().contains(r)) << b->text().toStdString();
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        EXPECT_GE(r.left(), barRect.right()) << b->text().toStdString() << " under the side bar";
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, MinimumWindow, ::testing::Values(QString("dark"), QString("light")),
                         [](const auto &info) { return info.param.toStdString(); });

TEST(InstallerWizard, StepMarksFollowNavigationBothWays)
{
    AdminOnLinux admin;
    qputenv("VEXA_DOWNLOAD_HOST", "http://127.0.0.1:1");  // no repository: nothing leaves the machine
    QTemporaryDir work;
    QFile manifest(work.filePath("farm.vmf"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    // The only key of all_components is this host's manifest OS key, with an empty component list,
    // so the manifest fits the machine that runs the test.
    manifest.write(QStringLiteral("version = '7.5-1'\nall_components = {'%1': []}\n")
                       .arg(generalUtils::currentManifestOsKey())
                       .toUtf8());
    manifest.close();
    messageBoxes::Script script(failTest());
    // A file dialog with this title is answered with the manifest's path instead of waiting for a
    // user.
    script.answerFile("Local manifest (vmf/vmx) file", manifest.fileName());

    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
    // Row i holds the expected marks while on FULL.at(i). The loop covers the first four pages and
    // rests on component selection (id 50).
    const QList<QStringList> expected{
        {"active", "pending", "pending", "pending", "pending", "pending", "pending"},
        {"done", "active", "pending", "pending", "pending", "pending", "pending"},
        {"done", "done", "active", "pending", "pending", "pending", "pending"},
        {"done", "done", "done", "active", "pending", "pending", "pending"},
    };
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(wizard.currentId(), FULL.at(i));
        EXPECT_EQ(stepStates(wizard), expected.at(i));
        // Agree to the licence, and take a local manifest that has this machine's key.
        if (FULL.at(i) == 30)
            static_cast<LicensePage *>(wizard.currentPage())->agreeButton()->click();
        if (FULL.at(i) == 40)
            static_cast<ManifestSelectionPage *>(wizard.currentPage())->localOption().radio->click();
        // No next() after the last row, so the wizard stays on page 50 before going back.
        if (i + 1 < expected.size())
            wizard.next();
    }
    qunsetenv("VEXA_DOWNLOAD_HOST");
    // Two steps back go 50 to 40 to 30. The marks then equal row 1 again, so going back resets the
    // pages left behind to pending.
    wizard.back();
    wizard.back();
    EXPECT_EQ(wizard.currentId(), 30);
    EXPECT_EQ(stepStates(wizard), expected.at(1));
}

TEST(InstallerWizard, ToggleThemeSwitchesTheBranding)
{
    AdminOnLinux admin;
    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    // The wizard starts dark. Each toggle flips the branding theme and makes the custom button
    // name the other theme; the style sheet is compared after the first toggle.
    wizard.toggleTheme();
    EXPECT_EQ(wizard.branding()->theme(), "light");
    EXPECT_EQ(wizard.buttonText(QWizard::CustomButton1), "Dark mode");
    EXPECT_EQ(wizard.styleSheet(), theme::styleSheet("light"));
    wizard.toggleTheme();
    EXPECT_EQ(wizard.branding()->theme(), "dark");
    EXPECT_EQ(wizard.buttonText(QWizard::CustomButton1), "Light mode");
}

struct PrivilegeCase {
    const char *name;
    platform::Os os;
    bool administrator;
    const char *refusal;  // nullptr: the wizard opens
};

class Privileges : public ::testing::TestWithParam<PrivilegeCase> {};

TEST_P(Privileges, RefuseWithABoxOnLinuxAndWindowsOnly)
{
    // Each case sets its own platform and privilege answer, so AdminOnLinux is not used here.
    const PrivilegeCase c = GetParam();
    platform::ScopedOverride os(c.os);
    VexaInstaller::ScopedAdministratorCheck admin(c.administrator);
    messageBoxes::Script script(failTest());
    // The refusal box is answered Ok whether or not it appears. The opening cases then check that
    // nothing was shown.
    script.answer("Non-admin install", QMessageBox::Ok);

    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    if (c.refusal) {
        EXPECT_TRUE(wizard.refused());
        // refusalStatus() is static and reads 1 after a refusal.
        EXPECT_EQ(VexaInstaller::refusalStatus(), 1);
        EXPECT_TRUE(wizard.pageIds().isEmpty());  // refused before any page is built
        ASSERT_EQ(script.shown().size(), 1);
        const messageBoxes::Shown &box = script.shown().first();
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.title, "Non-admin install");
        EXPECT_EQ(box.text, c.refusal);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
    } else {
        EXPECT_FALSE(wizard.refused());
        EXPECT_TRUE(script.shown().isEmpty());
        EXPECT_EQ(wizard.pageIds(), FULL);
    }
}

// Only non-administrators on Linux and Windows are refused. A non-administrator on macOS opens the
// full wizard with no box.
INSTANTIATE_TEST_SUITE_P(
    Platforms, Privileges,
    ::testing::Values(PrivilegeCase{"linuxUser", platform::Os::Linux, false, "You must run this program as root or sudo."},
                      PrivilegeCase{"windowsUser", platform::Os::Windows, false,
                                    "You must run this program as an Administrator."},
                      PrivilegeCase{"macUser", platform::Os::MacOS, false, nullptr},
                      PrivilegeCase{"linuxRoot", platform::Os::Linux, true, nullptr},
                      PrivilegeCase{"windowsAdmin", platform::Os::Windows, true, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InstallerWizard, MessageHandlerDropsEveryMessage)
{
    // Flushes stdio's buffer before fd 2 is redirected, so earlier output cannot land in the
    // capture file.
    std::fflush(stderr);
    // mkstemp overwrites the trailing XXXXXX in place and opens the file, so the template must be
    // a writable array, not a pointer to a literal.
    char path[] = "/tmp/vexa_qtmsg_XXXXXX";
    const int capture = ::mkstemp(path);
    ASSERT_GE(capture, 0);
    // A duplicate of the real stderr is kept so fd 2 can be restored once the three messages are
    // sent.
    const int saved = ::dup(2);
    ::dup2(capture, 2);
    // The handler is installed directly, and the previous one is restored right after, so later
    // tests print Qt messages as before.
    const QtMessageHandler previous = qInstallMessageHandler(VexaInstaller::_qtMessageHandler);
    qDebug("debug text");
    qWarning("warning text");
    qCritical("critical text");
    qInstallMessageHandler(previous);
    // A second flush before fd 2 is restored, so anything still buffered goes to the capture file,
    // not the terminal.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(capture);
    QFile file(QString::fromLatin1(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // An empty file shows the handler wrote nothing for any of the debug, warning or critical
    // levels.
    EXPECT_EQ(file.readAll(), QByteArray());
    file.remove();
}

}  // namespace
