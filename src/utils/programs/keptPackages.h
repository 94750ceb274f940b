// The package of each component's installed version, kept by the installer so that a failed
// upgrade can put the previous version back. Every package the installer installs goes into a
// root-only folder (<installer state folder>/packages/<component>/) with its digest and version
// beside it; the package of the version before is dropped once a newer one is in. A version
// installed by other means has no kept package. A package whose digest the download verified is
// kept as a second name of the same file when it is root's own and no one else may write it (no
// bytes copied or read again), else copied; any other is copied and its SHA-256 taken on the way.
// The digest is checked again whenever a kept package is used.
//
//   keptPackages::Store store(stateFolder + "/packages");
//   store.keep("vexa-worker", "7.5-1", "/srv/farm/Debian-12-amd64/vexa-worker_7.5-1_all.deb", "md5:0f3c...");
//   if (std::optional<keptPackages::Kept> kept = store.find("vexa-worker", "7.4-2"))
//       if (!keptPackages::verify(kept->path, kept->digest)) ... install kept->path
#pragma once

#include <QString>
#include <optional>

namespace keptPackages {

struct Kept {
    QString component;
    QString version;
    QString path;    // the kept package
    QString digest;  // "sha256:<hex>" or "md5:<hex>" of the package as it was kept
};

class Store {
public:
    // folder: where the copies live; its parent must exist or be makeable.
    explicit Store(QString folder);

    // Keeps the package as the one of component at version, replacing any other. verifiedDigest:
    // the digest ("md5:<hex>" or "sha256:<hex>") the download checked it against, empty when none
    // was. The error text, or nothing.
    std::optional<QString> keep(const QString &component, const QString &version, const QString &package,
                                const QString &verifiedDigest = QString());
    // Drops what is kept of component (it was removed for good: no rollback will want it). The
    // error text, or nothing.
    std::optional<QString> forget(const QString &component);
    // The kept package of component at exactly that version, or nothing.
    std::optional<Kept> find(const QString &component, const QString &version) const;

private:
    QString componentFolder(const QString &component) const;

    QString folder_;
};

// Why the file is not the one kept (missing, unreadable, other bytes than digest, "md5:<hex>" or
// "sha256:<hex>", says), or nothing when it is.
std::optional<QString> verify(const QString &path, const QString &digest);

// The hex digest of a file ("md5" or "sha256"), or nothing when it cannot be read.
std::optional<QString> fileDigest(const QString &path, const QString &algorithm);

}  // namespace keptPackages
