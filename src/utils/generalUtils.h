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
// platform's elevation wrapper.
CommandResult runSudoSystemCommand(const QString &command, bool tryWithoutSudo = true);
// The elevated command itself (argument list) without running it; nothing where no wrapper exists.
std::optional<QStringList> sudoCommand(const QString &command);

// Quotes a value for the POSIX shell so that it always forms exactly one word.
QString shellQuote(const QString &value);
// Quotes a value for the Windows command interpreter (cmd.exe) and CommandLineToArgvW.
QString windowsQuote(const QString &value);
// Splits a command text into words by POSIX shell rules (quotes and backslash escapes).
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

QString getConfDir();
QString getVxConfPath();

// The installing user: SUDO_USER, else VEXA_INSTALLER_USER, else the process's login name.
QString installingUser();

// A copy of the installer's environment without the variables whose names contain "python"
// in any letter case, for programs launched for the user.
QProcessEnvironment environmentWithoutPython();

}  // namespace generalUtils
