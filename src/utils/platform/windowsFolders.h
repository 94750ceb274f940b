// Windows folders and shortcuts: joining Windows paths, the Startup folders and .lnk shortcuts.
#pragma once

#include <QString>
#include <optional>

namespace generalUtils {

// Joins a Windows folder and a relative path with one backslash; an empty folder gives the path.
QString joinWindowsPath(QString base, const QString &rest);
// An environment variable looked up without regard to case, as Windows does.
QString windowsEnvironmentValue(const QString &name);

std::optional<QString> getWindowsStartupFolder(const QString &user = QString(), bool allUsers = false);
// Throws std::invalid_argument for a path without the .lnk extension.
bool createWindowsShortcut(const QString &shortcutPath, const QString &targetPath,
                           const QString &arguments = QString(),
                           const QString &workingDirectory = QString(),
                           const QString &description = QString());

}  // namespace generalUtils
