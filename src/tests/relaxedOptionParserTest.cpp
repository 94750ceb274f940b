/*
 * Tests the installer's command-line parsing through setVxOptions. Long options match by unique
 * prefix, unknown options are removed from the argument list and parsing continues, and real parse
 * errors surface as OptionError with parser-style messages. --help and --version fill an exit
 * record with a status and output instead of running. Help layout is checked against a width taken
 * from COLUMNS. The file also covers picking the kickstart file from the arguments and choosing
 * the log style from the options and run mode.
 */
#include "relaxedOptionParser.h"
#include "vexaInstaller.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/tempRoot.h"

namespace {

// Puts a fixed program path first, since setVxOptions keeps it as the first positional. For
// example, argv({"-d"}) gives that path followed by "-d".
QStringList argv(std::initializer_list<const char *> words)
{
    QStringList list{QStringLiteral("/opt/vexa/vexaInstaller")};
    for (const char *w : words)
        list << QString::fromUtf8(w);
    return list;
}

TEST(RelaxedOptionParser, LongOptionsTakeUniquePrefixes)
{
    // Each word is a prefix of exactly one long option. "--up" takes the next word as its value
    // and "--std=" an inline one. root stays false because nothing names it, and only the program
    // path is left positional.
    QStringList args = argv({"--deb", "--up", "/m/r.vmf", "--std=/tmp/log", "--cu", "--no", "--rel"});
    const VxOptions o = setVxOptions(args);
    EXPECT_EQ(o.logStyle, QStringLiteral("debug"));
    EXPECT_EQ(o.upgrade, QStringLiteral("/m/r.vmf"));
    EXPECT_EQ(o.stderrPath, QStringLiteral("/tmp/log"));
    EXPECT_TRUE(o.curses);
    EXPECT_TRUE(o.nogui);
    EXPECT_TRUE(o.relaunch);
    EXPECT_FALSE(o.root);
    EXPECT_EQ(o.positional, QStringList{QStringLiteral("/opt/vexa/vexaInstaller")});
}

TEST(RelaxedOptionParser, LastOfDebugAndQuietWins)
{
    // Flags apply left to right. "-d -q" ends quiet, and the cluster "-qd" ends with d, so debug.
    QStringList a = argv({"-d", "-q"});
    EXPECT_EQ(setVxOptions(a).logStyle, QStringLiteral("quiet"));
    QStringList b = argv({"-qd"});
    EXPECT_EQ(setVxOptions(b).logStyle, QStringLiteral("debug"));
}

struct DropCase {
    const char *name;
    QStringList args;
    QStringList expectedArgv;
};

class UnknownOptions : public ::testing::TestWithParam<DropCase> {};

TEST_P(UnknownOptions, AreDroppedAndParsingStartsAgain)
{
    // args is rewritten in place. Unknown words leave the list while known options and positionals
    // stay, and the debug log style shows that -d after a dropped word is still parsed.
    QStringList args = GetParam().args;
    const VxOptions o = setVxOptions(args);
    EXPECT_EQ(args, GetParam().expectedArgv);
    EXPECT_EQ(o.logStyle, QStringLiteral("debug"));
}

// An unknown option's inline value goes with it, and in "-dz" only the unknown letter is removed
// from the cluster.
INSTANTIATE_TEST_SUITE_P(
    Relaxed, UnknownOptions,
    ::testing::Values(
        DropCase{"withValue", argv({"--psn=0_123", "-d"}), argv({"-d"})},
        DropCase{"plain", argv({"--bogus", "-d", "k.vks"}), argv({"-d", "k.vks"})},
        DropCase{"twoUnknown", argv({"-x", "--y", "-d"}), argv({"-d"})},
        DropCase{"letterInCluster", argv({"-dz"}), argv({"-d"})}),
    [](const auto &info) { return std::string(info.param.name); });

struct ErrorCase {
    const char *name;
    QStringList args;
    const char *message;
};

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, PropagateWithTheParsersMessage)
{
    QStringList args = GetParam().args;
    // FAIL is reached only when nothing is thrown. The catch compares the whole message text.
    try {
        setVxOptions(args);
        FAIL() << "no error";
    } catch (const OptionError &error) {
        EXPECT_EQ(error.message().toStdString(), GetParam().message);
    }
}

// "--c" is ambiguous because both --conf and --curses start with it, while "--cu" in the first
// test was unique.
INSTANTIATE_TEST_SUITE_P(
    Relaxed, ParseErrors,
    ::testing::Values(
        ErrorCase{"missingValue", argv({"--conf"}), "--conf option requires 1 argument"},
        ErrorCase{"ambiguous", argv({"--c"}), "ambiguous option: --c (--conf, --curses?)"},
        ErrorCase{"valueOnFlag", argv({"--nogui=1"}), "--nogui option does not take a value"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RelaxedOptionParser, HelpListsVisibleOptionsOnly)
{
    QStringList args = argv({"--help"});
    const VxOptions o = setVxOptions(args);
    // Help does not fail; it returns an exit record with status 0 and the help text as output.
    ASSERT_TRUE(o.exit.has_value());
    EXPECT_EQ(o.exit->status, 0);
    const QString help = o.exit->output;
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: \nvexaInstaller [options] [kickstart_file.vks]\n")));
    for (const char *shown : {"--debug", "--quiet", "--curses", "--conf=CONF", "--upgrade=VMF_FILE",
                              "--stderr=STDERR", "Run in debug mode.", "--version"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(shown))) << shown;
    // These options parse, as the first test shows, but never appear in the help.
    for (const char *hidden : {"--nogui", "--root", "--relaunch"})
        EXPECT_FALSE(help.contains(QString::fromUtf8(hidden))) << hidden;
}

// The expected lines are what python's option parser prints for the same option and width.
TEST(RelaxedOptionParser, HelpTextsWrapToTheWidth)
{
    // Each case pairs a width with the full --conf block expected at it. Option text is padded to
    // column 24, so at width 48 the help text wraps into 24 columns.
    const struct {
        int width;
        const char *confHelp;
    } cases[] = {
        {48,
         "  --conf=CONF           Use the given vx.conf\n"
         "                        instead of the one\n"
         "                        supplied by the\n"
         "                        installer. Can only be\n"
         "                        used with a kickstart\n"
         "                        file.\n"},
        {78,
         "  --conf=CONF           Use the given vx.conf instead of the one supplied by\n"
         "                        the installer. Can only be used with a kickstart file.\n"},
        {198,
         "  --conf=CONF           Use the given vx.conf instead of the one supplied by the installer. Can only be "
         "used with a kickstart file.\n"},
    };
    const RelaxedOptionParser parser;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        const QString help = parser.helpText(QStringLiteral("vexaInstaller"), c.width);
        EXPECT_TRUE(help.contains(QString::fromUtf8(c.confHelp))) << help.toStdString();
        // Every line, option lines included, must fit the width.
        for (const QString &line : help.split(QLatin1Char('\n')))
            EXPECT_LE(line.size(), c.width) << line.toStdString();
    }
    // A narrow terminal moves help texts left and still leaves them 11 columns.
    const QString narrow = parser.helpText(QStringLiteral("vexaInstaller"), 20);
    EXPECT_TRUE(narrow.contains(QStringLiteral("  --stderr=STDERR\n    Redirect stderr\n    to the given\n    file.\n")))
        << narrow.toStdString();
}

TEST(RelaxedOptionParser, HelpWidthComesFromColumns)
{
    // The old COLUMNS value, or its absence, is saved and restored, so the test leaves the
    // environment as it found it.
    const QByteArray saved = qgetenv("COLUMNS");
    const bool wasSet = qEnvironmentVariableIsSet("COLUMNS");
    qputenv("COLUMNS", "50");
    // COLUMNS=50 gives a width of 48, two less than the terminal.
    EXPECT_EQ(RelaxedOptionParser::helpWidth(), 48);
    qputenv("COLUMNS", "wide");
    // A non-numeric value still yields a positive width instead of failing.
    EXPECT_GT(RelaxedOptionParser::helpWidth(), 0);
    if (wasSet)
        qputenv("COLUMNS", saved);
    else
        qunsetenv("COLUMNS");
}

TEST(RelaxedOptionParser, HelpEndsWithEveryExitStatusAndShowsTheJsonReportOption)
{
    QStringList args = argv({"--help"});
    const QString help = setVxOptions(args).exit->output;
    EXPECT_TRUE(help.contains(QStringLiteral("--report-json=PATH"))) << help.toStdString();
    // The exit status block must come after the report option. The statuses are searched only from
    // there, and status 6 is matched by the start of its line.
    const int closing = help.indexOf(QStringLiteral("Exit statuses:\n"));
    ASSERT_GT(closing, help.indexOf(QStringLiteral("--report-json=PATH")));
    for (const char *status : {"  0  everything asked was done", "  1  not run as root", "  2  a command-line error",
                               "  3  the run completed, but something asked was not done",
                               "  4  the self-test ran and one of its checks failed",
                               "  5  Ctrl-C or SIGTERM stopped the run", "  6  everything else went well, but"})
        EXPECT_TRUE(help.mid(closing).contains(QString::fromUtf8(status))) << status;
}

TEST(RelaxedOptionParser, ReportJsonTakesAPathAndAPrefix)
{
    // The option is given twice, spaced and as the prefix "--rep=". The later value wins.
    QStringList args = argv({"--report-json", "/tmp/r.json", "--rep=/tmp/s.json"});
    EXPECT_EQ(setVxOptions(args).reportJson, QStringLiteral("/tmp/s.json"));
}

TEST(RelaxedOptionParser, SelfTestIsAFlagWithABoundInWholeSeconds)
{
    // error holds the expected start of the message. "--help-me" is longer than --help, so it is
    // an unknown option, dropped without effect. A zero or non-numeric timeout is rejected, and
    // the order of the two options does not matter.
    const struct {
        std::vector<const char *> args;
        bool selfTest;
        std::optional<int> timeout;
        const char *error;  // the start of the parse error, or nullptr
    } cases[] = {
        {{"--self-test"}, true, std::nullopt, nullptr},
        {{"--self-test", "--self-test-timeout", "5"}, true, 5, nullptr},
        {{"--self-test-t=120", "--self-test"}, true, 120, nullptr},
        {{"--help-me"}, false, std::nullopt, nullptr},
        {{"--self-test-timeout=0"}, false, std::nullopt, "option --self-test-timeout: not a positive"},
        {{"--self-test-timeout", "a minute"}, false, std::nullopt, "option --self-test-timeout: not a positive"},
        {{"--self-test-timeout"}, false, std::nullopt, "--self-test-timeout option requires 1 argument"},
        {{"--self"}, false, std::nullopt, "ambiguous option: --self (--self-test, --self-test-timeout?)"},
    };
    for (const auto &c : cases) {
        QStringList args = argv({});
        for (const char *word : c.args)
            args << QString::fromUtf8(word);
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        // With no expected error, the parsed fields are checked. If a throw happens, an error must
        // have been expected and its message must start with the given text.
        try {
            const VxOptions options = setVxOptions(args);
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(options.selfTest, c.selfTest);
            EXPECT_EQ(options.selfTestTimeoutSeconds, c.timeout);
        } catch (const OptionError &error) {
            ASSERT_NE(c.error, nullptr) << error.message().toStdString();
            EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(c.error))) << error.message().toStdString();
        }
    }
}

TEST(RelaxedOptionParser, PlanIsAFlagShownInTheHelp)
{
    QStringList plain = argv({"run.vks"});
    EXPECT_FALSE(setVxOptions(plain).plan);
    QStringList args = argv({"--plan", "run.vks"});
    EXPECT_TRUE(setVxOptions(args).plan);
    QStringList help = argv({"--help"});
    EXPECT_TRUE(setVxOptions(help).exit->output.contains(QStringLiteral("--plan"))) << "the help names it";
}

TEST(RelaxedOptionParser, WriteKickstartTakesAPathAndLeavesTheAssignmentsPositional)
{
    QStringList plain = argv({"run.vks"});
    EXPECT_FALSE(setVxOptions(plain).writeKickstart.has_value());
    // The spaced and inline forms must agree. mid(1) skips the program path, leaving the two
    // assignments as positionals after the kickstart path.
    for (const auto &form : {argv({"--write-kickstart", "w.vks", "vx_domain=a", "worker_mode=service"}),
                             argv({"--write=w.vks", "vx_domain=a", "worker_mode=service"})}) {
        QStringList args = form;
        const VxOptions o = setVxOptions(args);
        EXPECT_EQ(o.writeKickstart, std::optional<QString>(QStringLiteral("w.vks")));
        EXPECT_EQ(o.positional.mid(1), (QStringList{QStringLiteral("vx_domain=a"), QStringLiteral("worker_mode=service")}));
    }
    QStringList help = argv({"--help"});
    EXPECT_TRUE(setVxOptions(help).exit->output.contains(QStringLiteral("--write-kickstart=PATH"))) << "the help names it";
}

TEST(RelaxedOptionParser, VersionPrintsTheVersionString)
{
    // "--vers" is accepted as a prefix. The output is the version followed by a newline, the same
    // version the wizard's title and side bar show.
    QStringList args = argv({"--vers"});
    const VxOptions o = setVxOptions(args);
    ASSERT_TRUE(o.exit.has_value());
    EXPECT_EQ(o.exit->output, QStringLiteral("5.0-0\n"));
}

TEST(KickstartArgument, UnescapesBlanksAndNeedsTheVksEnding)
{
    QTemporaryDir root;
    const QString spaced = testsupport::writeFile(root, QStringLiteral("my farm/choices.vks"), "x");
    const QString noDot = testsupport::writeFile(root, QStringLiteral("choicesvks"), "x");
    testsupport::writeFile(root, QStringLiteral("choices.txt"), "x");
    QString escaped = spaced;
    // Blanks are backslash-escaped as a shell would pass them, and kickstartArgument must turn the
    // escaped form back into the real path.
    escaped.replace(QLatin1String(" "), QLatin1String("\\ "));

    EXPECT_EQ(vexaInstaller::kickstartArgument({QStringLiteral("prog"), escaped}), spaced);
    // "choicesvks" is accepted, so the ending check looks at the letters "vks" without a dot. A
    // .txt file, a missing .vks file and a directory all give an empty string.
    EXPECT_EQ(vexaInstaller::kickstartArgument({QStringLiteral("prog"), noDot}), noDot);
    EXPECT_EQ(vexaInstaller::kickstartArgument({QStringLiteral("prog"), root.filePath("choices.txt")}),
              QString());
    EXPECT_EQ(vexaInstaller::kickstartArgument({QStringLiteral("prog"), root.filePath("gone.vks")}),
              QString());
    EXPECT_EQ(vexaInstaller::kickstartArgument({QStringLiteral("prog"), root.path() + "/my farm"}),
              QString());
}

TEST(LogStyle, CursesInTheHeadlessRunForcesQuiet)
{
    VxOptions debug;
    debug.logStyle = QStringLiteral("debug");
    // Debug turns to quiet only when both flags are true. Either flag alone keeps the requested
    // style, and default options give Default.
    EXPECT_EQ(vexaInstaller::chooseLogStyle(debug, true, true), vlog::Style::Quiet);
    EXPECT_EQ(vexaInstaller::chooseLogStyle(debug, false, true), vlog::Style::Debug);
    EXPECT_EQ(vexaInstaller::chooseLogStyle(debug, true, false), vlog::Style::Debug);
    EXPECT_EQ(vexaInstaller::chooseLogStyle(VxOptions{}, true, false), vlog::Style::Default);
}

}  // namespace
