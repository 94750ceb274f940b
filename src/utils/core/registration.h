// The registration: the record of every choice that drives a download and an install, keyed by
// wizard-field name. Values read from a kickstart are plain data (normally texts).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

using Registration = QVariantMap;

namespace registration {

// The nine keys a kickstart holds, in the order they are written.
const QStringList &kickstartKeys();

// The text of a registration value ("" when missing).
QString text(const Registration &reg, const QString &key);

// A component list value ("['vexa-core', 'vexa-worker']") read back as names. A missing or empty
// value, or one that is not a list or tuple of texts, reads as an empty list.
QStringList componentList(const Registration &reg, const QString &key);

// The written form of a component list: ['a', 'b'], or [] for none.
QString componentListText(const QStringList &names);

}  // namespace registration
