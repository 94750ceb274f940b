#include "utils/platform/digestCache.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace digestCache {
namespace {

// What identifies one version of a file's bytes without reading them.
struct Stamp {
    qint64 size = -1;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    quint64 inode = 0;
    bool operator==(const Stamp &o) const
    {
        return size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs && inode == o.inode;
    }
};

struct Entry {
    Stamp stamp;
    std::optional<QString> md5;
    std::optional<QString> sha256;
};

// Downloads are few per run; the bound only guards against unbounded growth in a long session.
constexpr int maxEntries = 1024;

QMutex mutex;
QHash<QString, Entry> &entries()
{
    static QHash<QString, Entry> table;
    return table;
}

QString key(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

std::optional<Stamp> stampOf(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    Stamp s;
    s.size = st.st_size;
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = st.st_ino;
    return s;
#else
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    Stamp s;
    s.size = info.size();
    s.mtimeNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
    return s;
#endif
}

}  // namespace

void remember(const QString &path, const QString &md5, const std::optional<QString> &sha256)
{
    const auto stamp = stampOf(path);
    QMutexLocker lock(&mutex);
    if (!stamp) {
        entries().remove(key(path));
        return;
    }
    if (entries().size() >= maxEntries)
        entries().clear();
    entries().insert(key(path), Entry{*stamp, md5, sha256});
}

namespace {

std::optional<Entry> currentEntry(const QString &path)
{
    const auto stamp = stampOf(path);
    if (!stamp)
        return std::nullopt;
    QMutexLocker lock(&mutex);
    const auto it = entries().constFind(key(path));
    if (it == entries().constEnd() || !(it->stamp == *stamp))
        return std::nullopt;
    return *it;
}

}  // namespace

std::optional<QString> lookup(const QString &path)
{
    const std::optional<Entry> entry = currentEntry(path);
    return entry ? entry->md5 : std::nullopt;
}

std::optional<QString> lookupSha256(const QString &path)
{
    const std::optional<Entry> entry = currentEntry(path);
    return entry ? entry->sha256 : std::nullopt;
}

void forget(const QString &path)
{
    QMutexLocker lock(&mutex);
    entries().remove(key(path));
}

std::optional<QString> moveIntoPlace(const QString &from, const QString &to,
                                     const std::optional<QString> &md5,
                                     const std::optional<QString> &sha256)
{
    const auto written = stampOf(from);
    forget(to);
#ifdef Q_OS_WIN
    QFile::remove(to);  // rename does not replace an existing file there
#endif
    // std::rename replaces an existing target in one step on POSIX systems.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const auto placed = stampOf(to);
    // A rename changes the status-change time, so only inode, size and modification time tell
    // that the path still holds the bytes that were hashed.
    if ((md5 || sha256) && written && placed && written->inode == placed->inode && written->size == placed->size
        && written->mtimeNs == placed->mtimeNs) {
        QMutexLocker lock(&mutex);
        if (entries().size() >= maxEntries)
            entries().clear();
        entries().insert(key(to), Entry{*placed, md5, sha256});
    }
    return std::nullopt;
}

void clear()
{
    QMutexLocker lock(&mutex);
    entries().clear();
}

}  // namespace digestCache
