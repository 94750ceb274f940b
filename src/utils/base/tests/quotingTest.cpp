// Shell quoting: hostile values stay one word, and a real shell proves nothing extra runs.
#include "tests/support/recordingRunner.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/systemCommands.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

using generalUtils::shellQuote;
using generalUtils::shellSplit;

namespace {

// Each value carries a payload that creates the marker file if it ever reaches a shell unquoted.
QStringList hostileValues(const QString &marker)
{
    const QString m = marker;
    return {
        QStringLiteral("plain-value_1.2"),
        QString(),
        QStringLiteral("it's"),
        QStringLiteral("a \"quoted\" word"),
        QStringLiteral("x; touch %1").arg(m),
        QStringLiteral("$(touch %1)").arg(m),
        QStringLiteral("`touch %1`").arg(m),
        QStringLiteral("' ; touch %1 ; '").arg(m),
        QStringLiteral("\" ; touch %1 ; \"").arg(m),
        QStringLiteral("two  blanks\tand tab"),
        QStringLiteral("line\nbreak; touch %1").arg(m),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("| touch %1 &").arg(m),
        QStringLiteral("*"),
        QStringLiteral("~root"),
        QStringLiteral("$HOME ${PATH}"),
        QStringLiteral("-n"),
        QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"),
    };
}

// Joins all values into one shell command and runs it; a value that split into several words or
// ran its payload would show in the printed words or in the marker file.
TEST(ShellQuote, HostileValuesReachARealShellAsOneWordEach)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("marker"));
    const QStringList values = hostileValues(marker);
    // printf prints each argument followed by a NUL, so word boundaries are visible.
    const QString text = QStringLiteral("printf '%s\\0' ") + generalUtils::shellJoin(values);
    const std::optional<CommandResult> result = generalUtils::runSystemCommand(text);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 0) << result->err.toStdString();
    // The output ends with a NUL, so splitting leaves an empty last element; taking it checks that
    // ending and leaves only the words.
    QStringList words = result->out.split(QChar(0));
    ASSERT_EQ(words.takeLast(), QString());
    EXPECT_EQ(words, values);
    EXPECT_FALSE(QFileInfo::exists(marker)) << "a payload ran";
}

TEST(ShellQuote, SplitUndoesQuote)
{
    QTemporaryDir dir;
    const QStringList values = hostileValues(dir.filePath(QStringLiteral("m")));
    // Both the joined list and each single quoted value must split back exactly, the empty value
    // included, which must still form one word.
    EXPECT_EQ(shellSplit(generalUtils::shellJoin(values)), values);
    for (const QString &value : values)
        EXPECT_EQ(shellSplit(shellQuote(value)), QStringList{value}) << value.toStdString();
}

TEST(ShellQuote, SafeWordsStayBare)
{
    EXPECT_EQ(shellQuote(QStringLiteral("/usr/local/zmt/vexa-7.0.1_amd64.deb")),
              QStringLiteral("/usr/local/zmt/vexa-7.0.1_amd64.deb"));
    EXPECT_EQ(shellQuote(QString()), QStringLiteral("''"));
    // A single quote cannot stand inside single quotes, so the text closes the quoted part, adds
    // the quote inside double quotes and reopens: 'it' then "'" then 's'.
    EXPECT_EQ(shellQuote(QStringLiteral("it's")), QStringLiteral("'it'\"'\"'s'"));
}

// Blanks separate words; single quotes take everything literally; inside double quotes a backslash
// escapes only some characters, so \q keeps its backslash; quoted parts next to each other join
// into one word; empty text gives no word while '' gives one empty word.
TEST(ShellSplit, PosixRules)
{
    const struct {
        const char *text;
        QStringList words;
    } cases[] = {
        {"  a   b\tc \n", {"a", "b", "c"}},
        {"'a b' \"c d\"", {"a b", "c d"}},
        {"a\\ b", {"a b"}},
        {"\"x\\\"y\\\\z\\q\"", {"x\"y\\z\\q"}},
        {"'no \\ escapes'", {"no \\ escapes"}},
        {"''", {""}},
        {"a''b\"\"c", {"abc"}},
        {"", {}},
        {"pre'mid dle'post", {"premid dlepost"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shellSplit(QString::fromUtf8(c.text)), c.words) << c.text;
}

// An unclosed quote or a final backslash throws std::invalid_argument.
TEST(ShellSplit, UnterminatedIsAnError)
{
    for (const char *text : {"'open", "\"open", "trailing\\"})
        EXPECT_THROW(shellSplit(QString::fromUtf8(text)), std::invalid_argument) << text;
}

// CommandLineToArgvW's rules for one argument (the part after cmd.exe removed its carets and
// quote toggles is modelled too): enough to check that a quoted value comes back whole.
QStringList windowsArgv(const QString &commandLine)
{
    // cmd.exe: outside quotes a caret escapes the next character; quotes toggle the state.
    QString afterCmd;
    // Cmd stage: a double quote flips the quoted state and is still kept for the next stage;
    // outside quotes a caret is dropped and the following character kept as it is, while a caret
    // at the very end stays.
    bool quoted = false;
    for (int i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('^') && i + 1 < commandLine.size()) {
            afterCmd += commandLine.at(++i);
            continue;
        }
        afterCmd += c;
    }
    // CommandLineToArgvW.
    QStringList args;
    QString arg;
    bool inQuotes = false;
    // any marks that an argument has begun, so a pair of empty quotes still yields an empty
    // argument while runs of blanks yield none.
    bool any = false;
    for (int i = 0; i < afterCmd.size();) {
        const QChar c = afterCmd.at(i);
        // A run of n backslashes before a quote gives n/2 backslashes, and an odd n also makes the
        // quote literal and consumes it: three backslashes then a quote give one backslash and a
        // quote, while two give one backslash and the quote then toggles. Not before a quote, all
        // n stay.
        if (c == QLatin1Char('\\')) {
            int n = 0;
            while (i < afterCmd.size() && afterCmd.at(i) == QLatin1Char('\\')) {
                ++n;
                ++i;
            }
            if (i < afterCmd.size() && afterCmd.at(i) == QLatin1Char('"')) {
                arg += QString(n / 2, QLatin1Char('\\'));
                if (n % 2) {
                    arg += QLatin1Char('"');
                    ++i;
                }
            } else {
                arg += QString(n, QLatin1Char('\\'));
            }
            any = true;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            any = true;
        } else if ((c == QLatin1Char(' ') || c == QLatin1Char('\t')) && !inQuotes) {
            if (any)
                args.append(arg);
            arg.clear();
            any = false;
        } else {
            arg += c;
            any = true;
        }
        ++i;
    }
    if (any)
        args.append(arg);
    return args;
}

TEST(WindowsQuote, ValuesComeBackWholeAndNoVariableIsBare)
{
    const QStringList values{
        QStringLiteral("C:\\Program Files\\zmt\\vexa\\x.msi"),
        QStringLiteral("plain"),
        QString(),
        QStringLiteral("trailing\\"),
        QStringLiteral("with space\\"),
        QStringLiteral("a\"b"),
        QStringLiteral("a\\\"b"),
        QStringLiteral("x & del y"),
        QStringLiteral("%PATH%"),
        QStringLiteral("50% | more"),
        QStringLiteral("(a)^<b>"),
    };
    // Each value must come back as exactly one argument, and each percent sign must have a closing
    // quote and a caret right before it.
    for (const QString &value : values) {
        const QString quoted = generalUtils::windowsQuote(value);
        EXPECT_EQ(windowsArgv(quoted), QStringList{value}) << quoted.toStdString();
        // Every % reaches cmd.exe outside quotes and caret-escaped, so no %VAR% is expanded.
        for (int i = quoted.indexOf(QLatin1Char('%')); i >= 0; i = quoted.indexOf(QLatin1Char('%'), i + 1))
            EXPECT_EQ(quoted.mid(i - 2, 2), QStringLiteral("\"^")) << quoted.toStdString();
    }
    // A path with nothing to protect stays unquoted.
    EXPECT_EQ(generalUtils::windowsQuote(QStringLiteral("C:\\plain\\path.msi")),
              QStringLiteral("C:\\plain\\path.msi"));
}

// Sets up one answer of each kind: a list rule good for one use, a pattern, a responder that
// declines with nullopt unless the command starts with echo, a missing program, and a default for
// whatever nothing else answers.
TEST(RecordingRunner, AnswersByListPatternResponderAndDefault)
{
    RecordingRunner runner;
    runner.answer(QStringList{"dpkg-query", "-W", "a b"}, CommandResult{0, "1.0", ""}, 1);
    runner.answer(QRegularExpression(QStringLiteral("^rpm ")), CommandResult{1, "", "no rpm"});
    runner.answer([](const CommandRequest &request) -> std::optional<CommandResult> {
        if (request.command.display().startsWith(QLatin1String("echo ")))
            return CommandResult{0, request.command.display().mid(5), ""};
        return std::nullopt;
    });
    runner.missing(QRegularExpression(QStringLiteral("^workertray")));
    runner.setDefault(CommandResult{9, "", ""});
    // ScopedRunner sends runSystemCommand to the recording runner while it lives.
    ScopedRunner guard(runner);

    // A text request matches a list rule by its words; the rule answers once.
    EXPECT_EQ(generalUtils::runSystemCommand(QStringLiteral("dpkg-query -W 'a b'"))->out, QStringLiteral("1.0"));
    // The list rule was used up by the text request above, so the same words now get the default
    // status 9.
    EXPECT_EQ(generalUtils::runSystemCommand(QStringList{"dpkg-query", "-W", "a b"})->status, 9);
    EXPECT_EQ(generalUtils::runSystemCommand(QStringList{"rpm", "-q", "x"})->err, QStringLiteral("no rpm"));
    EXPECT_EQ(generalUtils::runSystemCommand(QStringLiteral("echo hi"))->out, QStringLiteral("hi"));
    generalUtils::RunOptions direct;
    direct.alternate = true;
    // A missing program throws when run with alternate set and otherwise comes back with status
    // 127.
    EXPECT_THROW(generalUtils::runSystemCommand(QStringList{"workertray.exe"}, direct), std::runtime_error);
    EXPECT_EQ(generalUtils::runSystemCommand(QStringList{"workertray.exe"})->status, 127);
    generalUtils::RunOptions nowait;
    nowait.nowait = true;
    // A nowait run gives no result but is still recorded.
    EXPECT_FALSE(generalUtils::runSystemCommand(QStringList{"sleep", "1"}, nowait).has_value());

    // All seven calls are recorded, the throwing and the nowait one included: index 4 is the
    // alternate run and index 6 the nowait one; a text request is kept as a one-element list, and
    // texts() shows a word list joined with blanks.
    ASSERT_EQ(runner.requests().size(), 7);
    EXPECT_EQ(runner.commands().at(0), QStringList{"dpkg-query -W 'a b'"});
    EXPECT_EQ(runner.commands().at(2), (QStringList{"rpm", "-q", "x"}));
    EXPECT_TRUE(runner.requests().at(4).alternate);
    EXPECT_TRUE(runner.requests().at(6).nowait);
    EXPECT_EQ(runner.texts().at(6), QStringLiteral("sleep 1"));
}

// Once the guard is gone, runSystemCommand reaches the process runner again, where true exits 0.
TEST(RecordingRunner, ScopedRunnerRestoresTheProcessRunner)
{
    {
        RecordingRunner runner;
        runner.setDefault(CommandResult{42, "", ""});
        ScopedRunner guard(runner);
        EXPECT_EQ(generalUtils::runSystemCommand(QStringList{"true"})->status, 42);
    }
    EXPECT_EQ(generalUtils::runSystemCommand(QStringList{"true"})->status, 0);
}

}  // namespace
