/*
 * Checks a job record, and when asked its agenda items and subjobs, against static tables of field
 * rules, each naming a required field, the kind of its value and a lower bound. FieldRule::passes
 * works out the bound and hands the value to one of the JobValidator kind tests, or to a custom
 * check such as the tally test. validate runs the job rules first, then each agenda record, then
 * each subjob record, and stops at the first field that fails. A field missing from a record
 * throws KeyError instead of failing. validatejob fetches the job through jobinfo before
 * validating it.
 */
#include "vx/jobValidator.h"

#include "vx/constants.h"
#include "vx/coreCalls.h"
#include "vx/errors.h"
#include "vx/jobOperations.h"

#include <cstdio>
#include <limits>

namespace vx {

namespace {

using Kind = FieldRule::Kind;

// Wraps a fixed bound in a closure so that fixed bounds and the epoch bound share the type of
// FieldRule::minimum; least(-1) lets -1 pass, where an empty minimum means 0.
std::function<qint64()> least(qint64 value)
{
    return [value] { return value; };
}

// Record time stamps are Unix seconds no earlier than the farm epoch; the epoch is the core's
// constant, read when a rule is checked.
std::function<qint64()> farmEpoch()
{
    return [] { return VX_TIME_EPOCH_OFFSET(); };
}

// A rule without a custom check, so passes falls through to the kind test.
FieldRule rule(const char *field, Kind kind, std::function<qint64()> minimum = {})
{
    return FieldRule{QString::fromLatin1(field), kind, std::move(minimum), {}};
}

// The Mapping kind is recorded, but because check is set, passes calls only
// JobTallyValidator::validate and never the mapping test or a minimum.
FieldRule tallyRule(const char *field)
{
    return FieldRule{QString::fromLatin1(field), Kind::Mapping, {}, &JobTallyValidator::validate};
}

bool isInteger(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Flushes after each line so the message shows at once even when standard output is buffered.
void say(bool verbose, const QString &text)
{
    if (!verbose)
        return;
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The first rule the record fails, or an empty name when it passes them all.
QString firstFailingField(const QVariantMap &record, const QList<FieldRule> &rules)
{
    // Rules run in table order, so the name reported is the earliest failing one: a job with a bad
    // "cpus" and a bad "pid" reports "cpus".
    for (const FieldRule &fieldRule : rules) {
        const auto value = record.constFind(fieldRule.field);
        // An absent field throws rather than returning its name, so callers see a missing field as
        // an exception and a wrong value as a failed result.
        if (value == record.constEnd())
            throw KeyError(fieldRule.field);
        if (!fieldRule.passes(*value))
            return fieldRule.field;
    }
    return QString();
}

}  // namespace

const QStringList JobTallyValidator::fields{
    QStringLiteral("badlogin"), QStringLiteral("blocked"), QStringLiteral("complete"), QStringLiteral("failed"),
    QStringLiteral("killed"),   QStringLiteral("pending"), QStringLiteral("running"),  QStringLiteral("suspended"),
    QStringLiteral("unknown"),  QStringLiteral("waiting")};

// Keys beyond the listed states are ignored; each listed state must be present and an integer of 0
// or more, so a tally with "running": -1 fails.
bool JobTallyValidator::validate(const QVariant &tally)
{
    if (!detail::isMapping(tally))
        return false;
    const QVariantMap states = tally.toMap();
    for (const QString &state : fields) {
        const auto count = states.constFind(state);
        if (count == states.constEnd() || !JobValidator::validate_int(*count, 0))
            return false;
    }
    return true;
}

bool FieldRule::passes(const QVariant &value) const
{
    // A custom check replaces both the kind test and the minimum.
    if (check)
        return check(value);
    // The bound is evaluated on every call, so farmEpoch rules read the core's epoch each time a
    // time stamp is checked.
    const qint64 atLeast = minimum ? minimum() : 0;
    switch (kind) {
    case Kind::Integer:
        return JobValidator::validate_int(value, atLeast);
    case Kind::Text:
        return JobValidator::validate_str(value, atLeast);
    case Kind::Mapping:
        return JobValidator::validate_dict(value, atLeast);
    case Kind::List:
        return JobValidator::validate_list(value, atLeast);
    case Kind::Any:
        return true;
    }
    // Only a Kind value outside the enum reaches this line.
    return false;
}

bool JobValidator::validate_int(const QVariant &value, qint64 minimum)
{
    if (!isInteger(value))
        return false;
    // Unsigned values are compared as unsigned: the largest quint64 read through toLongLong would
    // turn negative and fail a bound of 1, while here it passes. Any unsigned value passes a bound
    // of 0 or less.
    if (value.userType() == QMetaType::ULongLong || value.userType() == QMetaType::ULong)
        return minimum <= 0 || value.toULongLong() >= static_cast<quint64>(minimum);
    return value.toLongLong() >= minimum;
}

bool JobValidator::validate_str(const QVariant &value, qint64 minimum)
{
    // Only a QString passes; its length is counted in UTF-16 code units.
    return value.userType() == QMetaType::QString && value.toString().size() >= minimum;
}

bool JobValidator::validate_list(const QVariant &value, qint64 minimum)
{
    return detail::isList(value) && value.toList().size() >= minimum;
}

bool JobValidator::validate_dict(const QVariant &value, qint64 minimum)
{
    // A QVariantHash is accepted as well as a QVariantMap, its size being the number of keys.
    if (value.userType() == QMetaType::QVariantHash)
        return value.toHash().size() >= minimum;
    return value.userType() == QMetaType::QVariantMap && value.toMap().size() >= minimum;
}

const QList<FieldRule> &JobValidator::job_fields()
{
    // Built once, on first call; the epoch closures inside it still read the constant lazily.
    // "package" needs a mapping with at least one key, "lastupdate" and the other time fields need
    // a value no earlier than the farm epoch.
    static const QList<FieldRule> rules{
        rule("account", Kind::Text),
        rule("agenda_postflights", Kind::Text),
        rule("agenda_preflights", Kind::Text),
        rule("agenda_timeout", Kind::Integer, least(-1)),
        rule("agendastatus", Kind::Text, least(1)),
        rule("auto_migrate_count", Kind::Integer),
        rule("cluster", Kind::Text),
        rule("cpus", Kind::Integer, least(1)),
        tallyRule("cpustally"),
        rule("cwd", Kind::Text),
        rule("data", Kind::Text, least(1)),
        rule("dependency", Kind::Text),
        rule("domain", Kind::Text),
        rule("drivemap", Kind::Mapping),
        rule("flags", Kind::Integer),
        rule("flagsstring", Kind::Text),
        rule("globalorder", Kind::Integer),
        rule("groups", Kind::Text),
        rule("hostorder", Kind::Text),
        rule("hosts", Kind::Text),
        rule("id", Kind::Integer),
        rule("kind", Kind::Text),
        rule("label", Kind::Text, least(1)),
        rule("lastupdate", Kind::Integer, farmEpoch()),
        rule("localorder", Kind::Integer),
        rule("mailaddress", Kind::Text),
        rule("max_cpus", Kind::Integer, least(-1)),
        rule("name", Kind::Text),
        rule("notes", Kind::Text),
        rule("omitgroups", Kind::Text),
        rule("omithosts", Kind::Text),
        rule("p_agenda_cpus", Kind::Integer, least(-1)),
        rule("p_agenda_priority", Kind::Integer, least(-1)),
        rule("package", Kind::Mapping, least(1)),
        rule("path", Kind::Text),
        rule("pathmap", Kind::Mapping),
        rule("pgrp", Kind::Integer),
        rule("pid", Kind::Integer, least(1)),
        rule("postflights", Kind::Text),
        rule("preflights", Kind::Text),
        rule("priority", Kind::Integer, least(1)),
        rule("prod_client", Kind::Text),
        rule("prod_custom1", Kind::Text),
        rule("prod_custom2", Kind::Text),
        rule("prod_custom3", Kind::Text),
        rule("prod_custom4", Kind::Text),
        rule("prod_custom5", Kind::Text),
        rule("prod_dept", Kind::Text),
        rule("prod_seq", Kind::Text),
        rule("prod_shot", Kind::Text),
        rule("prod_show", Kind::Text),
        rule("prototype", Kind::Text, least(1)),
        rule("queue", Kind::Text),
        rule("reason", Kind::Text),
        rule("requirements", Kind::Text),
        rule("reservations", Kind::Text, least(1)),
        rule("restrictions", Kind::Text),
        rule("retrysubjob", Kind::Integer, least(-1)),
        rule("retrywork", Kind::Integer, least(-1)),
        rule("retrywork_delay", Kind::Integer),
        rule("serverid", Kind::Integer),
        rule("sourcehost", Kind::Text, least(1)),
        rule("status", Kind::Text, least(1)),
        rule("subjobstatus", Kind::Text, least(1)),
        rule("timecomplete", Kind::Integer, farmEpoch()),
        rule("timeout", Kind::Integer, least(-1)),
        rule("timestart", Kind::Integer, farmEpoch()),
        rule("timesubmit", Kind::Integer, farmEpoch()),
        rule("todo", Kind::Integer),
        tallyRule("todotally"),
        rule("user", Kind::Text, least(1)),
    };
    return rules;
}

const QList<FieldRule> &JobValidator::agenda_fields()
{
    // "package" and "resultpackage" are Kind::Any: they only have to be present.
    static const QList<FieldRule> rules{
        rule("count", Kind::Integer),
        rule("data", Kind::Text),
        rule("host", Kind::Text),
        rule("id", Kind::Integer),
        rule("lastupdate", Kind::Integer, farmEpoch()),
        rule("name", Kind::Text, least(1)),
        rule("package", Kind::Any),
        rule("pid", Kind::Integer),
        rule("result", Kind::Text),
        rule("resultpackage", Kind::Any),
        rule("retry", Kind::Integer, least(-1)),
        rule("retrydelay", Kind::Integer),
        rule("status", Kind::Text, least(1)),
        rule("subid", Kind::Integer, least(-1)),
        rule("timecomplete", Kind::Integer, farmEpoch()),
        rule("timecumulative", Kind::Integer),
        rule("timestart", Kind::Integer, farmEpoch()),
    };
    return rules;
}

const QList<FieldRule> &JobValidator::subjob_fields()
{
    static const QList<FieldRule> rules{
        rule("allocations", Kind::Text),
        rule("count", Kind::Integer),
        rule("data", Kind::Text),
        rule("host", Kind::Text),
        rule("id", Kind::Integer),
        rule("lastupdate", Kind::Integer, farmEpoch()),
        rule("package", Kind::Any),
        rule("pid", Kind::Integer),
        rule("result", Kind::Text),
        rule("resultpackage", Kind::Any),
        rule("retry", Kind::Integer, least(-1)),
        rule("slots", Kind::Integer),
        rule("status", Kind::Text),
        rule("timecomplete", Kind::Integer, farmEpoch()),
        rule("timecumulative", Kind::Integer),
        rule("timestart", Kind::Integer, farmEpoch()),
    };
    return rules;
}

bool JobValidator::validate(const QVariantMap &job, bool agenda, bool subjobs, bool verbose)
{
    const QString kAgenda = QStringLiteral("agenda");
    const QString kSubjobs = QStringLiteral("subjobs");
    const QVariant todo = job.value(QStringLiteral("todo"));
    const bool hasWork = !todo.isNull() && !(isInteger(todo) && todo.toLongLong() == 0);
    if (agenda && hasWork && !detail::isList(job.value(kAgenda))) {
        say(verbose, QStringLiteral("no agenda item found in agenda-based job"));
        return false;
    }
    // Unlike the agenda, a subjob list is required whenever subjobs are checked.
    if (subjobs && !detail::isList(job.value(kSubjobs))) {
        say(verbose, QStringLiteral("no instances found"));
        return false;
    }
    QString failed = firstFailingField(job, job_fields());
    // Stops at the first failing record. A missing agenda gives an empty list, so no records are
    // checked; a record that is not a mapping becomes an empty map and throws KeyError on the
    // first rule.
    const auto checkEach = [&failed](const QVariant &records, const QList<FieldRule> &rules) {
        for (const QVariant &record : records.toList()) {
            if (!failed.isEmpty())
                return;
            failed = firstFailingField(record.toMap(), rules);
        }
    };
    if (failed.isEmpty() && agenda)
        checkEach(job.value(kAgenda), agenda_fields());
    // Subjobs are checked only after the job and all its agenda records have passed.
    if (failed.isEmpty() && subjobs)
        checkEach(job.value(kSubjobs), subjob_fields());
    if (failed.isEmpty())
        return true;
    // Only the field name is reported, not which record held it.
    say(verbose, QStringLiteral("%1 is invalid").arg(failed));
    return false;
}

bool validatejob(const QVariant &jobid, bool agenda, bool subjobs, bool verbose)
{
    JobQuery query;
    query.id = jobid;
    query.agenda = agenda;
    query.subjobs = subjobs;
    const QList<Job> jobs = jobinfo(query);
    // An empty answer becomes InvalidArgument; otherwise only the first job returned is validated.
    if (jobs.isEmpty())
        throw InvalidArgument(QStringLiteral("Job id %1 not found in Vexa").arg(jobid.toString()));
    return JobValidator::validate(jobs.first(), agenda, subjobs, verbose);
}

}  // namespace vx
