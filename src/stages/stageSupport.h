// Small pieces both headless stages share: loading the manifest of a registration, the console
// output of progress lines, and the cache of installed-program objects.
#pragma once

#include "utils/core/moduleUtils.h"
#include "utils/core/registration.h"

#include <QList>
#include <QPair>
#include <QString>
#include <map>
#include <memory>
#include <optional>

class Program;

namespace stageSupport {

// The registration itself, or the mapping under `vars` when the top level wraps it.
Registration unwrapped(const Registration &registration);

// The manifest of a headless run and this machine's key in it.
struct LoadedManifest {
    std::shared_ptr<moduleUtils::Manifest> manifest;
    QString path;
    QString osKey;           // "invalid" when the manifest has no section for this machine
    QString storageDirectory;  // the manifest's directory joined with the OS key
    QString problem;         // why there is nothing to work from; empty when all is well
};
LoadedManifest loadManifest(const Registration &registration, const QString &vksPath);

// The local file of a component: the storage directory joined with the last element of its url.
QString packageFile(const QString &storageDirectory, const moduleUtils::Component &component);
// The last element of the component's url path; empty when the url names no file (".../pkgs/").
QString packageFileName(const moduleUtils::Component &component);
// The digest the download checks the component's package against, as "sha256:<hex>" (when the
// manifest gives one) or "md5:<hex>"; empty when it gives neither.
QString verifiedDigest(const moduleUtils::Component &component);

// The expected digest of a component: nothing when the record has no md5 or None.
std::optional<QString> expectedDigest(const moduleUtils::Component &component);
// The expected SHA-256 of a component: nothing when the record has no sha256 or None.
std::optional<QString> expectedSha256(const moduleUtils::Component &component);

// The component tag "component_<name>" every notification carries, and the name it tags.
QString componentTag(const QString &name);
QString displayName(const QString &widget_name);

// Writes a line (a line end is added) to standard output at once.
void printLine(const QString &line);

// The rows of the progress screen: display key -> row, row 0 for the stage's header.
class ScreenRows {
public:
    explicit ScreenRows(const QString &header) { rows_.append({header, 0}); }
    // The row of a key, or -1.
    int row(const QString &key) const;
    // Gives the key the next row; a key given again moves to the new row.
    void add(const QString &key);
    int longestKey() const;
    const QList<QPair<QString, int>> &rows() const { return rows_; }

private:
    QList<QPair<QString, int>> rows_;
};

// One Program per component name, asked once (cached answers).
class ProgramCache {
public:
    ProgramCache();
    ~ProgramCache();
    ProgramCache(ProgramCache &&) noexcept;
    ProgramCache &operator=(ProgramCache &&) noexcept;
    Program &get(const QString &name);
    // The installed version text, or nothing, from the cached lookup.
    std::optional<QString> installedVersion(const QString &name);
    // Whether the package tool holds something of it, also half done (cached as above).
    bool present(const QString &name);
    // Forgets every answer: the packages changed since.
    void forget();

private:
    std::map<QString, std::unique_ptr<Program>> programs_;
};

}  // namespace stageSupport
