/*
 * Parses the installer's command line into VxOptions and builds its help text. The constructor
 * fills a table of Option records. parse walks the arguments and resolves long names by exact
 * match or unique prefix (matchLong) and short letters one at a time (matchShort), then apply sets
 * the matching VxOptions field. --help and --version fill result.exit, which ends the walk.
 * helpText lays out the visible options in two columns wrapped to the helpWidth terminal width,
 * then appends the exit-status table. setVxOptions keeps one parser and, on an unknown option,
 * removes it from argv and parses again.
 */
#include "relaxedOptionParser.h"

#include "utils/core/vexaInstallerVersion.h"

#include <QFileInfo>
#include <algorithm>

#if defined(Q_OS_UNIX)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// usage() replaces %prog with the program name; the leading newline puts that line under "Usage: "
// rather than beside it.
const QString kUsage = QStringLiteral("\n%prog [options] [kickstart_file.vks]");

// Scripts and fleet tools decide on these; keep them in step with the README.
const struct {
    int status;
    const char *meaning;
} kExitStatuses[] = {
    {0, "everything asked was done"},
    {1, "not run as root (administrator), no usable manifest, or an unusable storage directory; "
        "nothing was fetched"},
    {2, "a command-line error, or an unusable kickstart or --stderr file"},
    {3, "the run completed, but something asked was not done: a component failed to download, verify, "
        "uninstall or install, or vx.conf could not be written (see the report box, the log and --report-json)"},
    {4, "the self-test ran and one of its checks failed (see its table and --report-json)"},
    {5, "Ctrl-C or SIGTERM stopped the run before everything asked was done"},
    {6, "everything else went well, but the --report-json report could not be written"},
};

// Only the last path component is kept, e.g. "/opt/vx/bin/vexaInstaller" gives "vexaInstaller"; an
// empty list falls back to the fixed name.
QString progName(const QStringList &args)
{
    return args.isEmpty() ? QStringLiteral("vexaInstaller") : QFileInfo(args.first()).fileName();
}

// The option names as the help shows them: "-d, --debug", "--conf=CONF".
QString optionNames(const RelaxedOptionParser::Option &option)
{
    QString names = option.shortName.isEmpty() ? QString() : option.shortName + QStringLiteral(", ");
    names += option.longName;
    if (option.takesValue)
        names += QLatin1Char('=') + option.metavar;
    return names;
}

// Help texts start two columns after the longest option names, at most in column 24 (further
// left on a narrow terminal); longer option names put them on the next line.
int helpPosition(const std::vector<RelaxedOptionParser::Option> &options, int width)
{
    int longest = 0;
    for (const RelaxedOptionParser::Option &option : options)
        longest = std::max(longest, 2 + int(optionNames(option).size()));
    // Worked example: the longest names, "--self-test-timeout=SECONDS" (27), give 29 and then 31,
    // but width 78 caps the position at min(24, 58) = 24. Width 30 gives 10, and the floor is 4.
    // Hidden options count here too, since all of options_ is passed.
    return std::min(longest + 2, std::min(24, std::max(width - 20, 4)));
}

// Words of text in lines of at most width characters; a word longer than a line is cut.
QStringList wrapWords(const QString &text, int width)
{
    QStringList lines;
    QString line;
    for (QString word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A word joins the current line only if the line is non-empty, so no line ever starts with
        // a space.
        if (!line.isEmpty() && line.size() + 1 + word.size() <= width) {
            line += QLatin1Char(' ') + word;
            continue;
        }
        if (!line.isEmpty())
            lines << line;
        // With width 5, "abcdefgh" emits "abcde" as its own line, and "fgh" then starts the next
        // line.
        while (word.size() > width) {
            lines << word.left(width);
            word = word.mid(width);
        }
        line = word;
    }
    // Empty text still yields one empty line, so callers that join the result always get something
    // to print.
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

// The closing text: every exit status, its meaning wrapped under itself.
QString exitStatusText(int width)
{
    QString text = QStringLiteral("Exit statuses:\n");
    for (const auto &entry : kExitStatuses) {
        // "  %1  " is five characters for these one-digit statuses, so continuation lines get five
        // spaces and the text keeps at least 11 columns.
        const QStringList lines = wrapWords(QString::fromUtf8(entry.meaning), std::max(width - 5, 11));
        text += QStringLiteral("  %1  ").arg(entry.status) + lines.join(QStringLiteral("\n     "))
                + QLatin1Char('\n');
    }
    return text;
}

}  // namespace

// The order of options_ is the order shown in the help and the order in which prefix candidates
// are found. Hidden entries are still parsed and still widen the help column.
RelaxedOptionParser::RelaxedOptionParser()
{
    // Help texts are the system's own; an empty help text hides the option.
    options_ = {
        {QStringLiteral("-h"), QStringLiteral("--help"), false, {},
         QStringLiteral("show this help message and exit")},
        {{}, QStringLiteral("--version"), false, {},
         QStringLiteral("show program's version number and exit")},
        {QStringLiteral("-d"), QStringLiteral("--debug"), false, {},
         QStringLiteral("Run in debug mode.")},
        {QStringLiteral("-q"), QStringLiteral("--quiet"), false, {},
         QStringLiteral("Only display warning and error messages.")},
        {{}, QStringLiteral("--nogui"), false, {}, {}},
        {{}, QStringLiteral("--curses"), false, {},
         QStringLiteral("Use curses for displaying progress.")},
        {{}, QStringLiteral("--root"), false, {}, {}},
        {{}, QStringLiteral("--conf"), true, QStringLiteral("CONF"),
         QStringLiteral("Use the given vx.conf instead of the one supplied by the installer. "
                        "Can only be used with a kickstart file.")},
        {{}, QStringLiteral("--upgrade"), true, QStringLiteral("VMF_FILE"),
         QStringLiteral("Perform an upgrade Using the given vmf file.")},
        {{}, QStringLiteral("--resolve-dependencies"), false, {},
         QStringLiteral("Let the package manager (apt-get, dnf) bring dependencies of the packages "
                        "that the machine lacks, from its configured sources (the kickstart key "
                        "resolve_dependencies='yes' does the same).")},
        {{}, QStringLiteral("--stderr"), true, QStringLiteral("STDERR"),
         QStringLiteral("Redirect stderr to the given file.")},
        {{}, QStringLiteral("--report-json"), true, QStringLiteral("PATH"),
         QStringLiteral("Write a JSON report of the headless run to PATH (also when it fails or is "
                        "interrupted).")},
        {{}, QStringLiteral("--plan"), false, {},
         QStringLiteral("With a kickstart file or --upgrade: print what the run would download, "
                        "uninstall, install and change in vx.conf, and do none of it (with "
                        "--report-json, also as JSON). Needs no root. Exit status 0 when the plan "
                        "was made.")},
        {{}, QStringLiteral("--relaunch"), false, {}, {}},
        {{}, QStringLiteral("--self-test"), false, {},
         QStringLiteral("Check that the farm works on this machine (alone, or after the headless run "
                        "of a kickstart or --upgrade) and print a table of the checks.")},
        {{}, QStringLiteral("--self-test-timeout"), true, QStringLiteral("SECONDS"),
         QStringLiteral("How long the self-test waits for its test job to complete (default 60).")},
        {{}, QStringLiteral("--write-kickstart"), true, QStringLiteral("PATH"),
         QStringLiteral("Write a kickstart file to PATH from the key=value arguments that follow "
                        "(e.g. vx_supervisor=render-sup install_components=\"['vexa-core']\"); "
                        "keys not given are left empty. Installs nothing.")},
    };
}

const RelaxedOptionParser::Option *RelaxedOptionParser::matchLong(const QString &name) const
{
    // An exact name returns at once, so "--self-test" is never ambiguous with
    // "--self-test-timeout", though "--self" is.
    QList<const Option *> candidates;
    for (const Option &option : options_) {
        if (option.longName == name)
            return &option;
        // Any unique prefix is accepted: "--up" gives --upgrade, while "--re" matches --relaunch,
        // --resolve-dependencies and --report-json and is reported as ambiguous with the sorted
        // names.
        if (option.longName.startsWith(name))
            candidates << &option;
    }
    if (candidates.isEmpty())
        throw OptionError(QStringLiteral("no such option: %1").arg(name));
    if (candidates.size() > 1) {
        QStringList names;
        for (const Option *option : candidates)
            names << option->longName;
        names.sort();
        throw OptionError(
            QStringLiteral("ambiguous option: %1 (%2?)").arg(name, names.join(QStringLiteral(", "))));
    }
    return candidates.first();
}

const RelaxedOptionParser::Option *RelaxedOptionParser::matchShort(QChar letter) const
{
    // Only -h, -d and -q have short names, so any other letter reaches the throw below.
    const QString name = QStringLiteral("-") + letter;
    for (const Option &option : options_) {
        if (option.shortName == name)
            return &option;
    }
    throw OptionError(QStringLiteral("no such option: %1").arg(name));
}

// Dispatches on longName, so short, long and abbreviated spellings act the same. A repeated option
// overwrites the earlier value. Options that take no value receive an empty value.
void RelaxedOptionParser::apply(const Option &option, const QString &value, VxOptions &result,
                                const QString &prog) const
{
    const QString &name = option.longName;
    // Help is built at the helpWidth() default width, from the terminal or COLUMNS.
    if (name == QLatin1String("--help"))
        result.exit = ParserExit{0, helpText(prog)};
    else if (name == QLatin1String("--version"))
        result.exit = ParserExit{0, VERSION_STRING + QLatin1Char('\n')};
    else if (name == QLatin1String("--debug"))
        result.logStyle = QStringLiteral("debug");
    else if (name == QLatin1String("--quiet"))
        result.logStyle = QStringLiteral("quiet");
    else if (name == QLatin1String("--nogui"))
        result.nogui = true;
    else if (name == QLatin1String("--curses"))
        result.curses = true;
    else if (name == QLatin1String("--root"))
        result.root = true;
    else if (name == QLatin1String("--relaunch"))
        result.relaunch = true;
    else if (name == QLatin1String("--conf"))
        result.conf = value;
    else if (name == QLatin1String("--upgrade"))
        result.upgrade = value;
    else if (name == QLatin1String("--resolve-dependencies"))
        result.resolveDependencies = true;
    else if (name == QLatin1String("--stderr"))
        result.stderrPath = value;
    else if (name == QLatin1String("--report-json"))
        result.reportJson = value;
    else if (name == QLatin1String("--self-test"))
        result.selfTest = true;
    else if (name == QLatin1String("--self-test-timeout")) {
        bool isNumber = false;
        const int seconds = value.toInt(&isNumber);
        // Values such as "0", "-5" or "60s" are rejected here, so a stored timeout is always
        // positive.
        if (!isNumber || seconds <= 0)
            throw OptionError(QStringLiteral("option --self-test-timeout: not a positive whole number of seconds: '%1'")
                                  .arg(value));
        result.selfTestTimeoutSeconds = seconds;
    }
    else if (name == QLatin1String("--plan"))
        result.plan = true;
    else if (name == QLatin1String("--write-kickstart"))
        result.writeKickstart = value;
}

// Throws OptionError on the first bad argument. Otherwise result holds every option seen, with the
// program path first in positional.
VxOptions RelaxedOptionParser::parse(const QStringList &args) const
{
    VxOptions result;
    const QString prog = progName(args);
    if (!args.isEmpty())
        result.positional << args.first();

    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--")) {
            // Everything after "--" is positional, even words that begin with a dash.
            result.positional << args.mid(i + 1);
            break;
        }
        if (arg.startsWith(QLatin1String("--"))) {
            // Only the first '=' splits, so "--conf=a=b" gives the value "a=b".
            const int eq = arg.indexOf(QLatin1Char('='));
            const QString name = eq < 0 ? arg : arg.left(eq);
            const Option *option = matchLong(name);
            QString value;
            if (option->takesValue) {
                if (eq >= 0) {
                    value = arg.mid(eq + 1);
                } else if (i + 1 < args.size()) {
                    // The next argument is taken as the value whatever it looks like, so "--conf
                    // --debug" sets conf to "--debug".
                    value = args.at(++i);
                } else {
                    throw OptionError(
                        QStringLiteral("%1 option requires 1 argument").arg(option->longName));
                }
            } else if (eq >= 0) {
                // Error messages use the full longName, even when the user typed an abbreviation.
                throw OptionError(
                    QStringLiteral("%1 option does not take a value").arg(option->longName));
            }
            apply(*option, value, result, prog);
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            // A cluster of short options, e.g. -dq; none of ours takes a value.
            for (int k = 1; k < arg.size(); ++k)
                apply(*matchShort(arg.at(k)), QString(), result, prog);
        } else {
            // A lone "-" reaches here, because the short-option branch needs at least one letter.
            result.positional << arg;
        }
        // Arguments after --help or --version are not examined, so "--help --bogus" prints help.
        // The check runs only after a whole short-option cluster has been handled.
        if (result.exit)
            return result;
    }
    return result;
}

QString RelaxedOptionParser::usage(const QString &prog) const
{
    QString text = kUsage;
    // kUsage is const, so replace() works on the local copy.
    return QStringLiteral("Usage: ") + text.replace(QLatin1String("%prog"), prog);
}

QString RelaxedOptionParser::helpText(const QString &prog, int width) const
{
    QString text = usage(prog) + QStringLiteral("\n\nOptions:\n");
    for (const Option &option : options_) {
        if (option.help.isEmpty())
            continue;
        const int position = helpPosition(options_, width);
        const QString indent(position, QLatin1Char(' '));
        QString line = QStringLiteral("  ") + optionNames(option);
        // The line includes its two-space indent. "  -d, --debug" (13) is padded to column 24,
        // while "  --self-test-timeout=SECONDS" (29) exceeds 22 and moves its help to the next
        // line, indented 24.
        if (line.size() > position - 2)
            line += QLatin1Char('\n') + indent;
        else
            line = line.leftJustified(position);
        // Help text keeps at least 11 columns even on a very narrow terminal.
        const QStringList helpLines = wrapWords(option.help, std::max(width - position, 11));
        text += line + helpLines.join(QLatin1Char('\n') + indent) + QLatin1Char('\n');
    }
    // A blank line separates the option list from the exit-status table.
    return text + QLatin1Char('\n') + exitStatusText(width);
}

int RelaxedOptionParser::helpWidth()
{
    bool ok = false;
    // ok stays false when COLUMNS is unset or is not an integer.
    int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    if (!ok) {
        columns = 80;
#if defined(Q_OS_UNIX)
        winsize size {};
        // The query is on standard output, so when output is redirected the ioctl fails and 80 is
        // kept.
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            columns = size.ws_col;
#endif
    }
    // With the default of 80, help wraps at 78.
    return columns - 2;
}

VxOptions setVxOptions(QStringList &argv)
{
    // Built once, on the first call, and reused by later calls.
    static const RelaxedOptionParser parser;
    // Each retry removes at least one argument or one letter from argv, so the loop ends with a
    // result or a rethrow.
    for (;;) {
        try {
            return parser.parse(argv);
        } catch (const OptionError &error) {
            const QString message = error.message();
            // Ambiguous prefixes, missing or unwanted values and a bad timeout all propagate
            // unchanged.
            if (!message.startsWith(QLatin1String("no such option:")))
                throw;
            // Takes the text after the first colon: "no such option: --foo" gives "--foo".
            const QString bad = message.mid(message.indexOf(QLatin1Char(':')) + 1).trimmed();
            int drop = -1;
            for (int i = 1; i < argv.size() && drop < 0; ++i) {
                // The search starts after the program path, and startsWith means "--foo=1" goes as
                // a whole.
                if (argv.at(i).startsWith(bad))
                    drop = i;
            }
            if (drop >= 0) {
                argv.removeAt(drop);
                continue;
            }
            // An unknown letter inside a cluster such as -dx: take out just that letter.
            const QChar letter = bad.at(bad.size() - 1);
            for (int i = 1; i < argv.size() && drop < 0; ++i) {
                const QString &arg = argv.at(i);
                // The search starts at index 1 to skip the cluster's leading dash.
                if (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--"))
                    && arg.indexOf(letter, 1) > 0)
                    drop = i;
            }
            if (drop < 0)
                throw;  // nothing left to drop: the parse cannot make progress
            QString cluster = argv.at(drop);
            // Removes one occurrence of the letter, e.g. "-dx" becomes "-d".
            cluster.remove(cluster.indexOf(letter, 1), 1);
            // A bare "-" left behind would be read as a positional argument, so it is removed
            // instead.
            if (cluster == QLatin1String("-"))
                argv.removeAt(drop);
            else
                argv[drop] = cluster;
        }
    }
}
