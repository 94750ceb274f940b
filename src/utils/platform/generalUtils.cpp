/*
 * Small host utilities: a pair that takes named variables out of the process environment and later
 * puts them back, the MD5 of a file's bytes, which asks the digest cache before reading, and the
 * installing user, which falls back to the login name. environ_pop and environ_push share only the
 * returned map, so a caller pops before work that must not see the variables and pushes the same
 * map afterwards.
 */
#include "utils/platform/generalUtils.h"

#include "utils/platform/digestCache.h"
#include "utils/platform/processAccount.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace generalUtils {

// A variable set to an empty value is still popped and kept, so pushing restores it as set; a name
// that is not set never enters the map.
EnvironmentCache environ_pop(const QStringList &names)
{
    EnvironmentCache cache;
    for (const QString &name : names) {
        const QByteArray key = name.toLocal8Bit();
        if (!qEnvironmentVariableIsSet(key.constData()))
            continue;
        cache.insert(name, qEnvironmentVariable(key.constData()));
        qunsetenv(key.constData());
    }
    return cache;
}

void environ_push(const EnvironmentCache &cache)
{
    for (auto it = cache.constBegin(); it != cache.constEnd(); ++it)
        qputenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit());
}

std::optional<QString> md5sum(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // A digest taken while the file was being written counts while the file is unchanged.
    if (std::optional<QString> known = digestCache::lookup(path))
        return known;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read '%1': %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The file is read in blocks of 8192 bytes (128 * 64), so memory stays bounded whatever the
    // file's size.
    constexpr qint64 kBlock = 128 * 64;
    while (true) {
        const QByteArray block = file.read(kBlock);
        // An empty read is either the end of the file or a failed read, and file.error() tells
        // them apart.
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw std::runtime_error(QStringLiteral("cannot read '%1': %2")
                                             .arg(path, file.errorString())
                                             .toStdString());
            break;
        }
        hash.addData(block);
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString installingUser()
{
    for (const char *variable : {"SUDO_USER", "VEXA_INSTALLER_USER"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return platform::loginName();
}

}  // namespace generalUtils
