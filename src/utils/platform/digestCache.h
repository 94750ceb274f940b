// Process-wide memory of file digests computed while the bytes went by (the download worker hashes
// what it streams to disk), so the digest check that follows a download does not read a large file
// a second time. An entry counts only while the file is unchanged: same absolute path, size,
// modification time and, on POSIX systems, the same inode and status-change time.
#pragma once

#include <QString>
#include <optional>

namespace digestCache {

// Records the lower-case hexadecimal MD5 (and SHA-256, when given) of the file as it is now on disk.
void remember(const QString &path, const QString &md5, const std::optional<QString> &sha256 = std::nullopt);
// The recorded MD5, when the file is still the one that was recorded.
std::optional<QString> lookup(const QString &path);
// The recorded SHA-256, when one was recorded and the file is still the one that was recorded.
std::optional<QString> lookupSha256(const QString &path);
void forget(const QString &path);
// Renames a finished file into place (replacing what is there) and, given its digests, remembers
// them for the renamed file only when the path then holds the very file that was written
// (same inode, size and modification time), so a file another writer put there is hashed afresh.
// Returns the error text of a failed rename, or nothing.
std::optional<QString> moveIntoPlace(const QString &from, const QString &to,
                                     const std::optional<QString> &md5,
                                     const std::optional<QString> &sha256 = std::nullopt);
void clear();

}  // namespace digestCache
