// Apple property lists as Qt data: read from XML or binary files, written as XML.
//
// Values map to: dict -> QVariantMap, array -> QVariantList, string -> QString, boolean -> bool,
// integer -> qlonglong, real -> double, data -> QByteArray, date -> QDateTime (UTC).
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace plistFile {

// The top-level dictionary of XML or binary property-list bytes; nothing when the bytes are not a
// property list or its top level is not a dictionary.
std::optional<QVariantMap> fromBytes(const QByteArray &bytes);

// The top-level dictionary of a property-list file; nothing when the file is missing, unreadable
// or not a dictionary property list.
std::optional<QVariantMap> read(const QString &path);

// The XML property list of a dictionary. Values of other types are written as their text.
QByteArray toXml(const QVariantMap &dict);

// Writes the dictionary as an XML property list. The file is rewritten in place (same inode), so its
// owner and mode stay as they are; launchd files are made writable just for this write. On failure
// returns false and sets error to the reason.
bool writeXml(const QString &path, const QVariantMap &dict, QString *error = nullptr);

}  // namespace plistFile
