/*
 * Helpers behind the manifest page that take parsed data or text, return a value and share no
 * state. readManifest loads a manifest file. manifestLinks pulls link targets from a listing, and
 * downloadFor maps each target to a URL and a storage name. newestFirst orders the loaded entries.
 * manifestDate reads dates through the private plainText, epochSeconds and stamp helpers, and
 * displayDate formats them.
 */
#include "stages/manifestRepository.h"

#include "utils/core/moduleUtils.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace manifestRepository {

ReadManifest readManifest(const QString &path)
{
    ReadManifest read;
    // Only moduleUtils::ManifestError is caught, and its message becomes the error; any other
    // exception reaches the caller.
    try {
        read.manifest = moduleUtils::loadModule(path);
    } catch (const moduleUtils::ManifestError &error) {
        read.error = QString::fromUtf8(error.what());
    }
    return read;
}

QStringList manifestLinks(const QString &listing)
{
    // "." does not cross a line break, so each line gives at most its last manifest ending.
    static const QRegularExpression pattern(QStringLiteral(R"re(href=['",](.*vm[fx|])['",])re"));
    QStringList links;
    auto matches = pattern.globalMatch(listing);
    while (matches.hasNext())
        links << matches.next().captured(1);
    return links;
}

std::optional<ManifestDownload> downloadFor(const QString &target, const QString &repositoryUrl)
{
    // Example: a relative target "a%20b.vmf" is appended to the repository URL as written and
    // stored as "a b.vmf". "..\..\x.vmf" is stored as "x.vmf" because backslashes become slashes
    // before the last element is taken. "sub/" has an empty last element, so it gives nothing.
    const bool absolute = target.startsWith(QLatin1String("http"));
    const QString url = absolute ? target : repositoryUrl + target;
    // Listings write names percent-encoded; the stored name is the decoded last path element.
    QString path = absolute ? QUrl(target).path() : QUrl::fromPercentEncoding(target.toUtf8());
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString name = path.section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return ManifestDownload{url, name};
}

QList<ListedManifest> newestFirst(const QList<ListedManifest> &listed)
{
    QList<ListedManifest> entries;
    for (const ListedManifest &manifest : listed) {
        if (manifest.version.isEmpty())
            continue;
        // A later manifest with equal version_components takes the earlier one's slot. For
        // example, A 1.0, B 2.0, C 1.0 keeps C where A was, and the sort then gives B, C.
        auto same = std::find_if(entries.begin(), entries.end(), [&](const ListedManifest &e) {
            return moduleUtils::compareVersionComponents(e.versionComponents, manifest.versionComponents) == 0;
        });
        if (same != entries.end())
            *same = manifest;
        else
            entries << manifest;
    }
    // Sorts descending by version_components; the sort is stable, so entries that compare equal
    // keep their listing order.
    std::stable_sort(entries.begin(), entries.end(), [](const ListedManifest &a, const ListedManifest &b) {
        return moduleUtils::compareVersionComponents(a.versionComponents, b.versionComponents) > 0;
    });
    return entries;
}

bool demandsNewerInstaller(const QVariant &installerVersion, const std::array<int, 3> &running)
{
    // A number or any other non-text value demands nothing. For example, "2.10.0" against a
    // running 2.9.5 has an equal first part, then 10 > 9, so it demands a newer installer; "2.9.5"
    // itself gives false.
    if (installerVersion.userType() != QMetaType::QString)
        return false;
    static const QRegularExpression triple(QStringLiteral(R"(^\s*(\d+)\.(\d+)\.(\d+)\s*$)"));
    const QRegularExpressionMatch match = triple.match(installerVersion.toString());
    if (!match.hasMatch())
        return false;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const qlonglong part = match.captured(i + 1).toLongLong(&ok);
        if (!ok)
            return true;  // more digits than a number holds: larger than any running version
        if (part != running[size_t(i)])
            return part > running[size_t(i)];
    }
    return false;
}

namespace {

// Only text and whole numbers carry a value. Any other type, such as a floating-point number,
// reads as empty, so the callers' parsing fails.
QString plainText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toString().trimmed();
    default:
        return QString();
    }
}

std::optional<QDateTime> epochSeconds(const QVariant &epoch)
{
    bool ok = false;
    const qlonglong seconds = plainText(epoch).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // A YYYYMMDDHHMMSS stamp read as seconds lands hundreds of millennia ahead: not a date.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    if (!date.isValid() || date.date().year() > 9999)
        return std::nullopt;
    return date;
}

std::optional<QDateTime> stamp(const QVariant &value, const QString &format)
{
    const QString text = plainText(value);
    // The length test rejects text with missing or extra characters before parsing; e.g. a
    // seven-character value never matches the eight-character yyyyMMdd.
    if (text.size() != format.size())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, format);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

}  // namespace

std::optional<QDateTime> manifestDate(const moduleUtils::Manifest &manifest, EpochForm form)
{
    const QVariant epoch = manifest.attributes.value(QStringLiteral("epoch"));
    const std::optional<QDateTime> fromEpoch =
        form == EpochForm::Seconds ? epochSeconds(epoch) : stamp(epoch, QStringLiteral("yyyyMMddHHmmss"));
    // The epoch is used whenever it reads. date is consulted only when epoch is missing or cannot
    // be read in the chosen form.
    if (fromEpoch)
        return fromEpoch;
    return stamp(manifest.attributes.value(QStringLiteral("date")), QStringLiteral("yyyyMMdd"));
}

QString displayDate(const QDateTime &date)
{
    return QLocale::c().toString(date.date(), QStringLiteral("ddd dd MMM yyyy"));
}

std::optional<QString> matchingOsKey(const QString &pageKey, const QStringList &keys)
{
    // For example, "CENTOS_9" tries itself, then "RHEL_Server_9". A key that contains neither
    // spelling is tried as itself three times.
    const QString candidates[] = {
        pageKey,
        QString(pageKey).replace(QLatin1String("CENTOS"), QLatin1String("RHEL_Server")),
        QString(pageKey).replace(QLatin1String("RHEL_Server"), QLatin1String("CENTOS")),
    };
    for (const QString &key : candidates) {
        if (keys.contains(key))
            return key;
    }
    return std::nullopt;
}

QString kickstartSummary(const Registration &registration)
{
    const QString group = registration::text(registration, QStringLiteral("selected_component_group"));
    QString summary;
    // "u", "n" and "d" select fixed texts. Any other group, including an empty one, lists the
    // components.
    if (group == QLatin1String("u")) {
        summary = QStringLiteral("Upgrade all installed components.");
    } else if (group == QLatin1String("n")) {
        summary = QStringLiteral("Uninstall all installed components.");
    } else if (group == QLatin1String("d")) {
        summary = QStringLiteral("Download install files for installed components.\nNo installation performed!");
    } else {
        const QStringList install =
            registration::componentNames(registration.value(QStringLiteral("install_components"))).value_or(QStringList());
        QStringList uninstall;
        const QStringList listed = registration::componentNames(
                                       registration.value(QStringLiteral("uninstall_components")))
                                       .value_or(QStringList());
        // A component listed for both uninstall and install is reinstalled, so it appears only
        // under install. For example, install a, b and uninstall b, c shows only "c" as to be
        // uninstalled.
        for (const QString &name : listed) {
            if (!install.contains(name))
                uninstall << name;
        }
        summary = QStringLiteral("To be installed: %1\nTo be uninstalled: %2")
                      .arg(install.join(QStringLiteral(", ")), uninstall.join(QStringLiteral(", ")));
    }
    const QStringList settingsKeys{QStringLiteral("vx_domain"), QStringLiteral("vx_supervisor"),
                                   QStringLiteral("worker_cpus")};
    QString configuration;
    // Settings with empty text are left out, and when all three are empty no Configuration section
    // is added.
    for (const QString &key : settingsKeys) {
        const QString value = registration::text(registration, key);
        if (!value.isEmpty())
            configuration += QStringLiteral(" %1: %2\n").arg(key, value);
    }
    if (!configuration.isEmpty())
        summary += QStringLiteral("\n\nConfiguration:\n") + configuration;
    return summary;
}

QString kickstartTypeText(const QString &type)
{
    // Both "CUSTOM" and "custom" give "Custom"; only the first character is raised.
    if (type.isEmpty())
        return type;
    return type.left(1).toUpper() + type.mid(1).toLower();
}

}  // namespace manifestRepository
