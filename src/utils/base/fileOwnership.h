// Owner and mode changes that never follow a link, for files in folders that other accounts can
// write (a user's home, a worker's log folder). Root must change the file that stands at the path,
// never what a planted link points at. POSIX does this on an open descriptor
// (fileOwnership_posix.cpp); Windows has no such owners to change (fileOwnership_win.cpp).
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

namespace fileOwnership {

// The account name of the path's own owner: a link's own owner, never its target's. Empty when
// the path does not exist or the owner has no name.
QString ownerOf(const QString &path);

// Gives the file or folder at path to user, leaving its group. A link at path is refused.
bool giveToUser(const QString &path, const QString &user, QString *error);

// Sets the permission bits (for example 0644) of the file or folder at path. A link at path is
// refused.
bool setMode(const QString &path, unsigned mode, QString *error);

// Writes bytes as the new content of path with the given permission bits: a new file made in the
// same folder and renamed over path, so whatever stood there, a link too, is replaced and never
// written through.
bool replaceFile(const QString &path, const QByteArray &bytes, unsigned mode, QString *error);

// Gives the open file replacement the group of the file at original (when that exists), so that a
// rewrite by a new file keeps the group as it keeps the mode. True when the group is kept or
// there is nothing to keep.
bool keepGroup(const QString &original, QFileDevice &replacement, QString *error);

// Makes path a folder only this account can change (mode 0700 when it makes it), or checks the
// one there: a real folder (not a link), owned by this account, writable by no one else. What root
// keeps for itself (a run's journal) must not live where another account could swap its files.
bool makePrivateFolder(const QString &path, QString *error);

// Gives the file at source a second name, target (replacing what stood there), when it is a regular
// file of this account that no one else may write: then its bytes cannot change under the new name.
// The checks are made on the new name, in a folder the caller keeps private, so a file swapped in
// at source meanwhile is caught. False with the reason when not (another file system, another
// owner, a link, Windows): the caller copies instead.
bool linkOwnFile(const QString &source, const QString &target, QString *error);

// The bytes of a regular file at path owned by this account, at most maxBytes of them; a link, a
// device, a FIFO, a file of another account or one over maxBytes is refused with the reason.
// A missing file is nothing with an empty error. The reading is boundedFile::readOwn.
std::optional<QByteArray> readOwnFile(const QString &path, qint64 maxBytes, QString *error);

}  // namespace fileOwnership
