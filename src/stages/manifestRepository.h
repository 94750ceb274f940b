// What the manifest page decides without widgets: reading a manifest file, the manifest links of a
// repository listing and where each is fetched to, the order of the remote list, the installer
// version a manifest demands, manifest dates, the OS key lookup and the kickstart summary.
#pragma once

#include "utils/core/registration.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <array>
#include <memory>
#include <optional>

namespace moduleUtils {
class Manifest;
}

namespace manifestRepository {

// A manifest file read: the manifest, or nothing and why. A path that is empty or names no file
// gives nothing without an error; a file that cannot be read or is no manifest gives the error.
struct ReadManifest {
    std::shared_ptr<moduleUtils::Manifest> manifest;
    QString error;
};
ReadManifest readManifest(const QString &path);

// Link targets of a repository listing that end in ".vmf", ".vmx" (or "vm|"), as the page's href
// pattern reads them: the capture reaches to the last such ending on a line.
QStringList manifestLinks(const QString &listing);

// One manifest to fetch: its URL and the file name it is stored under in the page's temporary
// directory.
struct ManifestDownload {
    QString url;
    QString storageName;
};

// A target that begins with "http" is itself the URL; any other is joined to the repository URL
// (which ends in "/"). The file is stored under the last element of the target's path, so a link
// such as "../../x.vmf" cannot place a file outside the temporary directory; a target without a
// usable name gives nothing.
std::optional<ManifestDownload> downloadFor(const QString &target, const QString &repositoryUrl);

// One loaded repository manifest, in listing order.
struct ListedManifest {
    QString path;
    QString version;                 // empty: the manifest has none
    QVariantList versionComponents;  // the manifest's version_components
};

// The entries of the remote list: one per version_components value (of equal ones the later in
// listing order), newest first; manifests without a version are left out.
QList<ListedManifest> newestFirst(const QList<ListedManifest> &listed);

// True when installerVersion is three whole numbers separated by full stops (blanks around them
// allowed) greater than `running`, compared from the first; anything else demands nothing.
bool demandsNewerInstaller(const QVariant &installerVersion, const std::array<int, 3> &running);

// How a manifest's `epoch` is read: seconds since the Unix epoch (repository copies) or the text
// YYYYMMDDHHMMSS (local files). Either way `date` as YYYYMMDD is the fallback; nothing when
// neither reads.
enum class EpochForm { Seconds, Stamp };
std::optional<QDateTime> manifestDate(const moduleUtils::Manifest &manifest, EpochForm form);

// The page's date format, "%a %d %b %Y" (e.g. "Tue 05 Mar 2024"), in English whatever the locale.
QString displayDate(const QDateTime &date);

// The key of `keys` that stands for `pageKey`: the key itself, else its CENTOS form written as
// RHEL_Server, else its RHEL_Server form written as CENTOS.
std::optional<QString> matchingOsKey(const QString &pageKey, const QStringList &keys);

// The kickstart option's tooltip: what the kickstart does, then its farm settings.
QString kickstartSummary(const Registration &registration);

// The type shown beside the kickstart's manifest version: first letter capital, the rest small.
QString kickstartTypeText(const QString &type);

}  // namespace manifestRepository
