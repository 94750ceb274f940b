// The licence page: the agreement from the bundle, Next only after agreeing, and declining ends the
// installer with status 1.
#include "tests/support/placeholderPage.h"
#include "utils/brand/messageBoxes.h"
#include "wizard/licensePage.h"

#include <QCoreApplication>
#include <QRadioButton>
#include <QTimer>
#include <QTextBrowser>
#include <QWizard>
#include <gtest/gtest.h>

namespace {

messageBoxes::Script::FailureHandler failTest()
{
    // ADD_FAILURE records a non-fatal failure and carries on, so a complaint the message-box
    // script raises while a box is open does not cut the page's code short, and the test still
    // reports every complaint.
    return [](const QString &why) { ADD_FAILURE() << why.toStdString(); };
}

// The licence page at 30 between stand-ins, as the wizard holds it.
struct LicenseWizard {
    // QWizard starts at its lowest id, 10. The single next() after show() therefore lands on the
    // licence page at 30, and the page at 40 gives an accepted Next somewhere to go.
    LicenseWizard()
    {
        wizard.setPage(10, new PlaceholderPage(QStringLiteral("Welcome!")));
        // setPage gives ownership to the wizard, so page is only a borrowed pointer that is valid
        // while wizard lives.
        page = new LicensePage;
        wizard.setPage(30, page);
        wizard.setPage(40, new PlaceholderPage(QStringLiteral("Select Package Manifest")));
        wizard.show();
        wizard.next();
    }
    QWizard wizard;
    LicensePage *page = nullptr;
};

TEST(LicensePage, ShowsTheBundledAgreementWithDeclinePreselected)
{
    LicenseWizard w;
    EXPECT_EQ(w.page->title(), "License Agreement");
    EXPECT_TRUE(w.page->agreement()->isReadOnly());
    EXPECT_TRUE(w.page->agreement()->toPlainText().contains("Vexa! Software Licence Agreement"));
    EXPECT_EQ(w.page->agreeButton()->text(), "I agree");
    EXPECT_EQ(w.page->declineButton()->text(), "I do not agree");
    // Decline starts checked, so reaching the next page always needs an explicit click on agree.
    EXPECT_TRUE(w.page->declineButton()->isChecked());
    EXPECT_FALSE(w.page->agreeButton()->isChecked());
}

TEST(LicensePage, NextWithoutAgreeingAsksAndOkStays)
{
    messageBoxes::Script script(failTest());
    // The reply is registered before the wizard is built because the box opens inside next(), and
    // the script matches it by the box's title. Ok means going back to the page.
    script.answer(QStringLiteral("License Agreement Problem"), QMessageBox::Ok);
    LicenseWizard w;
    ASSERT_EQ(w.wizard.currentId(), 30);
    w.wizard.next();
    EXPECT_EQ(w.wizard.currentId(), 30);
    // The refused validation shows exactly one box, and answering Ok does not open another.
    ASSERT_EQ(script.shown().size(), 1);
    const messageBoxes::Shown &box = script.shown().first();
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.text, "License Agreement");
    EXPECT_EQ(box.informativeText, "You did not agree to the terms of the license You must click 'OK' to go back "
                                   "and accept the terms of the license or cancel the installation.");
    EXPECT_EQ(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
}

TEST(LicensePage, AgreeingGoesOnAndTheChoiceSurvivesGoingBack)
{
    messageBoxes::Script script(failTest());
    LicenseWizard w;
    // click() rather than setChecked(), so the button emits its signals just as it would for a
    // user.
    w.page->agreeButton()->click();
    w.wizard.next();
    EXPECT_EQ(w.wizard.currentId(), 40);
    // Going back and forward again checks that the page still reads the agreement on re-entry. The
    // empty shown() list at the end proves that neither next() opened the decline box.
    w.wizard.back();
    EXPECT_TRUE(w.page->agreeButton()->isChecked());
    w.wizard.next();
    EXPECT_EQ(w.wizard.currentId(), 40);
    EXPECT_TRUE(script.shown().isEmpty());
}

struct DeclineCase {
    const char *name;
    bool escape;
};

class LicenseDecline : public ::testing::TestWithParam<DeclineCase> {};

// EXPECT_EXIT runs the block in a child process, so the page can end that process without ending
// the test binary. The child must exit with 1; the empty pattern accepts any stderr output.
TEST_P(LicenseDecline, EndsTheProcessWithStatusOne)
{
    const bool escape = GetParam().escape;
    EXPECT_EXIT(
        {
            messageBoxes::Script script;
            if (escape)
                script.answerEscape(QStringLiteral("License Agreement Problem"));
            else
                script.answer(QStringLiteral("License Agreement Problem"), QMessageBox::Cancel);
            LicensePage page;
            page.validatePage();
            std::_Exit(7);  // not reached when the page ends the process
        },
        ::testing::ExitedWithCode(1), "");
}

// Here the page runs under a running event loop. Status 1 must come back from exec(), and the
// checks after exec() still run, so declining ends the loop rather than the process.
TEST(LicensePage, DecliningInTheRunningWizardEndsItsEventLoopWithStatusOne)
{
    messageBoxes::Script script(failTest());
    script.answer(QStringLiteral("License Agreement Problem"), QMessageBox::Cancel);
    LicenseWizard w;
    bool stayed = true;
    // A zero-delay timer defers next() until exec() has started the loop.
    QTimer::singleShot(0, &w.wizard, [&] {
        w.wizard.next();
        stayed = w.wizard.currentId() == 30;
    });
    QTimer guard;  // a page that never ends the loop fails instead of hanging
    guard.setSingleShot(true);
    // 99 is never the expected status, so a timeout makes the EXPECT_EQ below fail instead of
    // blocking forever.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 1);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(script.shown().size(), 1);
}

// The name generator uses DeclineCase::name, which gives the instances the suffixes cancel and
// escape.
INSTANTIATE_TEST_SUITE_P(Answers, LicenseDecline,
                         ::testing::Values(DeclineCase{"cancel", false}, DeclineCase{"escape", true}),
                         [](const ::testing::TestParamInfo<DeclineCase> &info) { return std::string(info.param.name); });

}  // namespace
