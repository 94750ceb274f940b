// Running commands (plainly and with elevation), the environment pair, and the small path and file
// utilities that the host operations build on. Free functions without state of their own.
#pragma once

#include "utils/commandRunner.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace generalUtils {

struct RunOptions {
    bool nowait = false;
    bool shell = true;
    std::optional<QProcessEnvironment> env;
    bool alternate = false;
};

// Runs a command (argument list or command text) through the current CommandRunner.
// Returns nothing for a nowait run.
std::optional<CommandResult> runSystemCommand(const Command &command, const RunOptions &options = {});
std::optional<CommandResult> runSystemCommand(const QStringList &args, const RunOptions &options = {});
std::optional<CommandResult> runSystemCommand(const QString &text, const RunOptions &options = {});

// Tries a command text plainly first (unless tryWithoutSudo is false), then through the
// platform's elevation wrapper. Where no wrapper exists (Windows) logs
// "Cannot run sudo command for platform '%s'" and returns a failed result (status 1, no output).
CommandResult runSudoSystemCommand(const QString &command, bool tryWithoutSudo = true);
// The return_command form: the elevated command itself (argument list) without running anything;
// nothing (after the same error line) where no wrapper exists.
std::optional<QStringList> sudoCommand(const QString &command);
// The AppleScript statement that runs a command text with administrator privileges on macOS.
QString appleScriptSudoStatement(const QString &command);
// A text as an AppleScript string literal: in double quotes, backslashes and quotes escaped.
QString appleScriptString(const QString &text);

// Quotes a value for the POSIX shell so that it always forms exactly one word.
QString shellQuote(const QString &value);
// Quotes every value and joins them by blanks: a command text whose words are exactly the values.
QString shellJoin(const QStringList &values);
// Quotes a value for a command text read by the Windows command interpreter (cmd.exe) and then
// split by CommandLineToArgvW, so that it stays one argument and no %VAR% in it is expanded.
QString windowsQuote(const QString &value);
// Splits a command text into words by POSIX shell rules (quotes and backslash escapes), like
// Python's shlex.split. Throws std::invalid_argument for an unterminated quote or escape.
QStringList shellSplit(const QString &text);

using EnvironmentCache = QMap<QString, QString>;
EnvironmentCache environ_pop(const QStringList &names);
void environ_push(const EnvironmentCache &cache);

QVariantMap convertDict(const QVariantMap &mapping);

// Lower-case hexadecimal MD5 of the file's bytes; nothing when the path does not exist.
// Throws std::runtime_error when the file exists but cannot be read.
std::optional<QString> md5sum(const QString &path);

std::optional<QString> getWindowsStartupFolder(const QString &user = QString(), bool allUsers = false);
// Throws std::invalid_argument for a path without the .lnk extension.
bool createWindowsShortcut(const QString &shortcutPath, const QString &targetPath,
                           const QString &arguments = QString(),
                           const QString &workingDirectory = QString(),
                           const QString &description = QString());

// The host triple (name, version, architecture); nothing on a platform other than macOS,
// Windows and Linux.
struct HostTriple {
    QString name;
    QString version;
    QString architecture;
    bool operator==(const HostTriple &o) const
    {
        return name == o.name && version == o.version && architecture == o.architecture;
    }
};
std::optional<HostTriple> getOSNameAndVersion();
// NAME-VERSION-ARCH with the first two dot-separated parts of the version.
QString manifestOsKey(const HostTriple &host);
// This machine's manifest OS key ("--" + nothing on an unknown platform).
QString currentManifestOsKey();

QString getConfDir();
QString getVxConfPath();

// The installing user: SUDO_USER, else VEXA_INSTALLER_USER, else the process's login name.
QString installingUser();

// A copy of the installer's environment without the variables whose names contain "python"
// in any letter case, for programs launched for the user.
QProcessEnvironment environmentWithoutPython();

}  // namespace generalUtils
