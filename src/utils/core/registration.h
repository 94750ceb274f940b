// The registration: the record of every choice that drives a download and an install, keyed by
// wizard-field name. Values read from a kickstart are plain data (normally texts).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

using Registration = QVariantMap;

namespace registration {

// The nine keys a kickstart holds, in the order they are written.
const QStringList &kickstartKeys();

// The text of a registration value ("" when missing).
QString text(const Registration &reg, const QString &key);

// The keys whose values are component lists.
const QStringList &componentListKeys();

// The names of a component list value: its written text ("['vexa-core', 'vexa-worker']", a list
// or tuple literal of texts), or a real list or tuple of texts as a pickle may hold it. A missing
// value or empty text is no names. Anything else (an unreadable text, a list holding a number) is
// not a component list: nothing, so that a caller never mistakes it for "no components".
std::optional<QStringList> componentNames(const QVariant &value);

// The component list under key; empty when missing. Readers of outside registrations check
// componentNames() first, so an unusable value never gets here as "no components".
QStringList componentList(const Registration &reg, const QString &key);

// The written form of a component list, as Python writes a list of texts: ['a', 'b'], or [] for
// none. Each name is quoted by pythonQuoting::repr, so that it reads back as the same text: line
// breaks, backslashes, quotes and control characters are escaped, and the list stays one line.
QString componentListText(const QStringList &names);

}  // namespace registration
