/*
 * Deletes a folder tree depth first without descending into links: a symbolic link or junction is
 * removed as an entry of its own. A path that does not exist counts as removed; an empty path
 * fails.
 */
#include "utils/platform/folderRemoval.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace folderRemoval {

namespace {

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// Removes a link itself: a file unlink, or on Windows a directory entry for a folder link.
bool removeLink(const QString &path)
{
    return QFile::remove(path) || QDir().rmdir(path);
}

bool removeEntry(const QString &path)
{
    const QFileInfo info(path);
    if (isLink(info))
        return removeLink(path);
    if (!info.exists())
        return true;
    if (!info.isDir())
        return QFile::remove(path);

    bool ok = true;
    const QDir folder(path);
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The child is removed before ok is read, so one failure does not stop the rest; the final
    // rmdir then fails if anything stayed.
    for (const QString &entry : entries)
        ok = removeEntry(folder.filePath(entry)) && ok;
    return ok && QDir().rmdir(path);
}

}  // namespace

bool removeTree(const QString &path)
{
    if (path.isEmpty())
        return false;
    return removeEntry(QDir::cleanPath(path));
}

}  // namespace folderRemoval
