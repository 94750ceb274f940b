// The report box that ends a headless install, and the cut-down of installed version texts that
// decides whether a component is current.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace installReport {

using Entries = QList<QPair<QString, QString>>;  // component name -> version text, in order

// Adds or replaces an entry; a component already present keeps its place.
void set(Entries &entries, const QString &name, const QString &text);

// The box: title line, separator, one row per entry, separator.
QString format(const QString &title, const Entries &entries);

// "Vexa Upgrade Report" for group "u", "Vexa Installation Report" otherwise.
QString title(const QString &group);

// The first match of digits, "." or "-", digits, an optional "." or "-", an optional digit and an
// optional letter, digit or underscore; the text unchanged when nothing matches.
QString cutDownVersion(const QString &installed);

}  // namespace installReport
