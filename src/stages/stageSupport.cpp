/*
 * Helpers shared by the headless stages. They unwrap a registration; load its manifest step by
 * step, so that each failure gives its own problem text; and derive a component's package file
 * name and digests. They also build component tags, print console lines, number progress-screen
 * rows, and keep one Program per component name until forget() is called.
 */
#include "stages/stageSupport.h"

#include "stages/genericBase.h"
#include "utils/core/console.h"
#include "utils/programs/programUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

namespace stageSupport {

// Only a `vars` value that really is a map is unwrapped; anything else leaves the registration as
// it came.
Registration unwrapped(const Registration &registration)
{
    const QVariant vars = registration.value(QStringLiteral("vars"));
    if (vars.userType() == QMetaType::QVariantMap)
        return vars.toMap();
    return registration;
}

// Steps run in order: find the file, parse it, choose the key, then the storage directory. Each
// failure returns at once with problem set, so manifest may be empty. With key "invalid" the
// manifest and directory are still filled, so callers must check problem.
LoadedManifest loadManifest(const Registration &registration, const QString &vksPath)
{
    LoadedManifest loaded;
    const QString recorded = registration::text(registration, QStringLiteral("manifest_file_path"));
    loaded.path = GenericBase::getManifestFilePath(recorded, vksPath);
    if (loaded.path.isEmpty()) {
        loaded.problem = recorded.isEmpty()
            ? QStringLiteral("No manifest to work from: give a kickstart file that names one, or "
                             "--upgrade with an existing manifest file.")
            : QStringLiteral("No manifest to work from: '%1' does not exist, nor does a file of that "
                             "name beside the kickstart.").arg(recorded);
        return loaded;
    }
    // Only ManifestError is turned into a problem text; other exceptions leave this function.
    try {
        loaded.manifest = moduleUtils::loadModule(loaded.path);
    } catch (const moduleUtils::ManifestError &error) {
        loaded.problem = QStringLiteral("Cannot use manifest '%1': %2")
                             .arg(loaded.path, QString::fromUtf8(error.what()));
        return loaded;
    }
    if (!loaded.manifest) {
        loaded.problem = QStringLiteral("Cannot read manifest '%1'.").arg(loaded.path);
        return loaded;
    }
    loaded.osKey = GenericBase::determineSelectedManifestOSKey(*loaded.manifest);
    // Joins the manifest's absolute directory with the key; for example, dir/m.vmf with key
    // Ubuntu-22.04-amd64 gives dir/Ubuntu-22.04-amd64.
    loaded.storageDirectory = QFileInfo(loaded.path).absoluteDir().filePath(loaded.osKey);
    if (loaded.osKey == QLatin1String("invalid"))
        loaded.problem = QStringLiteral("Manifest '%1' has no components for this machine (%2).")
                             .arg(loaded.path, loaded.manifest->osKeys().join(QStringLiteral(", ")));
    return loaded;
}

QString packageFileName(const moduleUtils::Component &component)
{
    // path() drops any query and fragment, and section(-1) keeps the text after the last slash.
    // For example, ".../pkgs/a_1.deb?x=1" gives "a_1.deb", while a path ending in "/" gives "".
    return QUrl(component.url).path().section(QLatin1Char('/'), -1);
}

// sha256 wins when both are given. An empty md5 counts as none here, unlike in expectedDigest().
QString verifiedDigest(const moduleUtils::Component &component)
{
    if (!component.sha256.isEmpty())
        return QStringLiteral("sha256:") + component.sha256;
    if (!component.md5.isEmpty())
        return QStringLiteral("md5:") + component.md5;
    return QString();
}

QString packageFile(const QString &storageDirectory, const moduleUtils::Component &component)
{
    return QDir(storageDirectory).filePath(packageFileName(component));
}

// Reads the raw record rather than component.md5, because the raw value is what can tell an absent
// md5 from an empty one.
std::optional<QString> expectedDigest(const moduleUtils::Component &component)
{
    const QVariant md5 = component.record.value(QStringLiteral("md5"));
    // None (and a missing key) read as an invalid variant; '' is an empty text, which is a digest
    // that nothing matches, not "no check".
    if (!md5.isValid())
        return std::nullopt;
    return md5.toString();
}

// Unlike md5, an empty sha256 means no check at all.
std::optional<QString> expectedSha256(const moduleUtils::Component &component)
{
    if (component.sha256.isEmpty())
        return std::nullopt;
    return component.sha256;
}

namespace {
const QString kComponentPrefix = QStringLiteral("component_");
}  // namespace

QString componentTag(const QString &name)
{
    return kComponentPrefix + name;
}

// replace() removes every "component_" in the name, not just the leading one:
// "component_component_x" gives "x".
QString displayName(const QString &widget_name)
{
    QString name = widget_name;
    return name.replace(kComponentPrefix, QString());
}

void printLine(const QString &line)
{
    console::writeOut(line + QLatin1Char('\n'));
}

// A linear search; -1 when the key was never added.
int ScreenRows::row(const QString &key) const
{
    for (const auto &entry : rows_) {
        if (entry.first == key)
            return entry.second;
    }
    return -1;
}

// The new row is one past the highest so far, so the first add after the header gets 1. Re-adding
// a key moves it: with rows a=1 and b=2, add("a") gives a=3, and row 1 is left unused.
void ScreenRows::add(const QString &key)
{
    int next = 0;
    for (const auto &entry : rows_)
        next = std::max(next, entry.second + 1);
    for (auto &entry : rows_) {
        if (entry.first == key) {
            entry.second = next;
            return;
        }
    }
    rows_.append({key, next});
}

// Counts the header key as well.
int ScreenRows::longestKey() const
{
    int longest = 0;
    for (const auto &entry : rows_)
        longest = std::max(longest, int(entry.first.size()));
    return longest;
}

// Defined here rather than in the header, where Program is only declared: destroying a
// unique_ptr<Program> needs the complete type.
ProgramCache::ProgramCache() = default;
ProgramCache::~ProgramCache() = default;
ProgramCache::ProgramCache(ProgramCache &&) noexcept = default;
ProgramCache &ProgramCache::operator=(ProgramCache &&) noexcept = default;

// The Program is made on the first request for a name. std::map nodes do not move, so the returned
// reference stays good until forget() runs.
Program &ProgramCache::get(const QString &name)
{
    auto found = programs_.find(name);
    if (found == programs_.end())
        found = programs_.emplace(name, std::make_unique<Program>(name)).first;
    return *found->second;
}

// The first call for a name creates its Program through get().
std::optional<QString> ProgramCache::installedVersion(const QString &name)
{
    return get(name).isInstalled(true);
}

// Destroys every Program, so references obtained from get() before this call must not be used
// afterwards.
void ProgramCache::forget()
{
    programs_.clear();
}

bool ProgramCache::present(const QString &name)
{
    return get(name).state(true).present();
}

}  // namespace stageSupport
