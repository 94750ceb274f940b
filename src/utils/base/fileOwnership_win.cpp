#include "utils/base/fileOwnership.h"

#include "utils/base/boundedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace fileOwnership {

// Windows keeps no POSIX owners; the desktop worker's files there are not handed over.
QString ownerOf(const QString &)
{
    return QString();
}

bool giveToUser(const QString &path, const QString &user, QString *error)
{
    *error = QStringLiteral("cannot give '%1' to '%2' on this system").arg(path, user);
    return false;
}

bool setMode(const QString &path, unsigned mode, QString *error)
{
    if (QFileInfo(path).isSymLink()) {
        *error = QStringLiteral("%1: is a link").arg(path);
        return false;
    }
    QFileDevice::Permissions permissions;
    if (mode & 0400) permissions |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200) permissions |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0044) permissions |= QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!QFile::setPermissions(path, permissions)) {
        *error = QStringLiteral("%1: cannot set its permissions").arg(path);
        return false;
    }
    return true;
}

bool replaceFile(const QString &path, const QByteArray &bytes, unsigned, QString *error)
{
    // QSaveFile writes through a link, so a link at path goes first.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path)) {
        *error = QStringLiteral("%1: cannot remove the link").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool keepGroup(const QString &, QFileDevice &, QString *)
{
    return true;  // Windows files have no POSIX group to keep
}

// Windows keeps no POSIX owners or modes: the folders used here (under ProgramData) take their
// access from the system's own rules; links are still refused.
bool makePrivateFolder(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        *error = QStringLiteral("%1: is not a folder").arg(path);
        return false;
    }
    if (!info.exists() && !QDir().mkpath(path)) {
        *error = QStringLiteral("%1: cannot be made").arg(path);
        return false;
    }
    return true;
}

bool linkOwnFile(const QString &source, const QString &, QString *error)
{
    *error = QStringLiteral("%1: second names are not made on this system").arg(source);
    return false;
}

std::optional<QByteArray> readOwnFile(const QString &path, qint64 maxBytes, QString *error)
{
    error->clear();
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    try {
        return boundedFile::readOwn(path, maxBytes);
    } catch (const boundedFile::Error &refused) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(refused.what()));
        return std::nullopt;
    }
}

}  // namespace fileOwnership
