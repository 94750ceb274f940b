// The configuration files vx.conf and vxwrk.conf sections: one "key = value" setting per line.
// Lines starting with "#" or ";", blank lines and lines that are not settings are kept as they are
// when a file is rewritten, so the administrator's comments and layout survive.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace vxcore {

// The line written before settings that the template did not have.
QString appendedSettingsComment();

// The settings of a configuration text; a key given twice takes its last value.
QMap<QString, QString> configStrToDict(const QString &text);

// Why these settings cannot be written as lines ("" when they can): a key must be one word without
// "=", and no key or value may hold a line break, which would smuggle in settings of its own.
QString invalidSettingReason(const QMap<QString, QString> &settings);

// The whole text of a file holding exactly these settings, laid out after the template: template
// lines of keys that are in the mapping get the new value (a line whose value is unchanged stays as
// written), template settings whose key is not in the mapping are removed, every other line is kept,
// and keys the template lacks are appended, in key order.
QString configDictToStr(const QMap<QString, QString> &settings, const QString &templateText);

}  // namespace vxcore
