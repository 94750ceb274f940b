// Program::state and isInstalled: what each platform's package machinery records of a package.
#include "utils/programs/programUtils.h"

#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/platform/commonUtils.h"
#include "utils/programs/programUtilsInternal.h"
#include "utils/programs/winPrograms.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>

using namespace programUtilsInternal;

namespace {

// The value of a "key: value" line of pkgutil --pkg-info; nothing without such a line.
std::optional<QString> pkgInfoValue(const QString &info, const QString &key)
{
    // The first line holding the key and a colon wins, and the key need not start the line;
    // "version: 2.1 " yields "2.1" after trimming.
    const QString prefix = key + QLatin1Char(':');
    const QStringList lines = info.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int at = line.indexOf(prefix);
        if (at >= 0)
            return line.mid(at + prefix.size()).trimmed();
    }
    return std::nullopt;
}

// How many paths a "files missing" detail names before it only counts the rest.
constexpr int kMissingNamed = 5;

}  // namespace

std::optional<QString> Program::isInstalled(bool cache)
{
    // The version comes from state(cache), so with cache false this call also refreshes the cache.
    logEntry("isInstalled");
    return state(cache).installedVersion();
}

PackageStatus Program::state(bool cache)
{
    // A cached answer is returned even when it was Unknown or not installed; only cache false, or
    // a repair that clears cacheKnown_, forces a new query.
    if (cache && cacheKnown_)
        return cachedStatus_;
    PackageStatus status;
    switch (platform::current()) {
    case platform::Os::Windows: status = state_Windows(); break;
    case platform::Os::MacOS: status = state_OSX(); break;
    case platform::Os::Linux: status = state_Linux(); break;
    // Os::Other keeps the default PackageStatus, which is cached like any other answer.
    case platform::Os::Other: break;
    }
    // Logged on each fresh query only; a cached answer logs nothing.
    if (status.needsRepair()) {
        VLOG_WARNING(QStringLiteral("Package '%1' is %2, not installed: %3")
                         .arg(name_, stateName(status.state), status.detail));
    }
    // Every uncached call overwrites the cache, so a later cached state() returns this answer.
    cachedStatus_ = status;
    cacheKnown_ = true;
    return status;
}

PackageStatus Program::state_Windows()
{
    // Windows Installer rolls a failed or interrupted installation back itself: a product is
    // registered or it is not.
    PackageStatus status;
    const QList<winPrograms::Product> products = winPrograms::get_installed_products();
    for (const winPrograms::Product &product : products) {
        // The first product whose package name starts with name_ decides, so "tool" also matches
        // "tool-extra". Products without a package name are skipped.
        if (!product.PackageName || !product.PackageName->startsWith(name_))
            continue;
        VLOG_DEBUG(QStringLiteral("Found version '%1' for '%2'")
                       .arg(product.VersionString.value_or(QString()), name_));
        // A matching product without a version string still ends the search, leaving the default
        // status.
        if (product.VersionString) {
            status.state = PackageState::Installed;
            status.version = *product.VersionString;
        }
        return status;
    }
    return status;
}

PackageStatus Program::state_OSX()
{
    const CommandResult info = run(
        {QStringLiteral("pkgutil"), QStringLiteral("--pkg-info"), packageIdentifier(name_)});
    // A non-zero status is taken to mean the identifier is not registered, so the old receipt
    // folders are read instead.
    if (info.status != 0) {
        VLOG_DEBUG(QStringLiteral("Falling back on old way of finding version info"));
        return receiptState_OSX();
    }
    PackageStatus status;
    const std::optional<QString> version = pkgInfoValue(info.out, QStringLiteral("version"));
    if (!version) {
        VLOG_ERROR(QStringLiteral("Could not determine version info for %1:\n\t%2")
                       .arg(name_, indented(QStringLiteral("no line with 'version:' in:\n")
                                            + info.out)));
        // Unknown rather than absent: pkgutil knows the package, but its version could not be
        // read.
        status.state = PackageState::Unknown;
        return status;
    }
    status.version = *version;
    status.state = PackageState::Installed;

    // The receipt lists its paths relative to the volume and location it was installed to.
    QString base = pkgInfoValue(info.out, QStringLiteral("volume")).value_or(QStringLiteral("/"));
    const QString location = pkgInfoValue(info.out, QStringLiteral("location")).value_or(QString());
    if (!location.isEmpty())
        base += QLatin1Char('/') + location;
    const CommandResult listing =
        run({QStringLiteral("pkgutil"), QStringLiteral("--files"), packageIdentifier(name_)});
    // A failed listing leaves the package counted as Installed, with no file check.
    if (listing.status != 0)
        return status;
    QStringList missing;
    const QStringList lines = listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // With volume "/" and location "Applications", a listed "Tool.app/x" gives
        // "//Applications/Tool.app/x", which cleanPath turns into "/Applications/Tool.app/x".
        const QString path = QDir::cleanPath(base + QLatin1Char('/') + line);
        const QFileInfo file(osPaths::resolve(path));
        // A dangling symlink counts as present: exists() follows the link, but isSymLink() does
        // not.
        if (!file.exists() && !file.isSymLink())
            missing.append(path);
    }
    if (!missing.isEmpty()) {
        status.state = PackageState::FilesMissing;
        // With 7 of 120 files missing, the detail reads "7 of 120 files missing: " followed by the
        // first five paths, and the check below appends ", ...".
        status.detail = QStringLiteral("%1 of %2 files missing: %3")
                            .arg(missing.size())
                            .arg(lines.size())
                            .arg(missing.mid(0, kMissingNamed).join(QStringLiteral(", ")));
        if (missing.size() > kMissingNamed)
            status.detail += QStringLiteral(", ...");
    }
    return status;
}

PackageStatus Program::receiptState_OSX()
{
    QStringList names = QDir(osPaths::resolve(receiptsDir()))
                            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                       QDir::NoSort);
    // Sorting fixes which receipt wins when several share a prefix, and which prefix comes first
    // below.
    std::sort(names.begin(), names.end());
    // "vexa" and as many letters, commas and hyphens as possible, then the version up to a final
    // "pkg" after one more character: vexa-worker-6.4-0.pkg -> "vexa-worker-", "6.4-0".
    static const QRegularExpression receipt(QStringLiteral("^(vexa[A-Za-z,\\-]*)(.*).pkg"));
    QStringList packages;  // in order of first appearance
    QMap<QString, QString> versions;
    for (const QString &entry : qAsConst(names)) {
        if (!entry.startsWith(QLatin1String("vexa")))
            continue;
        const QRegularExpressionMatch match = receipt.match(entry);
        if (!match.hasMatch())
            continue;
        if (!versions.contains(match.captured(1)))
            packages.append(match.captured(1));
        // A later receipt with the same prefix overwrites the version, so the last in sorted order
        // counts, while the prefix keeps the position of its first appearance in packages.
        versions.insert(match.captured(1), match.captured(2));
    }
    PackageStatus status;
    for (const QString &package : qAsConst(packages)) {
        // The first prefix in order that starts with name_ wins; the greedy first group keeps the
        // trailing hyphen, so "tool-" matches the name "tool".
        if (!package.startsWith(name_))
            continue;
        QString version = versions.value(package);
        static const QRegularExpression edges(QStringLiteral("^[.\\-]+|[.\\-]+$"));
        status.state = PackageState::Installed;
        // Dots and hyphens at either end are stripped, so "-1.2." becomes "1.2"; remove changes
        // the local copy only.
        status.version = version.remove(edges);
        return status;
    }
    return status;
}

PackageStatus Program::state_Linux()
{
    // An unusable name reads as the default status without running any package tool.
    if (!isPackageArgument())
        return PackageStatus{};
    if (commonUtils::usesDpkg()) {
        return packageState::fromDpkgQuery(
            run({QStringLiteral("/usr/bin/dpkg-query"), QStringLiteral("-W"),
                 QStringLiteral("-f=${Status} ${Version}\\n"), name_}));
    }
    // One line per recorded instance, with its architecture: side by side for multilib, or two
    // of one architecture left by an interrupted upgrade.
    const PackageStatus status = packageState::fromRpmQuery(
        run({QStringLiteral("rpm"), QStringLiteral("-q"), QStringLiteral("--queryformat"),
             QStringLiteral("%{VERSION}-%{RELEASE} %{ARCH}\\n"), name_}));
    // Logged whenever the parsed status is installed and lists instances; which version is taken
    // is decided in fromRpmQuery.
    if (status.installed() && !status.instances.isEmpty()) {
        VLOG_INFO(QStringLiteral("Several instances of '%1' are installed (%2); taking version %3")
                      .arg(name_, status.detail, status.version));
    }
    return status;
}
