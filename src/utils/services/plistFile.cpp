/*
 * Converts between libplist node trees and Qt variants, recursing through arrays and dictionaries
 * in both directions. fromBytes parses bytes into a tree, converts the root dictionary with
 * toVariant, and frees the tree through PlistPtr. toXml builds a tree with fromVariant and
 * serializes it; writeXml puts that text in a file. Text and buffers returned by libplist are
 * copied into Qt types and then freed.
 */
#include "utils/services/plistFile.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace plistFile {

namespace {

// Dates in property lists count seconds from 2001-01-01 00:00:00 UTC.
const qint64 kAppleEpochOffset = 978307200;

// Lets unique_ptr free a whole libplist tree on every return path.
struct PlistDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Takes ownership of the malloc'd text; a null pointer gives an empty string.
QString takeString(char *text)
{
    const QString value = QString::fromUtf8(text ? text : "");
    std::free(text);
    return value;
}

QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The unsigned bits are reinterpreted, so a stored 0xFFFFFFFFFFFFFFFF reads as -1.
        return qlonglong(value);  // negative integers are stored two's complement
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        return takeString(text);
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        const QByteArray value(bytes, int(length));
        std::free(bytes);
        return value;
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Example: sec 0 and usec 500000 give 978307200000 + 500 ms, that is 2001-01-01
        // 00:00:00.500 UTC.
        return QDateTime::fromMSecsSinceEpoch((kAppleEpochOffset + sec) * 1000 + usec / 1000, Qt::UTC);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i)
            list.append(toVariant(plist_array_get_item(node, i)));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            // The iteration ends when no value comes back; the key of that last call is still
            // freed.
            plist_dict_next_item(node, iter, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            map.insert(takeString(key), toVariant(value));
        }
        std::free(iter);
        return map;
    }
    // Other node types become an invalid QVariant.
    default:
        return {};
    }
}

plist_t fromVariant(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Signed values are stored as their 64-bit pattern, matching the read side: -1 is stored
        // as 0xFFFFFFFFFFFFFFFF and reads back as -1.
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QDateTime: {
        // Floor division keeps the fractional part non-negative: -1500 ms gives sec -1 and rest
        // -500, adjusted to sec -2 and rest 500, stored as 500000 microseconds.
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kAppleEpochOffset * 1000;
        qint64 sec = ms / 1000;
        qint64 msRest = ms % 1000;
        if (msRest < 0) {
            --sec;
            msRest += 1000;
        }
        return plist_new_date(int32_t(sec), int32_t(msRest * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList())
            plist_array_append_item(array, fromVariant(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        plist_t dict = plist_new_dict();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), fromVariant(it.value()));
        return dict;
    }
    default:
        // Everything else, QString included, is written as a string of its text.
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

}  // namespace

std::optional<QVariantMap> fromBytes(const QByteArray &bytes)
{
    // An empty input is rejected before parsing, and the size limit keeps the uint32_t cast below
    // exact.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
    // The tree is freed on every return, including when the root is not a dictionary; toVariant
    // copies all values out first.
    const PlistPtr root(raw);
    if (!raw || plist_get_node_type(raw) != PLIST_DICT)
        return std::nullopt;
    return toVariant(raw).toMap();
}

std::optional<QVariantMap> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An empty file gives empty bytes, which fromBytes rejects.
    return fromBytes(file.readAll());
}

QByteArray toXml(const QVariantMap &dict)
{
    const PlistPtr root(fromVariant(dict));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &xml, &length);
    // The text is copied, then released with libplist's own free function.
    const QByteArray bytes(xml, int(length));
    plist_to_xml_free(xml);
    return bytes;
}

bool writeXml(const QString &path, const QVariantMap &dict, QString *error)
{
    const QByteArray bytes = toXml(dict);
    QFile file(path);
    // A short write or a failed flush counts as failure just like a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace plistFile
