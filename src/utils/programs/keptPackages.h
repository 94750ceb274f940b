// The package of each component's installed version, kept by the installer so that a failed
// upgrade can put the previous version back. A copy of every package the installer installs goes
// into a root-only folder (<installer state folder>/packages/<component>/) with its SHA-256 and
// version beside it; the copy of the version before is dropped once a newer one is in. A version
// installed by other means has no kept package.
//
//   keptPackages::Store store(stateFolder + "/packages");
//   store.keep("vexa-worker", "7.5-1", "/srv/farm/Debian-12-amd64/vexa-worker_7.5-1_all.deb");
//   if (std::optional<keptPackages::Kept> kept = store.find("vexa-worker", "7.4-2"))
//       if (!keptPackages::verify(kept->path, kept->sha256)) ... install kept->path
#pragma once

#include <QString>
#include <optional>

namespace keptPackages {

struct Kept {
    QString component;
    QString version;
    QString path;    // the kept copy
    QString sha256;  // lower-case hex of the copy as it was kept
};

class Store {
public:
    // folder: where the copies live; its parent must exist or be makeable.
    explicit Store(QString folder);

    // Copies the package as the kept one of component at version, replacing any other. The error
    // text, or nothing.
    std::optional<QString> keep(const QString &component, const QString &version, const QString &package);
    // The kept package of component at exactly that version, or nothing.
    std::optional<Kept> find(const QString &component, const QString &version) const;

private:
    QString componentFolder(const QString &component) const;

    QString folder_;
};

// Why the file is not the one kept (missing, unreadable, other bytes), or nothing when it is.
std::optional<QString> verify(const QString &path, const QString &sha256);

// The hex digest of a file ("md5" or "sha256"), or nothing when it cannot be read.
std::optional<QString> fileDigest(const QString &path, const QString &algorithm);

}  // namespace keptPackages
