/*
 * Picks the configuration folder for the platform and places vx.conf in it, joined with a
 * backslash on Windows and a slash elsewhere.
 */
#include "utils/platform/configPaths.h"

#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/platform/windowsApi.h"
#include "utils/platform/windowsFolders.h"

namespace generalUtils {

namespace {

QString getConfDir_Windows()
{
    // Windows major versions below 6 use the windir folder itself; newer ones use
    // ProgramData\zmt\vexa, with C:\ProgramData when the variable is empty.
    if (windowsApi::windowsApi().version().major < 6)
        return windowsEnvironmentValue(QStringLiteral("windir"));
    QString programData = windowsEnvironmentValue(QStringLiteral("ProgramData"));
    if (programData.isEmpty())
        programData = QStringLiteral("C:\\ProgramData");
    return joinWindowsPath(programData, QStringLiteral("zmt\\vexa"));
}

}  // namespace

QString getConfDir()
{
    if (platform::current() == platform::Os::Windows)
        return getConfDir_Windows();
    return osPaths::etcDir();
}

QString getVxConfPath()
{
    if (platform::current() == platform::Os::Windows)
        return joinWindowsPath(getConfDir(), QStringLiteral("vx.conf"));
    return getConfDir() + QStringLiteral("/vx.conf");
}

}  // namespace generalUtils
