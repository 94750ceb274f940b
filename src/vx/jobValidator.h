// Whether a job, as the supervisor returns it, is well formed: every expected field present, of the
// right kind and not below its minimum. Validation stops at the first field that fails.
//
//   if (!vx::JobValidator::validate(job, /*agenda*/ true, /*subjobs*/ false, /*verbose*/ true)) ...
//   vx::validatejob(250);   // fetches job 250 from the farm and validates it
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>

namespace vx {

// The per-state tallies of a job (`todotally`, `cpustally`).
class JobTallyValidator : public QVariantMap {
public:
    // The states every tally holds.
    static const QStringList fields;
    // True when every state of `fields` is present and an integer of 0 or more.
    static bool validate(const QVariant &tally);
};

// One field rule: the field, the kind of its value and the least it may be (an integer's value, a
// text's length, the number of a mapping's keys or a list's elements). A rule with a check tests
// only the check.
struct FieldRule {
    enum class Kind { Integer, Text, Mapping, List, Any };
    QString field;
    Kind kind = Kind::Any;
    std::function<qint64()> minimum;  // none: 0
    std::function<bool(const QVariant &)> check;

    bool passes(const QVariant &value) const;
};

class JobValidator {
public:
    // The rules, in the order they are checked.
    static const QList<FieldRule> &job_fields();
    static const QList<FieldRule> &agenda_fields();
    static const QList<FieldRule> &subjob_fields();

    // The kind tests. Integers are the integer types only: booleans and floating-point numbers are not.
    static bool validate_int(const QVariant &value, qint64 minimum = 0);
    static bool validate_str(const QVariant &value, qint64 minimum = 0);
    static bool validate_list(const QVariant &value, qint64 minimum = 0);
    static bool validate_dict(const QVariant &value, qint64 minimum = 0);

    // The job against the job rules, then (when asked) each work item and each subjob against
    // theirs. With verbose, the reason of a failure goes to standard output ("pid is invalid").
    // Throws KeyError (the field name) when a record lacks a field that a rule names.
    static bool validate(const QVariantMap &job, bool agenda = false, bool subjobs = false, bool verbose = false);
};

// Fetches the job from the farm (with its agenda and subjobs when asked) and validates it. Throws
// InvalidArgument "Job id <id> not found in Vexa" when the farm has no such job.
bool validatejob(const QVariant &jobid, bool agenda = false, bool subjobs = false, bool verbose = false);

}  // namespace vx
