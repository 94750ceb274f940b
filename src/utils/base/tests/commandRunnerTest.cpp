// runSystemCommand with real processes: captured, direct, nowait, environment and output decoding.
#include "tests/support/tempRoot.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/systemCommands.h"
#include "utils/base/log.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>

#include <csignal>
#include <sys/types.h>

using generalUtils::runSystemCommand;
using generalUtils::RunOptions;

namespace {

// One row of the table: the command, its options and the status and both outputs it must give;
// label becomes the test's name.
struct CapturedCase {
    const char *label;
    Command command;
    RunOptions options;
    CommandResult expected;
};

class CapturedRun : public ::testing::TestWithParam<CapturedCase> {};

// None of these cases is nowait, so each run must return a result.
TEST_P(CapturedRun, StatusAndBothOutputs)
{
    const CapturedCase &c = GetParam();
    const std::optional<CommandResult> result = runSystemCommand(c.command, c.options);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, c.expected.status);
    EXPECT_EQ(result->out, c.expected.out);
    EXPECT_EQ(result->err, c.expected.err);
}

// shell false makes a text command be split into words and run without a shell.
RunOptions noShell()
{
    RunOptions options;
    options.shell = false;
    return options;
}

// printf reuses its format for each extra argument, which is why each word ends in a bar. cat
// printing nothing and ending shows the child's input is empty and closed.
INSTANTIATE_TEST_SUITE_P(
    Commands, CapturedRun,
    ::testing::Values(
        CapturedCase{"TrueIsQuiet", Command::fromArgs({"true"}), {}, {0, "", ""}},
        CapturedCase{"ShellTextBothStreams",
                     Command::fromText("printf 'out\\n'; printf 'err\\n' >&2; exit 3"), {},
                     {3, "out\n", "err\n"}},
        CapturedCase{"ArgumentListIsNotReparsed",
                     Command::fromArgs({"printf", "%s|", "a b", "$(echo x)", "'q'"}), {},
                     {0, "a b|$(echo x)|'q'|", ""}},
        CapturedCase{"TextSplitWithoutShell", Command::fromText("printf '%s|' 'a b' \"c d\" e\\ f"),
                     noShell(), {0, "a b|c d|e f|", ""}},
        CapturedCase{"StdinIsEmpty", Command::fromText("cat; echo done"), {}, {0, "done\n", ""}}),
    [](const auto &info) { return std::string(info.param.label); });

// Through a shell, a missing program gives the shell's status 127 and a message naming the
// program.
TEST(CapturedRun, MissingProgramThroughShellGives127)
{
    const std::optional<CommandResult> result =
        runSystemCommand(QStringLiteral("/nonexistent/vexa-no-such-program --flag"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 127);
    EXPECT_TRUE(result->err.contains(QStringLiteral("vexa-no-such-program"))) << result->err.toStdString();
}

// Without a shell the runner gives the same status 127 and a non-empty message.
TEST(CapturedRun, MissingProgramInArgumentListReportsLikeTheShell)
{
    const std::optional<CommandResult> result =
        runSystemCommand(QStringList{QStringLiteral("/nonexistent/vexa-no-such-program")});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 127);
    EXPECT_FALSE(result->err.isEmpty());
}

// The alternate runner throws std::runtime_error for a missing program instead of giving 127, for
// both the list and the text form.
TEST(DirectRun, MissingProgramThrows)
{
    RunOptions options;
    options.alternate = true;
    EXPECT_THROW(runSystemCommand(QStringList{QStringLiteral("/nonexistent/vexa-no-such-program")}, options),
                 std::runtime_error);
    EXPECT_THROW(runSystemCommand(QStringLiteral("/nonexistent/vexa-no-such-program a b"), options),
                 std::runtime_error);
}

// The marker path holds a blank ("it ran"), so it is shell-quoted; the marker's existence proves
// the script ran even though no output is captured.
TEST(DirectRun, StatusWithoutCapturedTexts)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("it ran"));
    RunOptions options;
    options.alternate = true;
    // A text is split into words and run without a shell: the redirection is just an argument.
    const std::optional<CommandResult> result = runSystemCommand(
        QStringLiteral("/bin/sh -c 'touch \"$1\"; echo to-the-terminal; exit 4' sh ")
            + generalUtils::shellQuote(marker),
        options);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 4);
    EXPECT_EQ(result->out, QString());
    EXPECT_EQ(result->err, QString());
    EXPECT_TRUE(QFileInfo::exists(marker));
}

TEST(NowaitRun, ReturnsAtOnceWithNothing)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    // Both runners are checked, and the marker is removed before each pass.
    for (const bool alternate : {false, true}) {
        QFile::remove(marker);
        RunOptions options;
        options.nowait = true;
        options.alternate = alternate;
        QElapsedTimer clock;
        clock.start();
        // The PID is written to a .tmp file and then moved into place, so the marker never appears
        // half written; exec keeps the same PID, so the number read back is the sleeper's.
        const std::optional<CommandResult> result = runSystemCommand(
            QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                        QStringLiteral("echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec sleep 30"), QStringLiteral("sh"), marker},
            options);
        // The call did not wait for the 30-second program (a generous bound, not a timing goal).
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_FALSE(result.has_value());
        // Polls every 20 ms for up to 10 seconds while the detached program starts.
        QDeadlineTimer deadline(10000);
        while (!QFileInfo::exists(marker) && !deadline.hasExpired())
            QThread::msleep(20);
        ASSERT_TRUE(QFileInfo::exists(marker)) << "the detached program did run";
        // Leave no sleeper behind: end the one this test started, by its id.
        const qint64 pid = testsupport::readFile(marker).trimmed().toLongLong();
        // A PID of 0 or -1 would make kill signal a whole process group or every process; an empty
        // or unreadable file gives 0, which this check stops.
        ASSERT_GT(pid, 1);
        ::kill(pid_t(pid), SIGTERM);
    }
}

TEST(NowaitRun, MissingProgramThrows)
{
    RunOptions options;
    options.nowait = true;
    options.shell = false;
    EXPECT_THROW(runSystemCommand(QStringList{QStringLiteral("/nonexistent/vexa-no-such-program")}, options),
                 std::runtime_error);
}

TEST(CapturedRun, EnvironmentIsTheGivenOneOnly)
{
    // Set in the test process's own environment: the given environment omits it, so the first run
    // must print nothing after the bar, while the second run inherits it.
    qputenv("VEXA_TEST_INHERITED", "from-installer");
    QProcessEnvironment env;
    env.insert(QStringLiteral("VEXA_TEST_VALUE"), QStringLiteral("given value"));
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    RunOptions options;
    options.env = env;
    const std::optional<CommandResult> given = runSystemCommand(
        QStringLiteral("printf '%s|%s' \"$VEXA_TEST_VALUE\" \"$VEXA_TEST_INHERITED\""), options);
    const std::optional<CommandResult> inherited =
        runSystemCommand(QStringLiteral("printf '%s' \"$VEXA_TEST_INHERITED\""));
    // Unset before the assertions, so a failing ASSERT cannot return early and leave the variable
    // behind.
    qunsetenv("VEXA_TEST_INHERITED");
    ASSERT_TRUE(given && inherited);
    EXPECT_EQ(given->out, QStringLiteral("given value|"));
    EXPECT_EQ(inherited->out, QStringLiteral("from-installer"));
}

TEST(CapturedRun, UndecodableBytesAreReplaced)
{
    // \377 and \376 are bytes that are not valid UTF-8 and each becomes U+FFFD; \303\251 is the
    // UTF-8 form of é.
    const std::optional<CommandResult> result =
        runSystemCommand(QStringLiteral("printf 'a\\377b'; printf '\\303\\251\\376' >&2"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->out, QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b"));
    EXPECT_EQ(result->err, QString(QChar(0xE9)) + QChar(0xFFFD));
}

TEST(CapturedRun, LargeOutputIsReadToTheEnd)
{
    // Millions of bytes on stdout and thousands on stderr are far more than a pipe holds, so both
    // streams must be read to the end for the counts to match.
    const std::optional<CommandResult> result =
        runSystemCommand(QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' x; head -c 200000 /dev/zero >&2"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out.size(), 3000000);
    EXPECT_EQ(result->err.size(), 200000);
}

TEST(CapturedRun, LogsCommandAndStatus)
{
    vlog::Capture capture;
    runSystemCommand(QStringList{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("exit 2")});
    // The argument list is logged joined by blanks without quoting, so exit 2 appears bare in both
    // lines.
    EXPECT_EQ(capture.messages(),
              (QStringList{QStringLiteral("running system command: sh -c exit 2"),
                           QStringLiteral("system command 'sh -c exit 2' exited with status 2")}));
}

}  // namespace
