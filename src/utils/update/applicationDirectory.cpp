/*
 * Picks the folder where the save dialog for a downloaded installer opens. The folder is taken
 * from the running program's path by plain text. On macOS, a program run from a mounted disk image
 * gets the desktop instead, and a program inside an application bundle gets the folder that holds
 * the bundle.
 */
#include "utils/update/applicationDirectory.h"

#include "utils/base/log.h"

#include <QFileInfo>

#include <algorithm>

namespace updateLocation {

QString applicationDirectory(const QString &programPath, platform::Os os, const QString &desktop)
{
    // Split by text: the path may be another platform's (tests), which QFileInfo would not read.
    const int separator = std::max(programPath.lastIndexOf(QLatin1Char('/')), programPath.lastIndexOf(QLatin1Char('\\')));
    // A separator at index 0, as in "/run", or no separator at all, leaves the job to QFileInfo.
    const QString directory = separator > 0 ? programPath.left(separator) : QFileInfo(programPath).absolutePath();
    if (os != platform::Os::MacOS)
        return directory;
    if (directory == QLatin1String("/Volumes") || directory.startsWith(QLatin1String("/Volumes/"))) {
        VLOG_DEBUG(QStringLiteral("It appears the installer is being run directly from a dmg.  Using desktop as default location"));
        return desktop;
    }
    // For example, "/Applications/X.app/Contents/MacOS/run" has ".app/" at 13, so left(17) is
    // "/Applications/X.app" and its path is "/Applications".
    const int bundleEnd = programPath.indexOf(QLatin1String(".app/"));
    if (bundleEnd >= 0)
        return QFileInfo(programPath.left(bundleEnd + 4)).path();
    return directory;
}

}  // namespace updateLocation
