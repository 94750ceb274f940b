#include "utils/programs/programUtils.h"

#include "utils/platform/commonUtils.h"
#include "utils/base/systemCommands.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/programs/programUtilsInternal.h"
#include "utils/programs/rpmVersion.h"
#include "utils/services/serviceUtils.h"
#include "utils/programs/winPrograms.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

using namespace programUtilsInternal;

namespace programUtilsInternal {

QString packageIdentifier(const QString &name)
{
    return QStringLiteral("com.zemtrow.") + name;
}

QString receiptsDir()
{
    return QStringLiteral("/Library/Receipts");
}

QString oldReceiptPath(const QString &name, const QString &version)
{
    return QStringLiteral("%1/%2-%3.pkg").arg(receiptsDir(), name, version);
}

CommandResult run(const QStringList &args)
{
    return generalUtils::runSystemCommand(args).value_or(CommandResult{});
}

QString indented(const QString &trace)
{
    QString text = trace;
    return text.replace(QLatin1Char('\n'), QLatin1String("\n\t"));
}

void logInstallProblem(const QString &packageBaseName, const CommandResult &result)
{
    VLOG_ERROR(QStringLiteral("Problem with %1 install, status: %2")
                   .arg(packageBaseName).arg(result.status));
    VLOG_ERROR(QStringLiteral("Problem with %1 install, stdout: %2").arg(packageBaseName, result.out));
    VLOG_ERROR(QStringLiteral("Problem with %1 install, stderr: %2").arg(packageBaseName, result.err));
}

}  // namespace programUtilsInternal

Program::Program(const QString &name, std::shared_ptr<Service> service)
    : name_(commonUtils::usesDpkg() ? name.toLower() : name)
{
    if (service && service->serviceName() != QLatin1String("UNKNOWN"))
        service_ = std::move(service);
}

Program::~Program() = default;

void Program::logEntry(const char *operation) const
{
    VLOG_RUNNING(QStringLiteral("Program"), QLatin1String(operation), name_);
}

void Program::logUninstallProblem(const CommandResult &result) const
{
    VLOG_ERROR(QStringLiteral("Problem with %1 uninstall, status: %2").arg(name_).arg(result.status));
    VLOG_ERROR(QStringLiteral("Problem with %1 uninstall, stdout: %2").arg(name_, result.out));
    VLOG_ERROR(QStringLiteral("Problem with %1 uninstall, stderr: %2").arg(name_, result.err));
}

bool Program::isPackageArgument() const
{
    // A manifest name beginning with "-" would reach dpkg or rpm as an option.
    if (name_.isEmpty() || name_.startsWith(QLatin1Char('-'))) {
        VLOG_ERROR(QStringLiteral("Not a package name: '%1'").arg(name_));
        return false;
    }
    return true;
}

// --- Installed version

std::optional<QString> Program::isInstalled(bool cache)
{
    logEntry("isInstalled");
    if (cache && cacheKnown_)
        return cachedVersion_;
    std::optional<QString> version;
    switch (platform::current()) {
    case platform::Os::Windows: version = isInstalled_Windows(); break;
    case platform::Os::MacOS: version = isInstalled_OSX(); break;
    case platform::Os::Linux: version = isInstalled_Linux(); break;
    case platform::Os::Other: break;
    }
    cachedVersion_ = version;
    cacheKnown_ = true;
    return version;
}

std::optional<QString> Program::isInstalled_Windows()
{
    const QList<winPrograms::Product> products = winPrograms::get_installed_products();
    for (const winPrograms::Product &product : products) {
        if (!product.PackageName || !product.PackageName->startsWith(name_))
            continue;
        VLOG_DEBUG(QStringLiteral("Found version '%1' for '%2'")
                       .arg(product.VersionString.value_or(QString()), name_));
        return product.VersionString;
    }
    return std::nullopt;
}

std::optional<QString> Program::isInstalled_OSX()
{
    const CommandResult info = run(
        {QStringLiteral("pkgutil"), QStringLiteral("--pkg-info"), packageIdentifier(name_)});
    if (info.status == 0) {
        const QStringList lines = info.out.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const int at = line.indexOf(QLatin1String("version:"));
            if (at >= 0)
                return line.mid(at + int(qstrlen("version:"))).trimmed();
        }
        VLOG_ERROR(QStringLiteral("Could not determine version info for %1:\n\t%2")
                       .arg(name_, indented(QStringLiteral("no line with 'version:' in:\n")
                                            + info.out)));
        return std::nullopt;
    }
    VLOG_DEBUG(QStringLiteral("Falling back on old way of finding version info"));
    return receiptVersion_OSX();
}

std::optional<QString> Program::receiptVersion_OSX()
{
    QStringList names = QDir(osPaths::resolve(receiptsDir()))
                            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                       QDir::NoSort);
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
        versions.insert(match.captured(1), match.captured(2));
    }
    for (const QString &package : qAsConst(packages)) {
        if (!package.startsWith(name_))
            continue;
        QString version = versions.value(package);
        static const QRegularExpression edges(QStringLiteral("^[.\\-]+|[.\\-]+$"));
        return version.remove(edges);
    }
    return std::nullopt;
}

std::optional<QString> Program::isInstalled_Linux()
{
    if (!isPackageArgument())
        return std::nullopt;
    if (commonUtils::usesDpkg()) {
        // dpkg keeps removed packages whose configuration files stay ("config-files") in its
        // database with their version, so the state decides, not the status alone.
        const CommandResult query =
            run({QStringLiteral("/usr/bin/dpkg-query"), QStringLiteral("-W"),
                 QStringLiteral("-f=${Status} ${Version}\\n"), name_});
        if (query.status != 0)
            return std::nullopt;
        const QStringList words = query.out.section(QLatin1Char('\n'), 0, 0)
                                      .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 4 || words.at(2) == QLatin1String("not-installed")
            || words.at(2) == QLatin1String("config-files")) {
            return std::nullopt;
        }
        return words.mid(3).join(QLatin1Char(' '));
    }
    // One line per installed instance: a package installed twice (multilib, or versions side by
    // side) would otherwise print its versions run together.
    const CommandResult query =
        run({QStringLiteral("rpm"), QStringLiteral("-q"), QStringLiteral("--queryformat"),
             QStringLiteral("%{VERSION}-%{RELEASE}\\n"), name_});
    if (query.status != 0)
        return std::nullopt;
    const QStringList versions = query.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (versions.isEmpty())
        return std::nullopt;
    const QString newest = rpmVersion::highest(versions);
    if (versions.size() > 1) {
        VLOG_INFO(QStringLiteral("Several instances of '%1' are installed (%2); taking version %3")
                      .arg(name_, versions.join(QStringLiteral(", ")), newest));
    }
    return newest;
}

// --- Installed files

QStringList Program::files()
{
    logEntry("files");
    switch (platform::current()) {
    case platform::Os::Windows: return files_Windows();
    case platform::Os::MacOS: return files_OSX();
    case platform::Os::Linux: return files_Linux();
    case platform::Os::Other: break;
    }
    return {};
}

QStringList Program::files_Windows()
{
    VLOG_WARNING(QStringLiteral("No way to get files list on Windows"));
    return {};
}

QStringList Program::files_OSX()
{
    const std::optional<QString> version = isInstalled();
    if (!version)
        VLOG_DEBUG(QStringLiteral("Could not find product '%1' to list files").arg(name_));

    const CommandResult listing =
        run({QStringLiteral("pkgutil"), QStringLiteral("--files"), packageIdentifier(name_)});
    QStringList paths;
    if (listing.status == 0) {
        const QStringList lines = listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QString path = QLatin1Char('/') + line;
            if (QFileInfo(osPaths::resolve(path)).isFile())
                paths.append(path);
        }
        return paths;
    }

    VLOG_DEBUG(QStringLiteral("Falling back on old way of finding files for '%1'").arg(name_));
    const QString stem = name_ + QLatin1Char('-') + version.value_or(QString());
    const QString bom = QStringLiteral("%1/Contents/Resources/%2.bom")
                            .arg(oldReceiptPath(name_, version.value_or(QString())), stem);
    VLOG_DEBUG(QStringLiteral("Receipt_bom: '%1'").arg(bom));
    if (!QFileInfo::exists(osPaths::resolve(bom))) {
        VLOG_DEBUG(QStringLiteral("Cannot find bom file for '%1'").arg(name_));
        return {};
    }
    const CommandResult bomListing =
        run({QStringLiteral("/usr/bin/lsbom"), QStringLiteral("-s"), bom});
    if (bomListing.status != 0) {
        VLOG_DEBUG(QStringLiteral("Bad status while trying to get file list '%1', returning empty list")
                       .arg(bom));
        return {};
    }
    const QStringList lines = bomListing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        paths.append(line.mid(1));  // each listed path begins with "."
    return paths;
}

QStringList Program::files_Linux()
{
    if (!isPackageArgument())
        return {};
    const CommandResult listing =
        commonUtils::usesDpkg()
            ? run({QStringLiteral("/usr/bin/dpkg"), QStringLiteral("-L"), name_})
            : run({QStringLiteral("rpm"), QStringLiteral("-ql"), name_});
    // The status is not looked at; a package that is not installed makes rpm print a sentence
    // instead of paths, so only absolute paths are taken.
    QStringList paths;
    const QStringList lines = listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('/')))
            paths.append(line);
    }
    return paths;
}
