/*
 * Turns a nested mapping into a QVariantMap with text keys and plain values. convertDict sends the
 * map through convertValue, which flattens QVariantMap, QVariantHash and pyvalue mappings into
 * key/value pairs for convertMapping. convertMapping renders each key with keyText and converts
 * each value the same way, recursively. Values outside the kept kinds become their text. Keys that
 * render to the same text overwrite each other, and the later pair wins.
 */
#include "utils/core/convertDict.h"

#include "utils/base/pythonQuoting.h"
#include "utils/core/pyValue.h"

namespace generalUtils {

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
    // Text items are quoted with pythonQuoting::repr and other items are rendered recursively. A
    // one-item tuple keeps a trailing comma, e.g. a tuple of 1 gives "(1,)".
    if (pyvalue::isTuple(key)) {
        QStringList items;
        for (const QVariant &item : pyvalue::sequenceItems(key))
            items << (pyvalue::isText(item) ? pythonQuoting::repr(item.toString()) : keyText(item));
        return QLatin1Char('(') + items.join(QStringLiteral(", ")) + (items.size() == 1 ? QStringLiteral(",)") : QStringLiteral(")"));
    }
    // QVariant::toString gives an empty string for types it cannot convert, so such keys all
    // collide on "".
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
    // Lists are returned unchanged, so a mapping inside a list is not converted.
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return true;
    default:
        return pyvalue::isTuple(value) || pyvalue::isBigInt(value);
    }
}

// Declared early because convertValue and convertMapping call each other for nested mappings.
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
    // Anything not kept as it is, such as a date, is stored as its text.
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
    // The top-level value is always a QVariantMap, so convertValue returns a map and toMap loses
    // nothing.
    return convertValue(mapping).toMap();
}

}  // namespace generalUtils
