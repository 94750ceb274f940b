// Running commands, plainly and through the platform's elevation wrapper, and the environment that
// programs launched for the user get.
#pragma once

#include "utils/base/commandRunner.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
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

// A copy of the installer's environment without the variables whose names contain "python"
// in any letter case, for programs launched for the user.
QProcessEnvironment environmentWithoutPython();

}  // namespace generalUtils
