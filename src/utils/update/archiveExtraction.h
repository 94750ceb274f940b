// Unpacking a downloaded installer archive (tar with any compression, recognised from the data, or
// zip) into one folder, refusing the whole archive at the first member that could land outside it:
// absolute paths, ".." elements (with "/" or "\" as separator), links whose target leads out, hard
// links to outside, members written through a link the archive made, device files, fifos and
// sockets, members over a size cap, and archives that are truncated or damaged. The caller throws
// away the folder of a refused archive and never starts anything from it.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace archiveExtraction {

enum class Format { Tar, Zip };

// No single member of an installer archive comes near this.
inline constexpr qint64 defaultMaxMemberBytes = qint64(4) << 30;

// Extracts `archivePath` into the existing folder `targetDir`. Returns the reason of a refusal or
// failure, nothing on success.
std::optional<QString> extract(const QString &archivePath, const QString &targetDir, Format format,
                               qint64 maxMemberBytes = defaultMaxMemberBytes);

// The member path as components inside the target, or nothing when it is absolute or has a ".."
// element; "." and empty elements are dropped. Exposed for tests.
std::optional<QStringList> memberComponents(const QString &path);

}  // namespace archiveExtraction
