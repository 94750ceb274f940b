// Boxes and dialogs answered by script, and unanswered ones reported instead of blocking.
#include "utils/brand/messageBoxes.h"

#include "tests/support/scopedEnv.h"

#include <QDialog>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using messageBoxes::Script;

// Collects failures instead of failing the test, so the failure path itself can be checked.
struct Failures {
    // Holds the failure texts in the order the script reported them, so a test can count them or
    // compare one word for word.
    QStringList reasons;
    Script::FailureHandler handler()
    {
        // The lambda keeps a pointer to this object, so the Failures must outlive the Script that
        // was built from handler().
        return [this](const QString &why) { reasons << why; };
    }
};

// Every unanswered box becomes a failure of the running test, for tests in which each box should
// be scripted.
Script::FailureHandler failTest()
{
    return [](const QString &why) { ADD_FAILURE() << why.toStdString(); };
}

struct StandardCase {
    const char *name;
    QMessageBox::StandardButton press;
};

class StandardAnswer : public ::testing::TestWithParam<StandardCase> {};

TEST_P(StandardAnswer, PressesTheScriptedButton)
{
    Script script(failTest());
    // This rule matches the box by its title alone; the box offers Ok, Cancel and Retry, so each
    // of the scripted presses is one it actually shows.
    script.answer("Vmf Problem", GetParam().press);
    const auto answer = messageBoxes::warning(nullptr, "Vmf Problem", "Problem reading manifest file",
                                              QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Retry);
    EXPECT_EQ(answer, GetParam().press);
    // shown() records each box the code tried to show, together with its icon, text and buttons,
    // whether or not a rule answered it.
    ASSERT_EQ(script.shown().size(), 1);
    const messageBoxes::Shown &shown = script.shown().first();
    EXPECT_EQ(shown.icon, QMessageBox::Warning);
    EXPECT_EQ(shown.text, "Problem reading manifest file");
    EXPECT_EQ(shown.buttons, QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Retry);
    EXPECT_TRUE(shown.answered);
}

// The suffix of each test name comes from the case's name field, so the three runs are called ok,
// cancel and retry.
INSTANTIATE_TEST_SUITE_P(Buttons, StandardAnswer,
                         ::testing::Values(StandardCase{"ok", QMessageBox::Ok}, StandardCase{"cancel", QMessageBox::Cancel},
                                           StandardCase{"retry", QMessageBox::Retry}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MessageBoxes, PreparedBoxReportsTheClickedButtonAndInformativeText)
{
    Script script(failTest());
    // The third argument occurs only in the informative text and not in the main text "License
    // Agreement", yet the test expects the rule to answer, so text matching covers the informative
    // text too.
    script.answer("License Agreement Problem", QMessageBox::Ok, "You did not agree");
    QMessageBox box(QMessageBox::Warning, "License Agreement Problem", "License Agreement",
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setInformativeText("You did not agree to the terms of the license");
    EXPECT_EQ(messageBoxes::exec(box), QMessageBox::Ok);
    // exec() presses the real button rather than only returning a value, so code that reads
    // clickedButton() afterwards sees the scripted choice.
    EXPECT_EQ(box.clickedButton(), box.button(QMessageBox::Ok));
    EXPECT_EQ(script.shown().first().informativeText, "You did not agree to the terms of the license");
}

TEST(MessageBoxes, CustomButtonsAreAnsweredByTheirText)
{
    Script script(failTest());
    // A button added with addButton has no standard value of its own, so the rule names it by its
    // visible text.
    script.answerButtonText("Manual Supervisor Discovery", "Ignore");
    QMessageBox box(QMessageBox::Question, "Manual Supervisor Discovery", "Use this setting?");
    QPushButton *use = box.addButton("Use this setting", QMessageBox::AcceptRole);
    QPushButton *ignore = box.addButton("Ignore", QMessageBox::RejectRole);
    messageBoxes::exec(box);
    EXPECT_EQ(box.clickedButton(), ignore);
    EXPECT_NE(box.clickedButton(), use);
    // For a custom button the recorded answer is its text, and buttonTexts lists every button in
    // the order it was added.
    EXPECT_EQ(script.shown().first().answer, "Ignore");
    EXPECT_EQ(script.shown().first().buttonTexts, (QStringList{"Use this setting", "Ignore"}));
}

struct EscapeCase {
    const char *name;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton expected;  // NoButton: Escape closes nothing, the script fails
};

class EscapeAnswer : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeAnswer, PressesWhatEscapeWouldPress)
{
    Failures failures;
    Script script(failures.handler());
    // The rule presses whichever button Escape would press, so the result depends on the set of
    // buttons that each case offers.
    script.answerEscape("Title");
    const auto answer = messageBoxes::question(nullptr, "Title", "Text", GetParam().buttons);
    EXPECT_EQ(answer, GetParam().expected);
    // A failure is expected only for the case that has no Escape button; the other cases are
    // answered silently.
    EXPECT_EQ(failures.reasons.size(), GetParam().expected == QMessageBox::NoButton ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, EscapeAnswer,
    ::testing::Values(EscapeCase{"okCancel", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel},
                      EscapeCase{"onlyOk", QMessageBox::Ok, QMessageBox::Ok},
                      EscapeCase{"yesNo", QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
                      EscapeCase{"yesYesToAll", QMessageBox::Yes | QMessageBox::YesToAll, QMessageBox::NoButton}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MessageBoxes, UnmatchedBoxIsReportedNotShown)
{
    Failures failures;
    Script script(failures.handler());
    script.answer("Other title", QMessageBox::Ok);
    // The first rule has a different title, and this one has the right title but text that the box
    // lacks, so neither rule applies.
    script.answer("Notice!", QMessageBox::Ok, "text that is not there");
    const auto answer = messageBoxes::critical(nullptr, "Notice!", "Upgrading changes the database");
    EXPECT_EQ(answer, QMessageBox::NoButton);
    ASSERT_EQ(failures.reasons.size(), 1);
    // The message names the title, the text and the buttons by their display names, which is why
    // Ok appears as "OK".
    EXPECT_EQ(failures.reasons.first(),
              "No scripted answer for the box titled 'Notice!' with the text 'Upgrading changes the database' "
              "and the buttons OK");
    ASSERT_EQ(script.shown().size(), 1);
    // The box still appears in shown(), but it is marked as unanswered.
    EXPECT_FALSE(script.shown().first().answered);
}

TEST(MessageBoxes, RulesAnswerInOrderAndOnlyAsOftenAsAllowed)
{
    Failures failures;
    Script script(failures.handler());
    // answer() returns the script, so rules can be chained, and the last argument caps how often a
    // rule may answer. Trace: calls 1 and 2 use the first rule (No, twice), call 3 uses the second
    // (Yes), and call 4 finds both used up, so it returns NoButton and reports one failure.
    script.answer("Again?", QMessageBox::No, QString(), 2).answer("Again?", QMessageBox::Yes, QString(), 1);
    QList<QMessageBox::StandardButton> answers;
    for (int i = 0; i < 4; ++i)
        answers << messageBoxes::question(nullptr, "Again?", "Try again?");
    EXPECT_EQ(answers, (QList<QMessageBox::StandardButton>{QMessageBox::No, QMessageBox::No, QMessageBox::Yes,
                                                             QMessageBox::NoButton}));
    EXPECT_EQ(failures.reasons.size(), 1);
    // All four attempts are recorded, including the one that went unanswered.
    EXPECT_EQ(script.shownTitles(), (QStringList{"Again?", "Again?", "Again?", "Again?"}));
}

TEST(MessageBoxes, DialogsRunTheScriptedHandler)
{
    Failures failures;
    Script script(failures.handler());
    // The handler gets the dialog itself, so it can set the state that the caller will read, and
    // its return value becomes the dialog's result.
    script.answerDialog("Worker Mode", [](QDialog &dialog) {
        dialog.setProperty("choice", "desktop");
        return int(QDialog::Accepted);
    });
    QDialog dialog;
    dialog.setWindowTitle("Worker Mode");
    bool acceptedSignal = false;
    QObject::connect(&dialog, &QDialog::accepted, [&] { acceptedSignal = true; });
    EXPECT_EQ(messageBoxes::execDialog(dialog), QDialog::Accepted);
    // The accepted signal fires, so any code connected to it runs just as it would after a real
    // accept.
    EXPECT_TRUE(acceptedSignal);
    EXPECT_EQ(dialog.property("choice").toString(), "desktop");

    QDialog other;
    other.setWindowTitle("Manual Supervisor Discovery");
    // A dialog without a rule is closed as Rejected, and one failure is reported.
    EXPECT_EQ(messageBoxes::execDialog(other), QDialog::Rejected);
    EXPECT_EQ(failures.reasons.size(), 1);
}

TEST(MessageBoxes, FileChoosersReturnTheScriptedPath)
{
    Failures failures;
    Script script(failures.handler());
    // An empty path is a valid scripted answer: it raises no failure, unlike the unscripted save
    // chooser below, which returns the same empty string.
    script.answerFile("Kickstart (vks) file", "/tmp/a.vks").answerFile("Choose a directory", "");
    EXPECT_EQ(messageBoxes::getOpenFileName(nullptr, "Kickstart (vks) file", "/", "Vks files (*.vks)"), "/tmp/a.vks");
    EXPECT_EQ(messageBoxes::getExistingDirectory(nullptr, "Choose a directory"), "");
    EXPECT_TRUE(failures.reasons.isEmpty());
    EXPECT_EQ(messageBoxes::getSaveFileName(nullptr, "Save manifest"), "");
    EXPECT_EQ(failures.reasons.size(), 1);
}

TEST(MessageBoxes, InnerScriptWinsAndTheOuterComesBack)
{
    Script outer(failTest());
    outer.answer("Box", QMessageBox::Ok);
    {
        // While the inner script exists it takes precedence; once it is destroyed, the outer
        // script answers again.
        Script inner(failTest());
        inner.answer("Box", QMessageBox::Cancel);
        EXPECT_EQ(messageBoxes::information(nullptr, "Box", "x", QMessageBox::Ok | QMessageBox::Cancel),
                  QMessageBox::Cancel);
    }
    EXPECT_EQ(messageBoxes::information(nullptr, "Box", "x", QMessageBox::Ok | QMessageBox::Cancel), QMessageBox::Ok);
    // The box that the inner script answered is not recorded in the outer script, so the outer one
    // counts only its own box.
    EXPECT_EQ(outer.shown().size(), 1);
}

using testsupport::ScopedEnv;

TEST(MessageBoxes, AutomaticAnswersServeADisplaylessRunWithoutAScript)
{
    // Each entry reads title=answer, and entries are separated by ";;". An answer can be a button
    // name, a custom button's text, a file path, a dialog result or Escape. ScopedEnv undoes the
    // setting at the end of the test.
    ScopedEnv env("VEXA_AUTO_ANSWERS",
                  "License Agreement Problem=Cancel;;Manual Supervisor Discovery=Use this setting;;"
                  "Kickstart (vks) file=/srv/m/a.vks;;Worker Mode=Accepted;;Uninstall Everything?=Escape");
    EXPECT_EQ(messageBoxes::warning(nullptr, "License Agreement Problem", "License Agreement",
                                    QMessageBox::Ok | QMessageBox::Cancel),
              QMessageBox::Cancel);
    QMessageBox box(QMessageBox::Question, "Manual Supervisor Discovery", "?");
    QPushButton *use = box.addButton("Use this setting", QMessageBox::AcceptRole);
    box.addButton("Ignore", QMessageBox::RejectRole);
    messageBoxes::exec(box);
    EXPECT_EQ(box.clickedButton(), use);
    EXPECT_EQ(messageBoxes::getOpenFileName(nullptr, "Kickstart (vks) file"), "/srv/m/a.vks");
    QDialog dialog;
    dialog.setWindowTitle("Worker Mode");
    EXPECT_EQ(messageBoxes::execDialog(dialog), QDialog::Accepted);
    // Escape on the default buttons of question() gives No, the same default pair that the
    // ordering test answers with No and Yes.
    EXPECT_EQ(messageBoxes::question(nullptr, "Uninstall Everything?", "Are you sure?"), QMessageBox::No);
}

TEST(MessageBoxesDeathTest, AutomaticAnswersAbortOnABoxTheyLack)
{
    // The threadsafe style runs the child as a fresh run of the test binary rather than as a plain
    // fork of a process that may already be running Qt.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedEnv env("VEXA_AUTO_ANSWERS", "Other=Ok");
    // Even when the variable is set, a title that it lacks ends the process with the usual failure
    // text rather than returning NoButton.
    EXPECT_DEATH(messageBoxes::warning(nullptr, "Unexpected", "text"),
                 "No scripted answer for the box titled 'Unexpected'");
}

TEST(MessageBoxesDeathTest, UnscriptedBoxWithoutADisplayAbortsInsteadOfBlocking)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With neither a script nor the variable set, the box is expected to abort with the same
    // message instead of waiting for a click.
    EXPECT_DEATH(messageBoxes::critical(nullptr, "Stray", "Nobody answers this"),
                 "No scripted answer for the box titled 'Stray'");
}

}  // namespace
