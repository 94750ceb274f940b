// The installer's command line. Long options may be abbreviated to any unique prefix; a parse error
// raises OptionError (carrying the parser's message) instead of ending the process, so that
// setVxOptions can drop options it does not know and parse again.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

class OptionError : public std::runtime_error {
public:
    explicit OptionError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

// --help and --version end the parse with a text to print on standard output and status 0.
struct ParserExit {
    int status = 0;
    QString output;
};

struct VxOptions {
    std::optional<QString> logStyle;  // "debug" or "quiet"; the last of -d/-q wins
    bool nogui = false;
    bool curses = false;
    bool root = false;
    bool relaunch = false;
    std::optional<QString> conf;
    std::optional<QString> upgrade;
    std::optional<QString> stderrPath;
    std::optional<QString> reportJson;  // where a headless run writes its JSON report
    bool resolveDependencies = false;   // installs bring missing dependencies through apt-get or dnf
    bool selfTest = false;              // check the farm on this machine, alone or after the run
    std::optional<int> selfTestTimeoutSeconds;  // bound on the self-test's job; positive
    bool plan = false;  // print what the headless run would do, and do none of it
    std::optional<QString> writeKickstart;  // write a kickstart of the key=value arguments there
    QStringList positional;  // begins with the program's own path
    std::optional<ParserExit> exit;
};

class RelaxedOptionParser {
public:
    struct Option {
        QString shortName;  // "-d" or empty
        QString longName;   // "--debug"
        bool takesValue = false;
        QString metavar;    // shown in the help for options with a value
        QString help;       // empty: hidden from the help
    };

    RelaxedOptionParser();

    // Parses args (program path first). Throws OptionError with the parser's message.
    VxOptions parse(const QStringList &args) const;

    QString usage(const QString &prog) const;   // "Usage: \n<prog> [options] [kickstart_file.vks]"
    // The option list with help texts wrapped to width columns (continuation lines indented).
    QString helpText(const QString &prog, int width = helpWidth()) const;
    // The width help is wrapped to, as python's option parser takes it: COLUMNS, else the
    // terminal's width, else 80; less 2.
    static int helpWidth();
    const std::vector<Option> &options() const { return options_; }

private:
    const Option *matchLong(const QString &name) const;
    const Option *matchShort(QChar letter) const;
    void apply(const Option &option, const QString &value, VxOptions &result,
               const QString &prog) const;

    std::vector<Option> options_;
};

// Parses argv with the relaxed parser; options it does not know are removed from argv (an option
// written with "=value" goes as a whole) and the parse starts again. Other parse errors propagate.
VxOptions setVxOptions(QStringList &argv);
