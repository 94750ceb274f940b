/*
 * Carries out the fileOwnership calls on POSIX by acting on an open descriptor or on a directory
 * entry, never on a path looked up twice. giveToUser and setMode open with O_NOFOLLOW and refuse a
 * regular file with several hard links before calling fchown or fchmod on that descriptor.
 * replaceFile and linkOwnFile make the new entry beside the target and put it in place with
 * rename, which swaps the entry at the path without following it. makePrivateFolder and
 * linkOwnFile check type, owner and write bits with lstat, and readOwnFile leaves the reading to
 * boundedFile::readOwn.
 */
#include "utils/base/fileOwnership.h"

#include "utils/base/boundedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileOwnership {

namespace {

// Reads errno, so each caller calls it right after the failing call, before close or anything else
// could change errno.
QString systemError(const QString &path)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

// The path opened without following a link at its last element (ELOOP for a link).
int openNoFollow(const QString &path)
{
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
#if defined(O_NONBLOCK)
    flags |= O_NONBLOCK;  // a planted FIFO must not hang the installer
#endif
    return ::open(QFile::encodeName(path).constData(), flags);
}

// A regular file with a second name may be a hard link to a file of another account (a link
// made in a folder the user can write): its owner and mode are left alone.
bool hasOtherNames(int fd, const QString &path, QString *error)
{
    // True both when fstat fails and when the file is hard-linked, so callers treat either as a
    // refusal with the reason already in error.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *error = systemError(path);
        return true;
    }
    // Only regular files are checked, because a folder's link count includes its own "." entry and
    // is above one anyway.
    if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
        *error = QStringLiteral("%1: has more than one name").arg(path);
        return true;
    }
    return false;
}

}  // namespace

QString ownerOf(const QString &path)
{
    struct stat info {};
    // lstat, not stat, so a link reports its own owner; a missing path or a uid without a passwd
    // entry gives an empty string.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    const passwd *entry = ::getpwuid(info.st_uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

bool giveToUser(const QString &path, const QString &user, QString *error)
{
    // The user is looked up before the open, so an unknown name fails without touching the file.
    const passwd *entry = ::getpwnam(user.toLocal8Bit().constData());
    if (!entry) {
        *error = QStringLiteral("unknown user '%1'").arg(user);
        return false;
    }
    const uid_t uid = entry->pw_uid;
    const int fd = openNoFollow(path);
    if (fd < 0) {
        *error = systemError(path);
        return false;
    }
    if (hasOtherNames(fd, path, error)) {
        ::close(fd);
        return false;
    }
    // A gid of -1 leaves the group as it is.
    const bool ok = ::fchown(fd, uid, gid_t(-1)) == 0;
    if (!ok)
        *error = systemError(path);
    ::close(fd);
    return ok;
}

bool setMode(const QString &path, unsigned mode, QString *error)
{
    const int fd = openNoFollow(path);
    if (fd < 0) {
        *error = systemError(path);
        return false;
    }
    if (hasOtherNames(fd, path, error)) {
        ::close(fd);
        return false;
    }
    const bool ok = ::fchmod(fd, mode_t(mode)) == 0;
    if (!ok)
        *error = systemError(path);
    ::close(fd);
    return ok;
}

bool replaceFile(const QString &path, const QByteArray &bytes, unsigned mode, QString *error)
{
    // The temporary sits in the same folder so the rename stays on one file system: for /etc/hosts
    // it is /etc/.hosts.XXXXXX, with the Xs filled in by mkstemp.
    const QString folder = QFileInfo(path).absolutePath();
    QByteArray pattern = QFile::encodeName(
        QDir(folder).filePath(QStringLiteral(".%1.XXXXXX").arg(QFileInfo(path).fileName())));
    // mkstemp makes the file itself (O_EXCL), so nothing planted is opened in its place.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        *error = systemError(path);
        return false;
    }
    qint64 written = 0;
    // write may take fewer bytes than asked, so it loops; EINTR retries, while 0 or another error
    // stops with written short, which fails the check below.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // Mode and fsync come before the rename, so the name never shows partly written bytes or
    // mkstemp's 0600 mode.
    bool ok = written == bytes.size() && ::fchmod(fd, mode_t(mode)) == 0 && ::fsync(fd) == 0;
    if (!ok)
        *error = systemError(path);
    // A close failure counts only when all before it succeeded, so the first error is the one
    // reported.
    if (::close(fd) != 0 && ok) {
        *error = systemError(path);
        ok = false;
    }
    // rename replaces the directory entry at path, whatever it is, without following it.
    if (ok && std::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = systemError(path);
        ok = false;
    }
    // On any failure the temporary is removed and whatever stood at path is left as it was.
    if (!ok)
        ::unlink(pattern.constData());
    return ok;
}

bool keepGroup(const QString &original, QFileDevice &replacement, QString *error)
{
    struct stat originalInfo {};
    // stat follows a link here, so the group kept is that of what the original path leads to.
    if (::stat(QFile::encodeName(original).constData(), &originalInfo) != 0)
        return true;  // a new file: nothing to keep
    struct stat replacementInfo {};
    const int fd = replacement.handle();
    if (fd < 0 || ::fstat(fd, &replacementInfo) != 0) {
        *error = QStringLiteral("%1: the new file is not open").arg(original);
        return false;
    }
    if (replacementInfo.st_gid == originalInfo.st_gid)
        return true;
    if (::fchown(fd, uid_t(-1), originalInfo.st_gid) != 0) {
        *error = systemError(original);
        return false;
    }
    // Changing the group may clear set-id bits; the mode the file had is put back.
    ::fchmod(fd, originalInfo.st_mode & 07777);
    return true;
}

bool makePrivateFolder(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // EEXIST is let through so the entry already there is checked below: it may be a link, a file
    // or another account's folder.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = systemError(path);
        return false;
    }
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0) {
        *error = systemError(path);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = QStringLiteral("%1: is not a folder").arg(path);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1: belongs to another account").arg(path);
        return false;
    }
    // 022 is the group and other write bits: 0755 passes, 0775 is refused.
    if (info.st_mode & 022) {
        *error = QStringLiteral("%1: other accounts can write in it").arg(path);
        return false;
    }
    return true;
}

bool linkOwnFile(const QString &source, const QString &target, QString *error)
{
    // The second name is made first as target.link, after removing any leftover, so target is
    // replaced only once the checks pass.
    const QByteArray temporary = QFile::encodeName(target + QStringLiteral(".link"));
    ::unlink(temporary.constData());
    if (::link(QFile::encodeName(source).constData(), temporary.constData()) != 0) {
        *error = systemError(source);
        return false;
    }
    struct stat info {};
    QString refusal;
    // The checks use lstat on the new name, which now names one fixed file, so a swap at source
    // after the link cannot change what is checked and renamed.
    if (::lstat(temporary.constData(), &info) != 0)
        refusal = systemError(target);
    else if (!S_ISREG(info.st_mode))
        refusal = QStringLiteral("%1: is not a regular file").arg(source);
    else if (info.st_uid != ::geteuid())
        refusal = QStringLiteral("%1: belongs to another account").arg(source);
    else if (info.st_mode & 022)
        refusal = QStringLiteral("%1: other accounts can write it").arg(source);
    else if (std::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0)
        refusal = systemError(target);
    if (refusal.isEmpty())
        return true;
    ::unlink(temporary.constData());
    *error = refusal;
    return false;
}

std::optional<QByteArray> readOwnFile(const QString &path, qint64 maxBytes, QString *error)
{
    error->clear();
    struct stat info {};
    // Only a missing path gives nothing with an empty error; any other lstat failure falls to
    // readOwn, which reports its own reason.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT)
        return std::nullopt;
    try {
        return boundedFile::readOwn(path, maxBytes);
    } catch (const boundedFile::Error &refused) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(refused.what()));
        return std::nullopt;
    }
}

}  // namespace fileOwnership
