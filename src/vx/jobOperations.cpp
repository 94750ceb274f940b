/*
 * Submits and queries jobs and hosts through the native core. Submission flattens the arguments
 * into Job copies, rewrites each with the time-limit and waitfor conversions, and sends them with
 * a client token, turning the core's failures into NoAnswerError or SubmitError. The query calls
 * turn their options into a fields list, a filter map and an options map, move the deprecated
 * mapping-first form into filters, and wrap the core's answer as Job or Host records.
 */
#include "vx/jobOperations.h"

#include "vx/constants.h"
#include "vx/coreCalls.h"
#include "vx/errors.h"
#include "vx/literal.h"
#include "vx/nativeCore.h"
#include "vx/warnings.h"

#include <QDateTime>
#include <QUuid>
#include <cmath>

namespace vx {

namespace {

using detail::isList;
using detail::isMapping;

const QString kCallbacks = QStringLiteral("callbacks");

// Each top-level argument is one mapping or a QVariantList of mappings, one level deep only;
// anything else throws InvalidArgument. Every job passes through the Job constructor, so defaults
// are filled and nested lists typed.
QVariantList flattenJobs(const QVariantList &arguments)
{
    const QString rejected = QStringLiteral("Invalid type: arguments need to be of type Job or dict");
    QVariantList jobs;
    for (const QVariant &argument : arguments) {
        if (isMapping(argument)) {
            jobs << QVariant(static_cast<const QVariantMap &>(Job(argument.toMap())));
        } else if (argument.userType() == QMetaType::QVariantList) {
            for (const QVariant &element : argument.toList()) {
                if (!isMapping(element))
                    throw InvalidArgument(rejected);
                jobs << QVariant(static_cast<const QVariantMap &>(Job(element.toMap())));
            }
        } else {
            throw InvalidArgument(rejected);
        }
    }
    return jobs;
}

void appendCallback(QVariantMap &job, const QString &triggers, const QString &code)
{
    // An absent callbacks field reads as an empty list, so the first callback starts a new list;
    // existing callbacks stay before it.
    QVariantList callbacks = job.value(kCallbacks).toList();
    callbacks << QVariantMap{{QStringLiteral("triggers"), triggers},
                             {QStringLiteral("language"), QStringLiteral("vexa")},
                             {QStringLiteral("code"), code}};
    job.insert(kCallbacks, callbacks);
}

bool has(const QVariantMap &job, const QString &field)
{
    // Absent and null fields both count as missing.
    return !job.value(field).isNull();
}

// The submission-time rewrites of one job: time limits become a time-out plus a callback that fails
// the subjob or work item; the deprecated waitfor becomes a dependency entry.
QVariantMap prepareForSubmission(QVariantMap job)
{
    // The timelimit field stays; timeout is overwritten with its value, so a job given both ends
    // up with the limit as its time-out.
    if (has(job, QStringLiteral("timelimit"))) {
        job.insert(QStringLiteral("timeout"), job.value(QStringLiteral("timelimit")));
        appendCallback(job, QStringLiteral("timeout-subjob-self-*"), QStringLiteral("fail-subjob-self"));
    }
    // The same for work items: agenda_timelimit 30 gives agenda_timeout 30 and a callback on
    // timeout-work-self-* running fail-work-self.
    if (has(job, QStringLiteral("agenda_timelimit"))) {
        job.insert(QStringLiteral("agenda_timeout"), job.value(QStringLiteral("agenda_timelimit")));
        appendCallback(job, QStringLiteral("timeout-work-self-*"), QStringLiteral("fail-work-self"));
    }
    const QVariant waitfor = job.value(QStringLiteral("waitfor"));
    // A waitfor whose text is empty is ignored without a warning.
    if (!waitfor.isNull() && !pythonText(waitfor).isEmpty()) {
        warnings::warn(warnings::Category::Deprecation,
                       QStringLiteral("The 'waitfor' parameter is deprecated. Adding value to preferred "
                                      "'dependency' parameter."));
        const QString link = QStringLiteral("link-done-job-") + pythonText(waitfor);
        const QVariant dependency = job.value(QStringLiteral("dependency"));
        const QString current = dependency.isNull() ? QString() : pythonText(dependency);
        // An existing dependency D gets the link after a comma, "D,link-done-job-W"; with none the
        // link alone is stored.
        job.insert(QStringLiteral("dependency"), current.isEmpty() ? link : current + QLatin1Char(',') + link);
    }
    // The job came by value, so the caller's copy, later kept in NoAnswerError, is unchanged.
    return job;
}

QVariantMap compoundFilter(const QString &field, const QString &sign, const QString &value)
{
    // The filter shape sent for a comparison: one named field, a sign, and a one-element fields
    // list holding the value as text.
    return {{QStringLiteral("name"), field},
            {QStringLiteral("sign"), sign},
            {QStringLiteral("fields"), QVariantList{QVariantMap{{QStringLiteral("value"), value}}}}};
}

void appendIfMissing(QVariantList &fields, bool wanted, const QString &field)
{
    // Fields already requested are not added twice.
    if (wanted && !fields.contains(field))
        fields << field;
}

QVariant idFilterValue(const QVariant &value)
{
    // A value isList accepts is sent as a QVariantList; any other value is sent unchanged as a
    // single id, status, name or state.
    return isList(value) ? QVariant(value.toList()) : value;
}

}  // namespace

QList<Job> submit(const QVariantList &jobs, bool deferTableCreation, const QString &clientToken)
{
    const QVariantList flattened = flattenJobs(jobs);
    QVariantList prepared;
    for (const QVariant &job : flattened)
        prepared << prepareForSubmission(job.toMap());
    // The same token goes into the core call and into NoAnswerError, so a retry can match the
    // first attempt.
    const QString token =
        clientToken.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : clientToken;

    QVariant result;
    try {
        result = detail::callCore(QStringLiteral("submit"), {prepared, deferTableCreation, token});
    } catch (const native::CoreNoAnswer &error) {
        // The error carries the flattened jobs, not the prepared ones, so resubmitting them
        // applies the rewrites once rather than twice.
        throw NoAnswerError(QString::fromUtf8(error.what()), token, flattened);
    } catch (const native::CoreError &error) {
        throw SubmitError(QString::fromUtf8(error.what()));
    }
    // An answer that is not a list is a refusal; its reason comes from a second core call, error.
    if (result.userType() != QMetaType::QVariantList)
        throw SubmitError(detail::callCore(QStringLiteral("error")).toString());
    return wrapRecords<Job>(result);
}

QList<Job> submit(const QVariantMap &job, bool deferTableCreation, const QString &clientToken)
{
    // A single mapping is submitted as a one-job list.
    return submit(QVariantList{job}, deferTableCreation, clientToken);
}

QList<Job> submit(const QList<Job> &jobs, bool deferTableCreation, const QString &clientToken)
{
    QVariantList list;
    // Each Job is passed as its underlying mapping, and flattenJobs rebuilds it again.
    for (const Job &job : jobs)
        list << QVariant(static_cast<const QVariantMap &>(job));
    return submit(list, deferTableCreation, clientToken);
}

std::optional<qint64> unixSeconds(const QVariant &bound)
{
    // Null and invalid values mean no bound; integer types pass unchanged; floating values are
    // truncated toward zero (1.9 gives 1, -0.5 gives 0); other types throw.
    switch (bound.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return std::nullopt;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return bound.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return static_cast<qint64>(std::trunc(bound.toDouble()));
    case QMetaType::QDateTime:
        // A value in UTC, with an offset or in a named zone is an exact moment; a zone-less one
        // (Qt::LocalTime) is read as this machine's local time, which toSecsSinceEpoch also does.
        return bound.toDateTime().toSecsSinceEpoch();
    case QMetaType::QDate:
        // A bare date means the start of that day in local time.
        return QDateTime(bound.toDate(), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    default:
        throw ArgumentTypeError(QStringLiteral("jobinfo(): a time bound must be Unix seconds, a date or a "
                                               "date with time, not %1")
                                    .arg(QString::fromLatin1(bound.typeName())));
    }
}

QList<Job> jobinfo(const JobQuery &query)
{
    QVariant fieldsArgument = query.fields;
    QVariantMap filters = query.filters;
    // The deprecated form: a mapping in fields while filters is empty is taken as the filters,
    // with no fields.
    if (isMapping(fieldsArgument) && filters.isEmpty()) {
        warnings::warn(warnings::Category::Deprecation,
                       QStringLiteral("Specifying jobinfo 'fields' first is deprecated since reordering ordered "
                                      "parameters is inconsistant. Please use fields=[...], filters={...}, "
                                      "agenda=True, subjobs=True, or callbacks=True."));
        filters = fieldsArgument.toMap();
        fieldsArgument = QVariantList();
    }

    if (!query.id.isNull())
        filters.insert(QStringLiteral("id"), idFilterValue(query.id));
    if (!query.status.isNull())
        filters.insert(QStringLiteral("status"), idFilterValue(query.status));
    if (!query.minid.isNull())
        filters.insert(QStringLiteral("minid"), compoundFilter(QStringLiteral("id"), QStringLiteral(">="),
                                                               pythonText(query.minid)));
    if (!query.maxid.isNull())
        filters.insert(QStringLiteral("maxid"), compoundFilter(QStringLiteral("id"), QStringLiteral("<="),
                                                               pythonText(query.maxid)));

    // A mapping in fields that was not moved, because filters were also given, is dropped, leaving
    // no fields.
    QVariantList fields = isMapping(fieldsArgument) ? QVariantList() : fieldsArgument.toList();
    appendIfMissing(fields, query.agenda, QStringLiteral("agenda"));
    appendIfMissing(fields, query.subjobs, QStringLiteral("subjobs"));
    appendIfMissing(fields, query.callbacks, QStringLiteral("callbacks"));

    QVariantMap options;
    if (!query.limit.isNull())
        options.insert(QStringLiteral("limit"), query.limit);
    if (!query.orderby.isNull())
        options.insert(QStringLiteral("orderby"), query.orderby);

    struct TimeBound {
        const QVariant &value;
        const char *filter;
        const char *field;
        const char *sign;
    };
    // Each bound names its filter key, the record field and the comparison; the references point
    // into query, which outlives the loop.
    const TimeBound bounds[] = {
        {query.updatedAfter, "updatedAfterFilter", "lastupdate", ">"},
        {query.updatedBefore, "updatedBeforeFilter", "lastupdate", "<"},
        {query.submittedAfter, "submittedAfterFilter", "timesubmit", ">"},
        {query.submittedBefore, "submittedBeforeFilter", "timesubmit", "<"},
    };
    for (const TimeBound &bound : bounds) {
        const std::optional<qint64> seconds = unixSeconds(bound.value);
        // Null, zero and negative bounds add no filter.
        if (!seconds || *seconds <= 0)
            continue;
        // The value sent is the Unix seconds minus VX_TIME_EPOCH_OFFSET(), as text: submittedAfter
        // 1000 becomes submittedAfterFilter with timesubmit > (1000 - offset).
        filters.insert(QString::fromLatin1(bound.filter),
                       compoundFilter(QString::fromLatin1(bound.field), QString::fromLatin1(bound.sign),
                                      QString::number(*seconds - VX_TIME_EPOCH_OFFSET())));
    }

    // Fields, filters and options go to the core in this order.
    return wrapRecords<Job>(detail::callCore(QStringLiteral("jobinfo"), {fields, filters, options}));
}

QList<Host> hostinfo(const HostQuery &query)
{
    QVariant fieldsArgument = query.fields;
    QVariantMap filters = query.filters;
    if (isMapping(fieldsArgument) && filters.isEmpty()) {
        warnings::warn(warnings::Category::Deprecation,
                       QStringLiteral("Specifying hostinfo 'fields' first is deprecated since reordering "
                                      "ordered parameters is inconsistent. Please use fields=[...], "
                                      "filters={...}, or shortcuts"));
        filters = fieldsArgument.toMap();
        fieldsArgument = QVariantList();
    } else if (!isList(fieldsArgument)) {
        throw InvalidArgument(QStringLiteral(
            "hostinfo(): Invalid type specified for first arg, \"fields\". Must be of type list"));
    }

    if (!query.name.isNull())
        filters.insert(QStringLiteral("name"), idFilterValue(query.name));
    if (!query.state.isNull())
        filters.insert(QStringLiteral("state"), idFilterValue(query.state));

    QVariantList fields = fieldsArgument.toList();
    // Only subjobs has a shortcut here.
    appendIfMissing(fields, query.subjobs, QStringLiteral("subjobs"));

    return wrapRecords<Host>(detail::callCore(QStringLiteral("hostinfo"), {fields, filters}));
}

QList<Job> joborder(const QVariantMap &filters, const QVariant &name)
{
    QVariantMap copy = filters;
    // The name goes into a copy, replacing any name already in filters.
    if (!name.isNull())
        copy.insert(QStringLiteral("name"), name);
    return wrapRecords<Job>(detail::callCore(QStringLiteral("joborder"), {copy}));
}

QList<Host> hostorder(const QVariant &id)
{
    QVariantMap filters;
    // Without an id the core gets an empty filter map.
    if (!id.isNull())
        filters.insert(QStringLiteral("id"), id);
    return wrapRecords<Host>(detail::callCore(QStringLiteral("hostorder"), {filters}));
}

QList<Host> bannedworkers()
{
    // No arguments; the core's answer is wrapped as Host records.
    return wrapRecords<Host>(detail::callCore(QStringLiteral("bannedworkers")));
}

}  // namespace vx
