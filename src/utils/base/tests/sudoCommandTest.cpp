// runSudoSystemCommand: the plain attempt, and the elevated command of each platform as recorded.
#include "tests/support/recordingRunner.h"
#include "tests/support/tempRoot.h"
#include "utils/base/systemCommands.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using generalUtils::runSudoSystemCommand;
using generalUtils::sudoCommand;

namespace {

// Each test gets an empty temporary folder as the osPaths root, where makeProgram puts stub
// programs such as usr/bin/gnome-terminal, and a recording runner for every command. Members build
// in order: root_ before the ScopedRoot that reads its path, runner_ before the guard that
// installs it; they are destroyed in reverse.
class SudoCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }
    void makeProgram(const char *path) { testsupport::writeFile(root_, QString::fromUtf8(path), "#!/bin/sh\n"); }

    QTemporaryDir root_;
    osPaths::ScopedRoot scopedRoot_{root_.path()};
    RecordingRunner runner_;
    ScopedRunner guard_{runner_};
};

// The plain attempt succeeds here, so exactly one request is made: the text itself, through the
// shell, neither alternate nor nowait, and the log says it tried before it says it succeeded.
TEST_F(SudoCommand, PlainSuccessRunsNothingElevated)
{
    platform::ScopedOverride onLinux(platform::Os::Linux);
    vlog::Capture capture;
    const CommandResult result = runSudoSystemCommand(QStringLiteral("chmod a+rw /x"));
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(runner_.requests().size(), 1);
    const CommandRequest plain = runner_.requests().at(0);
    EXPECT_TRUE(plain.command.isText);
    EXPECT_EQ(plain.command.text, QStringLiteral("chmod a+rw /x"));
    EXPECT_TRUE(plain.shell);
    EXPECT_FALSE(plain.alternate);
    EXPECT_FALSE(plain.nowait);
    const QStringList messages = capture.messages();
    const int tried = messages.indexOf(QStringLiteral("Trying without sudo first: 'chmod a+rw /x'"));
    ASSERT_GE(tried, 0);
    EXPECT_GT(messages.indexOf(QStringLiteral("Success without sudo")), tried);
}

// Only rm fails, so the elevated xterm follows: the title keeps the command text as written, while
// the words after sudo lose their quotes, so '/tmp/a b' stays one word, and the request is a word
// list rather than text.
TEST_F(SudoCommand, PlainFailureThenXtermWithTitle)
{
    platform::ScopedOverride onLinux(platform::Os::Linux);
    runner_.answer(QRegularExpression(QStringLiteral("^rm ")), CommandResult{1, "", "denied"});
    runner_.answer(QRegularExpression(QStringLiteral("^xterm ")), CommandResult{0, "", ""});
    const QString command = QStringLiteral("rm -f '/tmp/a b'");
    const CommandResult result = runSudoSystemCommand(command);
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(runner_.commands().size(), 2);
    EXPECT_EQ(runner_.commands().at(1),
              (QStringList{"xterm", "-T", "VEXA ACTION: rm -f '/tmp/a b' - Close after use", "-hold",
                           "-e", "sudo", "rm", "-f", "/tmp/a b"}));
    EXPECT_FALSE(runner_.requests().at(1).command.isText);
}

// With gnome-terminal under the root, its absolute path is used, and sudo plus the command go as
// one text with the quotes kept.
TEST_F(SudoCommand, GnomeTerminalWhenPresent)
{
    platform::ScopedOverride onLinux(platform::Os::Linux);
    makeProgram("usr/bin/gnome-terminal");
    EXPECT_EQ(sudoCommand(QStringLiteral("dpkg -i 'my pkg.deb'")),
              (QStringList{"/usr/bin/gnome-terminal", "--window", "--hide-menubar", "-t",
                           "Vexa sudo terminal - close after use", "-e",
                           "sudo dpkg -i 'my pkg.deb'"}));
}

// tryWithoutSudo false skips the plain attempt, so gnomesu runs alone and its own status 5, from
// the default answer, is the result.
TEST_F(SudoCommand, GnomesuWinsOverGnomeTerminal)
{
    platform::ScopedOverride onLinux(platform::Os::Linux);
    makeProgram("usr/bin/gnome-terminal");
    makeProgram("usr/bin/gnomesu");
    runner_.setDefault(CommandResult{5, "", "no"});
    const CommandResult result =
        runSudoSystemCommand(QStringLiteral("userdel \"vexa supe\""), /*tryWithoutSudo=*/false);
    EXPECT_EQ(result.status, 5) << "the elevated command's own status comes back";
    EXPECT_EQ(runner_.commands(),
              (QList<QStringList>{{"/usr/bin/gnomesu", "userdel", "vexa supe"}}));
}

// Each double quote and backslash in the command gets a backslash: "a\"b" becomes \"a\\\"b\" and
// 'c\d' becomes 'c\\d' inside the do shell script literal.
TEST_F(SudoCommand, MacAppleScriptLiteralKeepsQuotesAndBackslashes)
{
    platform::ScopedOverride mac(platform::Os::MacOS);
    const QString command = QStringLiteral("echo \"a\\\"b\" 'c\\d' > /tmp/x");
    const std::optional<QStringList> elevated = sudoCommand(command);
    ASSERT_TRUE(elevated.has_value());
    EXPECT_EQ(*elevated,
              (QStringList{"/usr/bin/osascript", "-e",
                           "set x to do shell script \"echo \\\"a\\\\\\\"b\\\" 'c\\\\d' > /tmp/x\" "
                           "with administrator privileges"}));
}

TEST(AppleScriptString, RoundTripsThroughOsascriptRules)
{
    // Undo AppleScript's two escapes and the command comes back unchanged.
    const QStringList commands{QStringLiteral("plain"), QStringLiteral("a\"b"), QStringLiteral("a\\b"),
                               QStringLiteral("\\\"\\\\\""), QStringLiteral("line\nbreak"), QString()};
    for (const QString &command : commands) {
        const QString literal = generalUtils::appleScriptString(command);
        ASSERT_TRUE(literal.startsWith(QLatin1Char('"')) && literal.endsWith(QLatin1Char('"')));
        QString decoded;
        // Decoding takes the character after each backslash as it is; an unescaped quote inside
        // would end the literal, so it fails the case.
        const QString inner = literal.mid(1, literal.size() - 2);
        for (int i = 0; i < inner.size(); ++i) {
            if (inner.at(i) == QLatin1Char('\\')) {
                ASSERT_LT(i + 1, inner.size());
                decoded += inner.at(++i);
            } else {
                ASSERT_NE(inner.at(i), QLatin1Char('"')) << "an unescaped quote ends the literal";
                decoded += inner.at(i);
            }
        }
        EXPECT_EQ(decoded, command);
    }
}

// Windows has no elevated form: the plain attempt fails, the result stays nonzero with empty
// output, and sudoCommand returns nothing without running anything.
TEST_F(SudoCommand, WindowsHasNoWrapper)
{
    platform::ScopedOverride windows(platform::Os::Windows);
    runner_.setDefault(CommandResult{1, "", "access denied"});
    vlog::Capture capture;
    const CommandResult result = runSudoSystemCommand(QStringLiteral("net user vexasupe /del"));
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, QString());
    EXPECT_EQ(runner_.commands().size(), 1) << "only the plain attempt runs";
    EXPECT_TRUE(capture.contains(QStringLiteral("Cannot run sudo command for platform 'Windows'")));

    runner_.clear();
    EXPECT_FALSE(sudoCommand(QStringLiteral("anything")).has_value());
    EXPECT_TRUE(runner_.commands().isEmpty());

    // Without the plain attempt nothing can succeed on Windows.
    runner_.setDefault(CommandResult{0, "", ""});
    EXPECT_NE(runSudoSystemCommand(QStringLiteral("x"), false).status, 0);
}

// sudoCommand only builds the elevated form; the unquoted blank splits '/opt/vexa installer' into
// two words.
TEST_F(SudoCommand, ReturnCommandFormRunsNothing)
{
    platform::ScopedOverride onLinux(platform::Os::Linux);
    EXPECT_EQ(sudoCommand(QStringLiteral("/opt/vexa installer --nogui")),
              (QStringList{"xterm", "-T", "VEXA ACTION: /opt/vexa installer --nogui - Close after use",
                           "-hold", "-e", "sudo", "/opt/vexa", "installer", "--nogui"}));
    EXPECT_TRUE(runner_.requests().isEmpty());
}

// The quote never closes, so the text cannot be split into words; only the plain attempt is
// recorded, and the result stays nonzero.
TEST_F(SudoCommand, UnbalancedQuoteFailsWithoutRunningElevated)
{
    platform::ScopedOverride onLinux(platform::Os::Linux);
    runner_.setDefault(CommandResult{2, "", "syntax"});
    EXPECT_NE(runSudoSystemCommand(QStringLiteral("echo 'open")).status, 0);
    EXPECT_EQ(runner_.commands().size(), 1);
}

}  // namespace
