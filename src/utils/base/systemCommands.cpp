/*
 * Runs commands through commandRunner(), logging each command and its exit status, and builds the
 * elevated form of a command text for the current platform. runSudoSystemCommand first tries the
 * plain text, then asks elevatedCommand for a wrapper argument list and runs that. elevatedCommand
 * dispatches on platform::current(): on macOS the command goes to osascript as an AppleScript
 * statement, and on Linux it goes to the first usable of gnomesu, gnome-terminal and xterm.
 * Splitting a text for the Linux wrappers can throw, and only runSudoSystemCommand turns that into
 * a failed result.
 */
#include "utils/base/systemCommands.h"

#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/base/shellQuoting.h"

#include <QFileInfo>
#include <stdexcept>

namespace generalUtils {

namespace {

QStringList sudoCommand_OSX(const QString &command)
{
    return {QStringLiteral("/usr/bin/osascript"), QStringLiteral("-e"),
            appleScriptSudoStatement(command)};
}

QStringList sudoCommand_Linux(const QString &command)
{
    // gnomesu is chosen only when its resolved path exists; it gets the command split into words,
    // so an unterminated quote throws from here.
    if (QFileInfo::exists(osPaths::resolve(osPaths::gnomesuProgram())))
        return QStringList{osPaths::gnomesuProgram()} + shellSplit(command);
    // gnome-terminal gets the text unsplit, with sudo in front, as the single argument after -e.
    if (QFileInfo::exists(osPaths::resolve(osPaths::gnomeTerminalProgram()))) {
        return {osPaths::gnomeTerminalProgram(), QStringLiteral("--window"),
                QStringLiteral("--hide-menubar"), QStringLiteral("-t"),
                QStringLiteral("Vexa sudo terminal - close after use"), QStringLiteral("-e"),
                QStringLiteral("sudo ") + command};
    }
    // The last fallback, used without an existence check; -hold keeps the window open after the
    // command ends.
    return QStringList{QStringLiteral("xterm"), QStringLiteral("-T"),
                       QStringLiteral("VEXA ACTION: %1 - Close after use").arg(command),
                       QStringLiteral("-hold"), QStringLiteral("-e"), QStringLiteral("sudo")}
           + shellSplit(command);
}

// Windows and Other reach the default branch, which logs the error and returns nothing.
std::optional<QStringList> elevatedCommand(const QString &command)
{
    switch (platform::current()) {
    case platform::Os::MacOS: return sudoCommand_OSX(command);
    case platform::Os::Linux: return sudoCommand_Linux(command);
    default: break;
    }
    VLOG_ERROR(QStringLiteral("Cannot run sudo command for platform '%1'")
                   .arg(platform::name(platform::current())));
    return std::nullopt;
}

}  // namespace

std::optional<CommandResult> runSystemCommand(const Command &command, const RunOptions &options)
{
    VLOG_DEBUG(QStringLiteral("running system command: %1").arg(command.display()));
    CommandRequest request;
    request.command = command;
    request.nowait = options.nowait;
    request.shell = options.shell;
    request.env = options.env;
    request.alternate = options.alternate;
    // A run that returns no result (nowait) is passed on at once, without the exit-status log
    // line.
    const std::optional<CommandResult> result = commandRunner().run(request);
    if (!result)
        return std::nullopt;
    VLOG_DEBUG(QStringLiteral("system command '%1' exited with status %2")
                   .arg(command.display())
                   .arg(result->status));
    return result;
}

std::optional<CommandResult> runSystemCommand(const QStringList &args, const RunOptions &options)
{
    return runSystemCommand(Command::fromArgs(args), options);
}

std::optional<CommandResult> runSystemCommand(const QString &text, const RunOptions &options)
{
    return runSystemCommand(Command::fromText(text), options);
}

CommandResult runSudoSystemCommand(const QString &command, bool tryWithoutSudo)
{
    if (tryWithoutSudo) {
        VLOG_DEBUG(QStringLiteral("Trying without sudo first: '%1'").arg(command));
        // Runs with default options, which wait and use a shell, so a result is expected and
        // dereferenced.
        const CommandResult plain = *runSystemCommand(command);
        if (plain.status == 0) {
            VLOG_DEBUG(QStringLiteral("Success without sudo"));
            return plain;
        }
    }
    std::optional<QStringList> elevated;
    // The try covers only building the wrapper; an unterminated quote or escape found by
    // shellSplit becomes status 1 with empty output.
    try {
        elevated = elevatedCommand(command);
    } catch (const std::invalid_argument &error) {
        VLOG_ERROR(QStringLiteral("Cannot split command '%1': %2")
                       .arg(command, QString::fromUtf8(error.what())));
        return CommandResult{1, QString(), QString()};
    }
    if (!elevated)
        return CommandResult{1, QString(), QString()};
    // The wrapper is an argument list, so its words reach the program as they are.
    return *runSystemCommand(*elevated);
}

std::optional<QStringList> sudoCommand(const QString &command)
{
    return elevatedCommand(command);
}

QString appleScriptString(const QString &text)
{
    QString escaped = text;
    // Backslashes are escaped before quotes; in the other order the backslash added before each
    // quote would be doubled too. Example: a"b becomes "a\"b".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString appleScriptSudoStatement(const QString &command)
{
    return QStringLiteral("set x to do shell script ") + appleScriptString(command)
           + QStringLiteral(" with administrator privileges");
}

QProcessEnvironment environmentWithoutPython()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The loop runs over a copy of the key list, so removing keys does not disturb it; PYTHONPATH
    // and My_Python_Home would both go.
    for (const QString &key : env.keys()) {
        if (key.contains(QLatin1String("python"), Qt::CaseInsensitive))
            env.remove(key);
    }
    return env;
}

}  // namespace generalUtils
