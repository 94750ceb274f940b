// The job validator without a farm: one table of well-formed and broken job records (each rule's
// kind and minimum, work items and subjobs on request, the first failing field reported), one of
// tallies, and the kind tests themselves.
#include "vx/constants.h"
#include "vx/errors.h"
#include "vx/jobValidator.h"

#include <gtest/gtest.h>

namespace {

// Every timestamp in the fixtures is based on this value. The cases accept a time equal to it and
// reject one unit before it.
const qint64 kEpoch = vx::kFarmEpochFallback;

// Every state the tally validator needs gets the same count. Each helper below starts from this,
// so a state added to fields is covered here automatically.
QVariantMap tally(int each = 0)
{
    QVariantMap counts;
    for (const QString &state : vx::JobTallyValidator::fields)
        counts.insert(state, each);
    return counts;
}

// A job as a supervisor returns it, passing every rule.
QVariantMap wellFormedJob()
{
    QVariantMap job;
    // The job is built from the rule table itself, so a new rule gets a value of its kind without
    // any edit here. An integer gets 1, which meets the minimum of 1 that pid, priority and cpus
    // need. Text gets "x", which meets the non-empty rule for label, status and user. A mapping
    // gets one entry, which the package rule needs. Any other kind gets an invalid QVariant.
    for (const vx::FieldRule &rule : vx::JobValidator::job_fields()) {
        switch (rule.kind) {
        case vx::FieldRule::Kind::Integer: job.insert(rule.field, 1); break;
        case vx::FieldRule::Kind::Text: job.insert(rule.field, QStringLiteral("x")); break;
        case vx::FieldRule::Kind::Mapping: job.insert(rule.field, QVariantMap{{QStringLiteral("k"), 1}}); break;
        default: job.insert(rule.field, QVariant()); break;
        }
    }
    // The generic values are overwritten for tallies and stamps. Tallies need every state, and
    // stamps must not be before kEpoch, so they are set to kEpoch + 100.
    job.insert(QStringLiteral("todotally"), tally());
    job.insert(QStringLiteral("cpustally"), tally(2));
    for (const char *stamp : {"lastupdate", "timestart", "timesubmit", "timecomplete"})
        job.insert(QString::fromLatin1(stamp), kEpoch + 100);
    job.insert(QStringLiteral("todo"), 2);
    return job;
}

QVariantMap wellFormedWork(const QString &name)
{
    // These keys match the 17 agenda fields one for one, so removing any of them gives a KeyError.
    // Only name differs between the two work items. retry -1 is the lowest value the retry rule
    // accepts.
    return {{"count", 0}, {"data", ""}, {"host", "w1"}, {"id", 0}, {"lastupdate", kEpoch}, {"name", name},
            {"package", QVariant()}, {"pid", 7}, {"result", ""}, {"resultpackage", QVariant()}, {"retry", -1},
            {"retrydelay", 0}, {"status", "complete"}, {"subid", 0}, {"timecomplete", kEpoch},
            {"timecumulative", 0}, {"timestart", kEpoch}};
}

QVariantMap wellFormedSubjob()
{
    // These keys match the 16 subjob fields. The subjob is checked only when validate is asked for
    // subjobs.
    return {{"allocations", ""}, {"count", 1}, {"data", ""}, {"host", "w1"}, {"id", 0}, {"lastupdate", kEpoch},
            {"package", QVariant()}, {"pid", 7}, {"result", ""}, {"resultpackage", QVariant()}, {"retry", 0},
            {"slots", 1}, {"status", "running"}, {"timecomplete", kEpoch}, {"timecumulative", 0},
            {"timestart", kEpoch}};
}

// Where a change goes: the job, its second work item or its first subjob.
enum class Target { Job, SecondWork, Subjob };

// A Change is one edit, applied in list order, so a later change to the same field wins.
struct Change {
    Target target;
    const char *field;
    QVariant value;  // an invalid QVariant (Absent) removes the field
};

// A default-constructed QVariant is invalid, and that is how buildJob and tallyWith tell a removal
// from a new value.
const QVariant Absent;

// agenda and subjobs are passed as validate's second and third arguments. They decide whether the
// work items and the subjob are looked at at all.
struct ValidationCase {
    const char *label;
    QList<Change> changes;
    bool agenda;
    bool subjobs;
    bool valid;
    const char *printed;  // what verbose validation prints ("" for nothing)
};

// This lets gtest print a failing case by its label instead of as raw bytes.
std::ostream &operator<<(std::ostream &out, const ValidationCase &c)
{
    return out << c.label;
}

// Changes are applied in order to the job, to the second of two work items, or to the single
// subjob. After that, the lists are attached to the job.
QVariantMap buildJob(const QList<Change> &changes)
{
    QVariantMap job = wellFormedJob();
    QVariantList agenda{wellFormedWork(QStringLiteral("1")), wellFormedWork(QStringLiteral("2"))};
    QVariantList subjobs{wellFormedSubjob()};
    for (const Change &change : changes) {
        const QString field = QString::fromLatin1(change.field);
        // The record is a value copy, because QVariantMap is a value type and toMap returns a new
        // map. The edit is therefore written back below; otherwise it would be lost.
        QVariantMap record = change.target == Target::Job          ? job
                             : change.target == Target::SecondWork ? agenda.at(1).toMap()
                                                                   : subjobs.at(0).toMap();
        if (change.value.isValid())
            record.insert(field, change.value);
        else
            record.remove(field);
        if (change.target == Target::Job)
            job = record;
        else if (change.target == Target::SecondWork)
            agenda[1] = record;
        else
            subjobs[0] = record;
    }
    // "agenda-absent" and "subjobs-absent" are markers. Set on the job, they keep the built list
    // off, and they are removed before the job is returned so the validator never sees them. A
    // Change can still put its own "agenda" value in, as agendaThatIsNotAList does.
    if (!job.contains(QStringLiteral("agenda-absent")))
        job.insert(QStringLiteral("agenda"), agenda);
    job.remove(QStringLiteral("agenda-absent"));
    if (!job.contains(QStringLiteral("subjobs-absent")))
        job.insert(QStringLiteral("subjobs"), subjobs);
    job.remove(QStringLiteral("subjobs-absent"));
    return job;
}

class JobValidation : public ::testing::TestWithParam<ValidationCase> {
};

TEST_P(JobValidation, ChecksEachRuleAndStopsAtTheFirstFailure)
{
    // The same job is validated twice, quietly and then verbosely with standard output captured.
    // Both results must match the case, and the verbose run must print exactly the case's message
    // and a newline, or nothing at all.
    const ValidationCase &c = GetParam();
    const QVariantMap job = buildJob(c.changes);
    EXPECT_EQ(vx::JobValidator::validate(job, c.agenda, c.subjobs), c.valid);
    // Capture must start before the verbose call and end right after it, so that only that call's
    // output is compared.
    testing::internal::CaptureStdout();
    const bool verboseResult = vx::JobValidator::validate(job, c.agenda, c.subjobs, true);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(verboseResult, c.valid);
    // An empty printed string means the verbose run must print nothing, not even a newline.
    EXPECT_EQ(printed, c.printed[0] ? std::string(c.printed) + "\n" : std::string());
}

// These short aliases keep each case row compact.
const Target J = Target::Job;
const Target W = Target::SecondWork;
const Target S = Target::Subjob;

INSTANTIATE_TEST_SUITE_P(
    Cases, JobValidation,
    ::testing::Values(
        ValidationCase{"wellFormed", {}, false, false, true, ""},
        ValidationCase{"wellFormedWithWorkAndSubjobs", {}, true, true, true, ""},
        ValidationCase{"pidZero", {{J, "pid", 0}}, false, false, false, "pid is invalid"},
        ValidationCase{"priorityZero", {{J, "priority", 0}}, false, false, false, "priority is invalid"},
        ValidationCase{"cpusZero", {{J, "cpus", 0}}, false, false, false, "cpus is invalid"},
        ValidationCase{"agendaTimeoutMinusOne", {{J, "agenda_timeout", -1}}, false, false, true, ""},
        ValidationCase{"agendaTimeoutMinusTwo", {{J, "agenda_timeout", -2}}, false, false, false,
                       "agenda_timeout is invalid"},
        ValidationCase{"maxCpusMinusTwo", {{J, "max_cpus", -2}}, false, false, false, "max_cpus is invalid"},
        ValidationCase{"idNegative", {{J, "id", -1}}, false, false, false, "id is invalid"},
        ValidationCase{"idBoolean", {{J, "id", true}}, false, false, false, "id is invalid"},
        ValidationCase{"idFloatingPoint", {{J, "id", 5.0}}, false, false, false, "id is invalid"},
        ValidationCase{"idText", {{J, "id", "5"}}, false, false, false, "id is invalid"},
        ValidationCase{"idLongLong", {{J, "id", qlonglong(5'000'000'000)}}, false, false, true, ""},
        ValidationCase{"accountEmptyIsFine", {{J, "account", ""}}, false, false, true, ""},
        ValidationCase{"accountNotText", {{J, "account", 3}}, false, false, false, "account is invalid"},
        ValidationCase{"labelEmpty", {{J, "label", ""}}, false, false, false, "label is invalid"},
        ValidationCase{"statusEmpty", {{J, "status", ""}}, false, false, false, "status is invalid"},
        ValidationCase{"userEmpty", {{J, "user", ""}}, false, false, false, "user is invalid"},
        ValidationCase{"packageEmpty", {{J, "package", QVariantMap()}}, false, false, false, "package is invalid"},
        ValidationCase{"packageNotMapping", {{J, "package", QVariantList{1}}}, false, false, false,
                       "package is invalid"},
        ValidationCase{"drivemapEmptyIsFine", {{J, "drivemap", QVariantMap()}}, false, false, true, ""},
        ValidationCase{"drivemapHashIsAMapping", {{J, "drivemap", QVariantHash()}}, false, false, true, ""},
        ValidationCase{"lastupdateAtTheEpoch", {{J, "lastupdate", kEpoch}}, false, false, true, ""},
        ValidationCase{"lastupdateBeforeTheEpoch", {{J, "lastupdate", kEpoch - 1}}, false, false, false,
                       "lastupdate is invalid"},
        ValidationCase{"timestartZero", {{J, "timestart", 0}}, false, false, false, "timestart is invalid"},
        ValidationCase{"todotallyMissingAState", {{J, "todotally", QVariantMap{{"complete", 1}}}}, false, false,
                       false, "todotally is invalid"},
        ValidationCase{"cpustallyNegative", {{J, "cpustally", [] { auto t = tally(); t["killed"] = -1; return t; }()}},
                       false, false, false, "cpustally is invalid"},
        ValidationCase{"firstFailingFieldInTableOrder", {{J, "user", ""}, {J, "cpus", 0}, {J, "account", 1}},
                       false, false, false, "account is invalid"},
        ValidationCase{"agendaBasedJobWithoutAgenda", {{J, "agenda-absent", 1}, {J, "todo", 5}}, true, false, false,
                       "no agenda item found in agenda-based job"},
        ValidationCase{"agendaNotAskedNotLooked", {{J, "agenda-absent", 1}, {J, "todo", 5}}, false, false, true, ""},
        ValidationCase{"agendaThatIsNotAList", {{J, "agenda-absent", 1}, {J, "agenda", "1-5"}}, true, false, false,
                       "no agenda item found in agenda-based job"},
        ValidationCase{"noWorkNoAgendaNeeded", {{J, "agenda-absent", 1}, {J, "todo", 0}}, true, false, true, ""},
        ValidationCase{"subjobsAskedButAbsent", {{J, "subjobs-absent", 1}}, false, true, false, "no instances found"},
        ValidationCase{"agendaCheckedBeforeSubjobs", {{J, "agenda-absent", 1}, {J, "subjobs-absent", 1}}, true, true,
                       false, "no agenda item found in agenda-based job"},
        ValidationCase{"workSubidMinusOne", {{W, "subid", -1}}, true, false, true, ""},
        ValidationCase{"workSubidMinusTwo", {{W, "subid", -2}}, true, false, false, "subid is invalid"},
        ValidationCase{"workSubidNotLookedWithoutAgenda", {{W, "subid", -2}}, false, false, true, ""},
        ValidationCase{"workStatusEmpty", {{W, "status", ""}}, true, false, false, "status is invalid"},
        ValidationCase{"workNameEmpty", {{W, "name", ""}}, true, false, false, "name is invalid"},
        ValidationCase{"workRetryMinusTwo", {{W, "retry", -2}}, true, false, false, "retry is invalid"},
        ValidationCase{"workPackageAnything", {{W, "package", 42}, {W, "resultpackage", "x"}}, true, false, true, ""},
        ValidationCase{"workBeforeTheEpoch", {{W, "timestart", 0}}, true, false, false, "timestart is invalid"},
        ValidationCase{"jobCheckedBeforeWork", {{W, "subid", -2}, {J, "pid", 0}}, true, false, false,
                       "pid is invalid"},
        ValidationCase{"subjobStatusEmptyIsFine", {{S, "status", ""}}, false, true, true, ""},
        ValidationCase{"subjobRetryMinusTwo", {{S, "retry", -2}}, false, true, false, "retry is invalid"},
        ValidationCase{"subjobAllocationsNotText", {{S, "allocations", 0}}, false, true, false,
                       "allocations is invalid"},
        ValidationCase{"subjobSlotsNotLookedWithoutSubjobs", {{S, "slots", "x"}}, true, false, true, ""},
        ValidationCase{"workCheckedBeforeSubjobs", {{S, "slots", "x"}, {W, "count", "x"}}, true, true, false,
                       "count is invalid"}),
    [](const auto &info) { return std::string(info.param.label); });

struct MissingCase {
    // The case says which record loses which field, and whether that record is checked at all.
    const char *label;
    Target target;
    const char *field;
    bool agenda;
    bool subjobs;
};

std::ostream &operator<<(std::ostream &out, const MissingCase &c)
{
    return out << c.label;
}

class MissingField : public ::testing::TestWithParam<MissingCase> {
};

// A record without a field its rules name is an error for the caller, not a false result.
TEST_P(MissingField, IsAKeyErrorNamingTheField)
{
    const MissingCase &c = GetParam();
    // Exactly one field is removed through Absent. A missing field must raise vx::KeyError naming
    // the field instead of returning false.
    const QVariantMap job = buildJob({{c.target, c.field, Absent}});
    try {
        vx::JobValidator::validate(job, c.agenda, c.subjobs);
        // This is reached only if validate returns normally. An exception of any other type
        // escapes and also fails the test.
        ADD_FAILURE() << "no error";
    } catch (const vx::KeyError &error) {
        EXPECT_EQ(error.message(), QString::fromLatin1(c.field));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingField,
                         ::testing::Values(MissingCase{"jobUser", J, "user", false, false},
                                           MissingCase{"jobAccount", J, "account", false, false},
                                           MissingCase{"workTimecumulative", W, "timecumulative", true, false},
                                           MissingCase{"workPackage", W, "package", true, false},
                                           MissingCase{"subjobSlots", S, "slots", false, true}),
                         [](const auto &info) { return std::string(info.param.label); });

struct TallyCase {
    // tally holds the value given to JobTallyValidator::validate as it is, so the cases can pass
    // things that are not maps.
    const char *label;
    QVariant tally;
    bool valid;
};

std::ostream &operator<<(std::ostream &out, const TallyCase &c)
{
    return out << c.label;
}

class TallyValidation : public ::testing::TestWithParam<TallyCase> {
};

TEST_P(TallyValidation, NeedsEveryStateAsACountOfZeroOrMore)
{
    // The tally validator is called on its own here, outside any job.
    EXPECT_EQ(vx::JobTallyValidator::validate(GetParam().tally), GetParam().valid);
}

QVariantMap tallyWith(const char *state, const QVariant &value)
{
    // The map starts with every state at 3. Then one state is set to the given value, or removed
    // when that value is Absent.
    QVariantMap counts = tally(3);
    if (value.isValid())
        counts.insert(QString::fromLatin1(state), value);
    else
        counts.remove(QString::fromLatin1(state));
    return counts;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TallyValidation,
    ::testing::Values(TallyCase{"allZero", tally(0), true},
                      TallyCase{"allCounted", tally(7), true},
                      TallyCase{"extraStatesAreFine", tallyWith("dying", 1), true},
                      TallyCase{"missingBadlogin", tallyWith("badlogin", Absent), false},
                      TallyCase{"missingWaiting", tallyWith("waiting", Absent), false},
                      TallyCase{"minusOne", tallyWith("running", -1), false},
                      TallyCase{"textCount", tallyWith("failed", "1"), false},
                      TallyCase{"booleanCount", tallyWith("pending", true), false},
                      TallyCase{"hashTally", QVariant(QVariantHash{{"badlogin", 0}, {"blocked", 0}, {"complete", 0},
                                                                   {"failed", 0}, {"killed", 0}, {"pending", 0},
                                                                   {"running", 0}, {"suspended", 0}, {"unknown", 0},
                                                                   {"waiting", 0}}),
                                true},
                      TallyCase{"notAMapping", QVariantList{0, 0}, false},
                      TallyCase{"nothing", QVariant(), false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(JobValidatorKinds, TestKindAndMinimum)
{
    using V = vx::JobValidator;
    // validate_int needs a real integer at or above a minimum, 0 by default. Booleans and numeric
    // text fail. validate_str and validate_dict take an optional minimum: a length for the first,
    // an entry count for the second. validate_list accepts a QStringList as a list, and a map is
    // no list.
    EXPECT_TRUE(V::validate_int(0));
    EXPECT_FALSE(V::validate_int(-1));
    EXPECT_TRUE(V::validate_int(-1, -1));
    EXPECT_FALSE(V::validate_int(4, 5));
    // 1 << 63 as an unsigned value is one past the largest qint64, and it still counts as an
    // integer above 5.
    EXPECT_TRUE(V::validate_int(qulonglong(1) << 63, 5));
    EXPECT_FALSE(V::validate_int(false));
    EXPECT_FALSE(V::validate_int(QStringLiteral("3")));
    EXPECT_TRUE(V::validate_str(QString()));
    EXPECT_FALSE(V::validate_str(QString(), 1));
    EXPECT_TRUE(V::validate_str(QStringLiteral("ab"), 2));
    EXPECT_FALSE(V::validate_str(3));
    EXPECT_TRUE(V::validate_list(QVariantList{1, 2}, 2));
    EXPECT_TRUE(V::validate_list(QStringList{QStringLiteral("a")}, 1));
    EXPECT_FALSE(V::validate_list(QVariantList{1}, 2));
    EXPECT_FALSE(V::validate_list(QVariantMap()));
    EXPECT_TRUE(V::validate_dict(QVariantMap{{"a", 1}}, 1));
    EXPECT_FALSE(V::validate_dict(QVariantMap(), 1));
    EXPECT_FALSE(V::validate_dict(QVariantList()));
}

TEST(JobValidatorRules, ListTheFieldsInTheirOrder)
{
    // This fixes the table's shape: 71 job fields, from account to user, with prod_show nine
    // places after prod_client. It also expects 17 work-item fields and 16 subjob fields, matching
    // wellFormedWork and wellFormedSubjob. A rule added to a table changes these numbers.
    QStringList jobFields;
    for (const vx::FieldRule &rule : vx::JobValidator::job_fields())
        jobFields << rule.field;
    EXPECT_EQ(jobFields.size(), 71);
    EXPECT_EQ(jobFields.first(), QStringLiteral("account"));
    EXPECT_EQ(jobFields.last(), QStringLiteral("user"));
    EXPECT_EQ(jobFields.indexOf(QStringLiteral("prod_client")) + 9, jobFields.indexOf(QStringLiteral("prod_show")));
    EXPECT_EQ(vx::JobValidator::agenda_fields().size(), 17);
    EXPECT_EQ(vx::JobValidator::subjob_fields().size(), 16);
}

}  // namespace
