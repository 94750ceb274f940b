/*
 * Works out Windows folder paths from the process environment and writes shell shortcuts through
 * the windowsApi layer. windowsEnvironmentValue does each environment lookup without regard to
 * case, and joinWindowsPath joins the pieces with one backslash; windowsHome and the Startup
 * lookup build on both. getWindowsStartupFolder answers only on Windows, choosing the layout for
 * major versions below 6 or the later one, per user or for all users. createWindowsShortcut fills
 * a ShellLink and judges success by whether the .lnk file exists afterwards.
 */
#include "utils/platform/windowsFolders.h"

#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/platform/windowsApi.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <stdexcept>

namespace generalUtils {

namespace {

// The home folder of a named user as "~user" expands on Windows: the installer's own home for
// the installer's own user (or no name), else the folder of that name beside it.
QString windowsHome(const QString &user)
{
    // USERPROFILE comes first. HOMEDRIVE plus HOMEPATH is the fallback, and Qt's home path is used
    // only when HOMEPATH is empty, since a drive alone names no folder.
    QString home = windowsEnvironmentValue(QStringLiteral("USERPROFILE"));
    if (home.isEmpty()) {
        const QString drive = windowsEnvironmentValue(QStringLiteral("HOMEDRIVE"));
        const QString path = windowsEnvironmentValue(QStringLiteral("HOMEPATH"));
        home = path.isEmpty() ? QDir::homePath() : drive + path;
    }
    if (user.isEmpty() || user == windowsEnvironmentValue(QStringLiteral("USERNAME")))
        return home;
    QString parent = home;
    // Trailing separators are stripped so the last separator found is the one before the final
    // folder name: "C:\Users\ann\" gives "C:\Users\ann", cut is 8 and the last name is "ann"; user
    // "bob" then yields "C:\Users\bob".
    while (parent.endsWith(QLatin1Char('\\')) || parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    const int cut = qMax(parent.lastIndexOf(QLatin1Char('\\')), parent.lastIndexOf(QLatin1Char('/')));
    // When the home folder's own last name already equals the user, that home is returned as it
    // stands, trailing separator included.
    if (cut >= 0 && parent.mid(cut + 1) == user)
        return home;
    // With no separator at all, only the user name comes back, because joining onto an empty
    // folder gives just the rest.
    return joinWindowsPath(cut >= 0 ? parent.left(cut) : QString(), user);
}

std::optional<QString> getWindowsStartupFolder_Windows(const QString &user, bool allUsers)
{
    QString parent;
    // Below major version 6 the Start Menu sits directly under the profile folder or under the
    // fixed all-users profile; later versions put the per-user one under AppData\Roaming and the
    // shared one under ProgramData.
    if (windowsApi::windowsApi().version().major < 6) {
        parent = allUsers ? QStringLiteral("c:\\documents and settings\\all users")
                          : windowsHome(user);
    } else if (allUsers) {
        QString programData = windowsEnvironmentValue(QStringLiteral("programdata"));
        if (programData.isEmpty())
            programData = QStringLiteral("C:\\ProgramData");
        parent = joinWindowsPath(programData, QStringLiteral("Microsoft\\Windows"));
    } else {
        parent = joinWindowsPath(windowsHome(user), QStringLiteral("AppData\\Roaming\\Microsoft\\Windows"));
    }
    return joinWindowsPath(parent, QStringLiteral("Start Menu\\Programs\\Startup"));
}

}  // namespace

QString joinWindowsPath(QString base, const QString &rest)
{
    // A backslash is added only when base is non-empty and ends in neither separator, so "C:\x" +
    // "y" and "C:\x\" + "y" both give "C:\x\y".
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('\\')) && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('\\');
    return base + rest;
}

QString windowsEnvironmentValue(const QString &name)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each key is compared up to case and the first equal one wins; a missing name gives an empty
    // string, the same as a variable set to nothing.
    for (const QString &key : env.keys()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return env.value(key);
    }
    return QString();
}

std::optional<QString> getWindowsStartupFolder(const QString &user, bool allUsers)
{
    // Other platforms get nullopt rather than a path, so callers must handle the empty case.
    if (platform::current() != platform::Os::Windows)
        return std::nullopt;
    return getWindowsStartupFolder_Windows(user, allUsers);
}

bool createWindowsShortcut(const QString &shortcutPath, const QString &targetPath,
                           const QString &arguments, const QString &workingDirectory,
                           const QString &description)
{
    // The check is case-sensitive, so a path ending in ".LNK" throws as well.
    if (!shortcutPath.endsWith(QLatin1String(".lnk")))
        throw std::invalid_argument("The shortcut path has to end with .lnk for the extension");
    windowsApi::ShellLink link;
    link.path = shortcutPath;
    link.target = targetPath;
    link.arguments = arguments;
    link.workingDirectory = workingDirectory;
    link.description = description;
    link.iconPath = targetPath;
    link.iconIndex = 0;
    link.showCommand = windowsApi::kShowMinNoActive;
    QString error;
    // A failed call is only logged. The result comes from whether the file exists, so a shortcut
    // already at that path counts as success even when this call failed.
    if (!windowsApi::windowsApi().createShellLink(link, &error))
        VLOG_WARNING(QStringLiteral("Failed to create the Windows shortcut \"%1\": %2")
                         .arg(shortcutPath, error));
    return QFileInfo::exists(shortcutPath);
}

}  // namespace generalUtils
