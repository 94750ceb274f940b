// The wizard frame: its pages at their fixed ids, the relaunch start, the privilege refusals, the
// branding hook-up and the message handler of the graphical run.
#include "installerWizard.h"

#include "utils/brand/messageBoxes.h"
#include "utils/platform/platform.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QWizardPage>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using brandWidgets::BrandSideBar;

// The seven page ids of a full run, in order. Tests compare both the wizard's page list and the
// side bar's step list with it, and index it in step with the expected titles and the rows of step
// states.
const QList<int> FULL{10, 30, 40, 50, 60, 70, 80};

// Gives the message box script a handler that records each complaint as a non-fatal gtest failure
// carrying the script's reason, so the test keeps running and its later expectations still report.
messageBoxes::Script::FailureHandler failTest()
{
    return [](const QString &why) { ADD_FAILURE() << why.toStdString(); };
}

// An administrator on Linux, whoever runs the tests.
struct AdminOnLinux {
    // Both members are declared before the wizard in every test that uses them, so the platform
    // and the administrator answer are already in force when the wizard's constructor runs.
    platform::ScopedOverride os{platform::Os::Linux};
    VexaInstaller::ScopedAdministratorCheck admin{true};
};

// Collects one state string per side-bar step, in the bar's page-id order, so a test can compare
// the whole row at once; on the second of two pages this gives {"done", "active"}.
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
    // The arguments come in the order registration, kickstart path, root flag, stderr path, as the
    // accessors in the relaunch test show; all-empty is the plain interactive start.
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
    // The branding's side bar is installed as the wizard's side widget, so the step marks a user
    // sees are the ones the branding updates.
    EXPECT_EQ(wizard.sideWidget(), wizard.branding()->sideBar());
    EXPECT_EQ(wizard.branding()->sideBar()->pageIds(), FULL);
    EXPECT_EQ(wizard.branding()->sideBar()->versionLabel()->text(), "Version 5.0-0");

    const QStringList titles{"Welcome!",           "License Agreement",    "Select Package Manifest",
                             "Component Selection", "Download/Verification", "Install/Upgrade",
                             "Finished/Testing"};
    // Titles are checked pairwise against FULL, and the page id is streamed into the failure so a
    // mismatch names its page.
    for (int i = 0; i < FULL.size(); ++i)
        EXPECT_EQ(wizard.page(FULL.at(i))->title(), titles.at(i)) << FULL.at(i);
}

TEST(InstallerWizard, RelaunchStartsAtTheInstallPageWithBackHidden)
{
    AdminOnLinux admin;
    // With a registration and the relaunch arguments, the wizard keeps only the install and
    // finished pages, 70 and 80, and stores each argument unchanged.
    const Registration registration{{"selected_component_group", "c"}};
    VexaInstaller wizard(registration, "/tmp/x.vks", true, "/tmp/err.txt");
    EXPECT_EQ(wizard.pageIds(), (QList<int>{70, 80}));
    EXPECT_EQ(wizard.registration(), std::optional<Registration>(registration));
    EXPECT_EQ(wizard.vksPath(), "/tmp/x.vks");
    EXPECT_TRUE(wizard.root());
    EXPECT_EQ(wizard.stderrPath(), "/tmp/err.txt");

    wizard.show();
    // Current id and button visibility are only meaningful on a shown window, so the test waits
    // for it to be exposed before checking them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    EXPECT_EQ(wizard.currentId(), 70);
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
    EXPECT_EQ(stepStates(wizard), (QStringList{"active", "pending"}));
    // The side-bar label is the short step name, not the page title "Install/Upgrade".
    EXPECT_EQ(wizard.branding()->sideBar()->step(70)->text(), "Install");
    wizard.next();
    EXPECT_EQ(wizard.currentId(), 80);
    // NoBackButtonOnStartPage hides Back only on the start page, so it comes back once page 80 is
    // current.
    EXPECT_TRUE(wizard.button(QWizard::BackButton)->isVisible());
    EXPECT_EQ(stepStates(wizard), (QStringList{"done", "active"}));
}

TEST(InstallerWizard, StepMarksFollowNavigationBothWays)
{
    AdminOnLinux admin;
    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
    // One row per visited page: earlier steps are done, the current one is active and later ones
    // are pending. Only the first four pages are walked.
    const QList<QStringList> expected{
        {"active", "pending", "pending", "pending", "pending", "pending", "pending"},
        {"done", "active", "pending", "pending", "pending", "pending", "pending"},
        {"done", "done", "active", "pending", "pending", "pending", "pending"},
        {"done", "done", "done", "active", "pending", "pending", "pending"},
    };
    // The loop checks before advancing and does not advance after the last row, so it ends on page
    // 50.
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(wizard.currentId(), FULL.at(i));
        EXPECT_EQ(stepStates(wizard), expected.at(i));
        if (i + 1 < expected.size())
            wizard.next();
    }
    // Going back twice from 50 lands on 30. The marks for 40 and 50 must return to pending, which
    // matches row 1, so going back undoes "done" and does not just move "active".
    wizard.back();
    wizard.back();
    EXPECT_EQ(wizard.currentId(), 30);
    EXPECT_EQ(stepStates(wizard), expected.at(1));
}

TEST(InstallerWizard, ToggleThemeSwitchesTheBranding)
{
    AdminOnLinux admin;
    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    // One toggle gives the light theme, a custom button that offers "Dark mode" and the light
    // style sheet on the wizard itself. A second toggle restores dark and "Light mode".
    wizard.toggleTheme();
    EXPECT_EQ(wizard.branding()->theme(), "light");
    EXPECT_EQ(wizard.buttonText(QWizard::CustomButton1), "Dark mode");
    EXPECT_EQ(wizard.styleSheet(), theme::styleSheet("light"));
    wizard.toggleTheme();
    EXPECT_EQ(wizard.branding()->theme(), "dark");
    EXPECT_EQ(wizard.buttonText(QWizard::CustomButton1), "Light mode");
}

// One platform and privilege combination. The name becomes the parameter suffix through the lambda
// at the end of the instantiation.
struct PrivilegeCase {
    const char *name;
    platform::Os os;
    bool administrator;
    const char *refusal;  // nullptr: the wizard opens
};

class Privileges : public ::testing::TestWithParam<PrivilegeCase> {};

TEST_P(Privileges, RefuseWithABoxOnLinuxAndWindowsOnly)
{
    const PrivilegeCase c = GetParam();
    platform::ScopedOverride os(c.os);
    VexaInstaller::ScopedAdministratorCheck admin(c.administrator);
    // The script answers Ok to a box titled "Non-admin install", and any other box reaches
    // failTest. The cases that open must show no box at all.
    messageBoxes::Script script(failTest());
    script.answer("Non-admin install", QMessageBox::Ok);

    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    if (c.refusal) {
        EXPECT_TRUE(wizard.refused());
        // The refusal status is read statically, without the instance. It is 1, the status the
        // option help lists for "not run as root".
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

// Only a non-administrator on Linux or Windows is refused, each with its own platform wording.
// macOS opens even without administrator rights.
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
    // Buffered stderr output is flushed first, so earlier text does not land in the capture file.
    std::fflush(stderr);
    // mkstemp replaces the six X characters in place and opens the new file, so path then names
    // that file.
    char path[] = "/tmp/vexa_qtmsg_XXXXXX";
    const int capture = ::mkstemp(path);
    ASSERT_GE(capture, 0);
    // Descriptor 2 is saved and then pointed at the temp file, so anything written to stderr by
    // any route is caught.
    const int saved = ::dup(2);
    ::dup2(capture, 2);
    // The previous handler is kept and restored before stderr is put back, so later tests run with
    // the normal handler.
    const QtMessageHandler previous = qInstallMessageHandler(VexaInstaller::_qtMessageHandler);
    qDebug("debug text");
    qWarning("warning text");
    qCritical("critical text");
    qInstallMessageHandler(previous);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(capture);
    QFile file(QString::fromLatin1(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // An empty capture shows that debug, warning and critical messages were all dropped, not
    // merely some of them.
    EXPECT_EQ(file.readAll(), QByteArray());
    file.remove();
}

// Review aid, not a check: with VEXA_SCREENSHOT_DIR set (run under Xvfb) saves the wizard in both
// themes at its own size and resized.
TEST(InstallerWizard, Screenshots)
{
    // Without the variable, the test skips and writes no files.
    const QString dir = qEnvironmentVariable("VEXA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set VEXA_SCREENSHOT_DIR to save screenshots";
    AdminOnLinux admin;
    QDir().mkpath(dir);
    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    const QList<QSize> sizes{QSize(940, 620), QSize(700, 480), QSize(1280, 860)};
    // Each theme grabs pages 10, 30, 40 and 50 at three sizes each, 12 images per theme, with
    // names such as wizard-dark-page10-940x620.png.
    for (const QString &name : {QStringLiteral("dark"), QStringLiteral("light")}) {
        wizard.branding()->setTheme(name);
        for (int step = 0; step < 4; ++step) {
            for (const QSize &size : sizes) {
                wizard.resize(size);
                // A short wait after each resize lets layout and repaint settle before the grab.
                QTest::qWait(150);
                wizard.grab().save(QStringLiteral("%1/wizard-%2-page%3-%4x%5.png")
                                       .arg(dir, name)
                                       .arg(wizard.currentId())
                                       .arg(size.width())
                                       .arg(size.height()));
            }
            wizard.next();
        }
        // After four next() calls the wizard stands on page 60. restart returns it to the start
        // page for the next theme.
        wizard.restart();
    }
}

// A page with one of each styled control, for reviewing the sheet in both themes.
QWizardPage *stylePreviewPage()
{
    // The page is built without a parent, and QWizard::setPage in the preview test takes ownership
    // of it. Object names such as "eyebrow" or "successBar" pick the style-sheet rules being
    // previewed.
    auto *page = new QWizardPage;
    page->setTitle("Style preview");
    page->setSubTitle("Every role of the style sheet on one page.");
    auto *layout = new QVBoxLayout(page);
    auto *eyebrow = new QLabel("EYEBROW");
    eyebrow->setObjectName("eyebrow");
    auto *title = new QLabel("Page title");
    title->setObjectName("pageTitle");
    layout->addWidget(eyebrow);
    layout->addWidget(title);

    auto *card = new QFrame;
    card->setObjectName("card");
    auto *grid = new QGridLayout(card);
    auto *muted = new QLabel("Muted text");
    muted->setObjectName("muted");
    auto *caption = new QLabel("Caption");
    caption->setObjectName("caption");
    auto *ok = new QLabel("7.5-1");
    ok->setObjectName("successValue");
    auto *bad = new QLabel("Failed");
    bad->setObjectName("dangerValue");
    auto *pill = new QLabel("FOUND");
    pill->setObjectName("statusPill");
    grid->addWidget(muted, 0, 0);
    grid->addWidget(caption, 0, 1);
    grid->addWidget(ok, 0, 2);
    grid->addWidget(bad, 0, 3);
    grid->addWidget(pill, 0, 4);
    auto *check = new QCheckBox("vexa-worker");
    check->setChecked(true);
    auto *unchecked = new QCheckBox("vexa-supervisor");
    auto *disabled = new QCheckBox("vexa-core (disabled)");
    disabled->setEnabled(false);
    grid->addWidget(check, 1, 0);
    grid->addWidget(unchecked, 1, 1);
    // The disabled box spans grid columns 2 and 3, and the combo and line edit below also span two
    // columns each.
    grid->addWidget(disabled, 1, 2, 1, 2);
    auto *combo = new QComboBox;
    combo->addItems({"Ubuntu-22.04-amd64", "CENTOS-7-x86_64"});
    auto *edit = new QLineEdit("supervisor.example");
    auto *password = new QLineEdit("secret");
    password->setEchoMode(QLineEdit::Password);
    grid->addWidget(combo, 2, 0, 1, 2);
    grid->addWidget(edit, 2, 2, 1, 2);
    grid->addWidget(password, 2, 4);
    layout->addWidget(card);

    auto *group = new QGroupBox("Role");
    auto *groupLayout = new QVBoxLayout(group);
    auto *radio = new QRadioButton("Worker");
    radio->setChecked(true);
    groupLayout->addWidget(radio);
    groupLayout->addWidget(new QRadioButton("Custom"));
    layout->addWidget(group);

    auto *progress = new QProgressBar;
    progress->setValue(40);
    auto *done = new QProgressBar;
    done->setObjectName("successBar");
    done->setValue(100);
    layout->addWidget(progress);
    layout->addWidget(done);
    auto *browser = new QTextBrowser;
    browser->setHtml("<h3>Licence</h3><p>Agreement text in a browser.</p>");
    layout->addWidget(browser);
    auto *row = new QHBoxLayout;
    auto *primary = new QPushButton("Primary");
    primary->setObjectName("primaryButton");
    auto *plain = new QPushButton("Plain");
    auto *text = new QPushButton("Text button");
    text->setObjectName("textButton");
    auto *off = new QPushButton("Disabled");
    off->setEnabled(false);
    row->addWidget(primary);
    row->addWidget(plain);
    row->addWidget(text);
    row->addWidget(off);
    row->addStretch(1);
    layout->addLayout(row);
    return page;
}

// Review aid like the one above: the style preview page in both themes.
TEST(InstallerWizard, StylePreviewScreenshots)
{
    const QString dir = qEnvironmentVariable("VEXA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set VEXA_SCREENSHOT_DIR to save screenshots";
    QDir().mkpath(dir);
    QWizard wizard;
    wizard.setPage(10, stylePreviewPage());
    wizard.setPage(30, new QWizardPage);
    // The branding is built on the already populated wizard. setTheme then restyles it before each
    // grab, which gives style-dark.png and style-light.png.
    auto *branding = new brandWidgets::WizardBranding(&wizard, "5.0-0");
    wizard.resize(940, 620);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    for (const QString &name : {QStringLiteral("dark"), QStringLiteral("light")}) {
        branding->setTheme(name);
        QTest::qWait(150);
        wizard.grab().save(QStringLiteral("%1/style-%2.png").arg(dir, name));
    }
}

}  // namespace
