/*
 * Holds the test root behind a mutex and maps fixed absolute paths below it. setRoot trims
 * trailing slashes so that resolve can join the root to a path that always starts with a slash,
 * and ScopedRoot saves the root when built and restores it when destroyed. Each named location
 * passes its fixed path through resolve, so with no root it comes back unchanged.
 */
#include "utils/base/osPaths.h"

#include "utils/base/platform.h"

#include <QMutex>

namespace osPaths {

namespace {

QMutex rootMutex;
QString currentRoot;

}  // namespace

QString root()
{
    QMutexLocker lock(&rootMutex);
    return currentRoot;
}

void setRoot(const QString &newRoot)
{
    QMutexLocker lock(&rootMutex);
    currentRoot = newRoot;
    // Dropping trailing slashes makes "/tmp/r/" and "/tmp/r" the same root and keeps resolve from
    // doubling the slash.
    while (currentRoot.endsWith(QLatin1Char('/')))
        currentRoot.chop(1);
}

QString resolve(const QString &absolutePath)
{
    const QString base = root();
    if (base.isEmpty())
        return absolutePath;
    QString path = absolutePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A drive letter becomes a top folder: with root /tmp/r, "C:\ProgramData\x" gives
    // "/tmp/r/C/ProgramData/x" and "c:/x" gives "/tmp/r/C/x".
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        path = QLatin1Char('/') + path.left(1).toUpper() + path.mid(2);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    return base + path;
}

QString etcDir() { return resolve(QStringLiteral("/etc")); }
QString lsbRelease() { return resolve(QStringLiteral("/etc/lsb-release")); }
QString osRelease() { return resolve(QStringLiteral("/etc/os-release")); }
QString initDir() { return resolve(QStringLiteral("/etc/init.d")); }
QString macSystemVersionPlist()
{
    return resolve(QStringLiteral("/System/Library/CoreServices/SystemVersion.plist"));
}
QString launchDaemonsDir() { return resolve(QStringLiteral("/Library/LaunchDaemons")); }
QString launchAgentsDir() { return resolve(QStringLiteral("/Library/LaunchAgents")); }

// Not passed through resolve, so a test root leaves it unchanged.
QString defaultInstallDir_Windows() { return QStringLiteral("C:/Program Files/zmt/vexa"); }
QString defaultInstallDir_OSX() { return resolve(QStringLiteral("/Applications/zmt/vexa")); }
QString defaultInstallDir_Linux() { return resolve(QStringLiteral("/usr/local/zmt/vexa")); }

QString installerStateDir()
{
    // Linux and any other system share the Linux location.
    switch (platform::current()) {
    case platform::Os::Windows:
        return resolve(QStringLiteral("C:/ProgramData/Vexa/Installer"));
    case platform::Os::MacOS:
        return resolve(QStringLiteral("/var/db/vexa-installer"));
    case platform::Os::Linux:
    case platform::Os::Other:
        break;
    }
    return resolve(QStringLiteral("/var/lib/vexa-installer"));
}

QStringList installedApiFolders()
{
    return {resolve(QStringLiteral("/Applications/zmt/vexa/api/python/")),
            resolve(QStringLiteral("/usr/local/zmt/vexa/api/python/")),
            resolve(QStringLiteral("C:\\Program Files\\zmt\\vexa\\api\\python")),
            resolve(QStringLiteral("C:\\Program Files (x86)\\zmt\\vexa\\api\\python"))};
}

// The previous root is read in the initialiser, before setRoot, so the destructor can restore it,
// an empty root included.
ScopedRoot::ScopedRoot(const QString &newRoot)
    : previous_(root())
{
    setRoot(newRoot);
}

ScopedRoot::~ScopedRoot()
{
    setRoot(previous_);
}

}  // namespace osPaths
