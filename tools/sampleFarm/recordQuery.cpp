/*
 * Filters, orders and trims records held as JSON objects. matchesFilters tests each filter member
 * against a record: a plain value or list of choices must equal the record's value, and an object
 * is a numeric comparison done by compare. orderRecords stably sorts by one field named in a
 * "field [ASC|DESC]" text. withAskedLists removes named list fields the caller did not ask for.
 * Values are compared through valueText.
 */
#include "recordQuery.h"

#include <QRegularExpression>
#include <algorithm>

namespace samplefarm {

namespace {
// Time fields of a record are shifted down by this constant before comparing, so compound filter
// values on them are in the shifted scale.
constexpr double kFarmEpoch = 946702800;
}

bool isTimeField(const QString &field)
{
    static const QStringList timeFields{QStringLiteral("lastupdate"), QStringLiteral("timesubmit"),
                                        QStringLiteral("timestart"), QStringLiteral("timecomplete")};
    return timeFields.contains(field);
}

static bool compare(const QJsonObject &record, const QJsonObject &compound, bool *matches, QString *error)
{
    const QString field = compound.value(QLatin1String("name")).toString();
    const QString sign = compound.value(QLatin1String("sign")).toString();
    const QJsonArray fields = compound.value(QLatin1String("fields")).toArray();
    bool numberOk = false;
    // The first fields entry's value is the bound. For
    // {"name":"priority","sign":">=","fields":[{"value":"50"}]}, a record whose priority text
    // reads 60 matches.
    const double wanted = valueText(fields.at(0).toObject().value(QLatin1String("value"))).toDouble(&numberOk);
    if (field.isEmpty() || fields.isEmpty() || !numberOk) {
        *error = QStringLiteral("malformed compound filter on '%1'").arg(field);
        return false;
    }
    // A missing field fails the compound filter without being an error.
    if (!record.contains(field)) {
        *matches = false;
        return true;
    }
    double actual = valueText(record.value(field)).toDouble();
    // For timestart holding T, the compared value is T minus kFarmEpoch.
    if (isTimeField(field))
        actual -= kFarmEpoch;
    if (sign == QLatin1String(">"))
        *matches = actual > wanted;
    else if (sign == QLatin1String("<"))
        *matches = actual < wanted;
    else if (sign == QLatin1String(">="))
        *matches = actual >= wanted;
    else if (sign == QLatin1String("<="))
        *matches = actual <= wanted;
    else {
        *error = QStringLiteral("unknown comparison '%1'").arg(sign);
        return false;
    }
    return true;
}

bool matchesFilters(const QJsonObject &record, const QJsonObject &filters, bool *matches, QString *error)
{
    *matches = true;
    // All filters must pass. The first failing one ends the loop with matches false and a true
    // return, and empty filters match every record.
    for (auto it = filters.begin(); it != filters.end(); ++it) {
        const QJsonValue wanted = it.value();
        bool passes = false;
        if (wanted.isObject()) {
            if (!compare(record, wanted.toObject(), &passes, error))
                return false;
        } else if (record.contains(it.key())) {
            const QString actual = valueText(record.value(it.key()));
            // A single value acts as a one-element list, so {"state":["done","failed"]} passes a
            // record whose state text is "done".
            const QJsonArray choices = wanted.isArray() ? wanted.toArray() : QJsonArray{wanted};
            for (const QJsonValue &choice : choices)
                passes = passes || valueText(choice) == actual;
        }
        if (!passes) {
            *matches = false;
            return true;
        }
    }
    return true;
}

bool orderRecords(QList<QJsonObject> *records, const QString &orderBy, QString *error)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\w+)(?:\\s+(ASC|DESC))?\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    // An empty ordering sorts by id ascending.
    const QRegularExpressionMatch match = pattern.match(orderBy.isEmpty() ? QStringLiteral("id") : orderBy);
    if (!match.hasMatch()) {
        *error = QStringLiteral("invalid ordering '%1'").arg(orderBy);
        return false;
    }
    const QString field = match.captured(1);
    // With no direction captured the sort ascends. "timesubmit desc" gives field timesubmit,
    // descending, because case is ignored.
    const bool descending = match.captured(2).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
    std::stable_sort(records->begin(), records->end(), [&](const QJsonObject &a, const QJsonObject &b) {
        const QJsonValue x = a.value(field), y = b.value(field);
        // Values are compared numerically only when both are doubles; otherwise they are compared
        // as text, where "10" sorts before "9".
        const bool less = x.isDouble() && y.isDouble() ? x.toDouble() < y.toDouble() : valueText(x) < valueText(y);
        const bool greater = x.isDouble() && y.isDouble() ? y.toDouble() < x.toDouble() : valueText(y) < valueText(x);
        // Descending swaps the comparison instead of reversing afterwards, so stable_sort keeps
        // equal records in their original order both ways.
        return descending ? greater : less;
    });
    return true;
}

// Works on a copy of the record. Fields in listFields survive only when named in asked, and fields
// outside listFields are never touched.
QJsonObject withAskedLists(QJsonObject record, const QStringList &listFields, const QJsonArray &asked)
{
    for (const QString &field : listFields) {
        if (!asked.contains(field))
            record.remove(field);
    }
    return record;
}

}  // namespace samplefarm
