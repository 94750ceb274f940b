/*
 * Names the host as a triple of OS name, version and architecture, using one builder per platform,
 * and turns a triple into the manifest OS key that names folders and files. macOS reads its
 * version from the system version plist. Windows reports a fixed version with the program's
 * bitness. Linux maps the distribution name using the os-release ID. currentManifestOsKey joins
 * the two steps and gives "--" when the platform is unknown.
 */
#include "utils/platform/hostNaming.h"

#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/platform/commonUtils.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

namespace generalUtils {

namespace {

QString macProductVersion()
{
    QFile plist(osPaths::macSystemVersionPlist());
    if (plist.open(QIODevice::ReadOnly)) {
        static const QRegularExpression rx(
            QStringLiteral("<key>\\s*ProductVersion\\s*</key>\\s*<string>\\s*([^<]*?)\\s*</string>"));
        const QRegularExpressionMatch match = rx.match(QString::fromUtf8(plist.readAll()));
        if (match.hasMatch())
            return match.captured(1);
    }
#if defined(Q_OS_MACOS)
    // The running system's own version is used only when no osPaths root is set, so a set root
    // never picks up the real host's version.
    if (osPaths::root().isEmpty())
        return QSysInfo::productVersion();
#endif
    return QString();
}

HostTriple getOSNameAndVersion_OSX()
{
    // Only the major part is kept: a ProductVersion of 14.2.1 gives version 14.
    return HostTriple{QStringLiteral("MACOS"), macProductVersion().section(QLatin1Char('.'), 0, 0),
                      QStringLiteral("universal")};
}

HostTriple getOSNameAndVersion_Windows()
{
    return HostTriple{QStringLiteral("WIN32"), QStringLiteral("5.0"),
                      platform::is64BitProgram() ? QStringLiteral("x64") : QStringLiteral("x86")};
}

HostTriple getOSNameAndVersion_Linux()
{
    const commonUtils::Distribution distribution = commonUtils::linux_distribution();
    const QString name = commonUtils::mapLinuxName(
        distribution.name, commonUtils::readOsRelease().value(QStringLiteral("ID")));
    QString architecture = platform::is64BitProgram() ? QStringLiteral("x86_64") : QStringLiteral("i686");
    // Debian-family names call the 64-bit architecture amd64; every other name keeps x86_64, and
    // 32-bit stays i686.
    if (commonUtils::isDebianFamilyName(name) && architecture == QLatin1String("x86_64"))
        architecture = QStringLiteral("amd64");
    return HostTriple{name, distribution.version, architecture};
}

}  // namespace

std::optional<HostTriple> getOSNameAndVersion()
{
    switch (platform::current()) {
    case platform::Os::MacOS: return getOSNameAndVersion_OSX();
    case platform::Os::Windows: return getOSNameAndVersion_Windows();
    case platform::Os::Linux: return getOSNameAndVersion_Linux();
    case platform::Os::Other: break;
    }
    return std::nullopt;
}

QString manifestOsKey(const HostTriple &host)
{
    // For example, version 22.04.3 becomes 22.04, and a version with no dot is kept whole.
    const QString version = host.version.split(QLatin1Char('.')).mid(0, 2).join(QLatin1Char('.'));
    QString key = host.name + QLatin1Char('-') + version + QLatin1Char('-') + host.architecture;
    // The key names folders and files, so no part of it may read as a path separator
    // (a VERSION_ID such as "bookworm/sid").
    key.replace(QLatin1Char('/'), QLatin1Char('_'));
    key.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return key;
}

QString currentManifestOsKey()
{
    const std::optional<HostTriple> host = getOSNameAndVersion();
    return host ? manifestOsKey(*host) : QStringLiteral("--");
}

}  // namespace generalUtils
