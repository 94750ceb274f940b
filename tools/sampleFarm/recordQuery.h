// The query language of jobinfo and hostinfo on the sample supervisor: filters (a value or list of
// values per field, or a compound comparison), ordering, limits and the optional nested lists.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include "vx/core/farmProtocol.h"

namespace samplefarm {

// Fields compared in farm-epoch seconds by compound filters, while records hold Unix seconds.
bool isTimeField(const QString &field);

// False with a reason for a malformed filter; *matches tells whether the record passes.
bool matchesFilters(const QJsonObject &record, const QJsonObject &filters, bool *matches, QString *error);

// Sorts by "field", "field ASC" or "field DESC" (numbers numerically, else as text).
bool orderRecords(QList<QJsonObject> *records, const QString &orderBy, QString *error);

// A copy without those of the nested lists that were not asked for.
QJsonObject withAskedLists(QJsonObject record, const QStringList &listFields, const QJsonArray &asked);

using vxfarm::valueText;

}  // namespace samplefarm
