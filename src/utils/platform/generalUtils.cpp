#include "utils/platform/generalUtils.h"

#include "utils/core/pyValue.h"
#include "utils/platform/digestCache.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#if !defined(Q_OS_WIN)
#include <pwd.h>
#include <unistd.h>
#endif

namespace generalUtils {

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

namespace {

// A mapping key as text, the way python's str() shows the plain values a manifest can use as keys.
QString keyText(const QVariant &key)
{
    if (pyvalue::isText(key))
        return key.toString();
    if (!key.isValid() || key.isNull())
        return QStringLiteral("None");
    if (key.userType() == QMetaType::Bool)
        return key.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (pyvalue::isBigInt(key))
        return key.value<pyvalue::BigInt>().decimal;
    if (pyvalue::isTuple(key)) {
        QStringList items;
        for (const QVariant &item : pyvalue::sequenceItems(key))
            items << (pyvalue::isText(item) ? QLatin1Char('\'') + item.toString() + QLatin1Char('\'') : keyText(item));
        return QLatin1Char('(') + items.join(QStringLiteral(", ")) + (items.size() == 1 ? QStringLiteral(",)") : QStringLiteral(")"));
    }
    return key.toString();
}

// Values that stay as they are: texts, bytes, numbers of any size, booleans, null, lists and tuples.
bool isKeptAsIs(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return true;
    default:
        return pyvalue::isTuple(value) || pyvalue::isBigInt(value);
    }
}

QVariantMap convertMapping(const QList<QPair<QVariant, QVariant>> &items);

QVariant convertValue(const QVariant &value)
{
    if (value.userType() == QMetaType::QVariantMap) {
        QList<QPair<QVariant, QVariant>> items;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            items.append({it.key(), it.value()});
        return convertMapping(items);
    }
    if (value.userType() == QMetaType::QVariantHash) {
        QList<QPair<QVariant, QVariant>> items;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            items.append({it.key(), it.value()});
        return convertMapping(items);
    }
    if (pyvalue::isMapping(value))
        return convertMapping(value.value<pyvalue::Mapping>().items);
    if (isKeptAsIs(value))
        return value;
    return value.toString();
}

QVariantMap convertMapping(const QList<QPair<QVariant, QVariant>> &items)
{
    QVariantMap converted;
    for (const auto &item : items)
        converted.insert(keyText(item.first), convertValue(item.second));
    return converted;
}

}  // namespace

QVariantMap convertDict(const QVariantMap &mapping)
{
    return convertValue(mapping).toMap();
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
    constexpr qint64 kBlock = 128 * 64;
    while (true) {
        const QByteArray block = file.read(kBlock);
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
    for (const char *variable : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
#if !defined(Q_OS_WIN)
    if (const passwd *entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
#endif
    return QString();
}

}  // namespace generalUtils
