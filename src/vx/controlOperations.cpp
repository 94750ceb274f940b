/*
 * Forwards job, work and client-control operations to the native core by name. Each wrapper turns
 * its arguments into a QVariantList and passes it through callCore. A few wrappers add checks or
 * warnings before the call. The deprecated work* names issue a deprecation warning and forward to
 * their newer counterparts.
 */
#include "vx/controlOperations.h"

#include "vx/constants.h"
#include "vx/coreCalls.h"
#include "vx/errors.h"
#include "vx/warnings.h"

namespace vx {

namespace {

using detail::callCore;
using detail::identifiers;

// Sends the operation name as Latin-1 text with the arguments unchanged and returns whatever the
// core answers.
QVariant pass(const char *operation, const QVariantList &arguments = {})
{
    return callCore(QString::fromLatin1(operation), arguments);
}

void warnRenamed(const char *oldName, const char *newName)
{
    // Issues a deprecation warning that names the old and new functions, e.g. 'workkill' and
    // 'killwork'.
    warnings::warn(warnings::Category::Deprecation,
                   QStringLiteral("the '%1' function is deprecated.  Instead use '%2'.")
                       .arg(QString::fromLatin1(oldName), QString::fromLatin1(newName)));
}

// Flattens only one level: {"1", ["2", "3"]} becomes ["1", "2", "3"], and a list nested inside an
// inner list stays a list.
QVariantList flattened(const QVariantList &ids)
{
    QVariantList all;
    for (const QVariant &id : ids) {
        if (detail::isList(id))
            all << id.toList();
        else
            all << id;
    }
    return all;
}

QVariant logs(const char *operation, const QVariantList &ids, qint64 pos, qint64 len)
{
    // Unlike the other id operations, the ids travel as one list argument, followed by pos and
    // len.
    return pass(operation, {flattened(ids), pos, len});
}

}  // namespace

QVariant jobtagvalues(const QString &tag) { return pass("jobtagvalues", {tag}); }

std::optional<Job> recoverjob(const QString &fileName)
{
    const QVariant result = pass("recoverjob", {fileName});
    // Only a mapping becomes a Job. Any other answer gives a deprecation warning and nullopt.
    if (detail::isMapping(result))
        return Job(result.toMap());
    warnings::warn(warnings::Category::Deprecation,
                   QStringLiteral("Failed to load job, returning 0 (deprecated).  In the future, an IOError "
                                  "exception will be thrown."));
    return std::nullopt;
}

QVariant archivejob(const QString &fileName, const QVariant &job, const QVariant &format)
{
    // Anything that is not a mapping is rejected before the core is called.
    if (!detail::isMapping(job))
        throw InvalidArgument(QStringLiteral("Invalid type specified for job. Must be type Job or dict"));
    // A null format selects VX_API_XML(), which the constants cache always defines.
    const QVariant chosen = format.isNull() ? QVariant(VX_API_XML()) : format;
    return pass("archivejob", {fileName, job, chosen});
}

QVariant hist(const QVariant &id, const Identifiers &more) { return pass("hist", identifiers(id, more)); }

QVariant stats(const QVariant &id, const Identifiers &more)
{
    const QVariantList ids = identifiers(id, more);
    for (const QVariant &each : ids) {
        // An id without a dot (e.g. "12", not "12.0") triggers the warning. The break limits it to
        // one warning per call, however many such ids there are.
        if (!each.toString().contains(QLatin1Char('.'))) {
            warnings::warn(warnings::Category::Runtime,
                           QStringLiteral("Current functionality only returns output for subjob 0 when only job "
                                          "specified. This funcionality may change in the future."));
            break;
        }
    }
    return pass("stats", ids);
}

QVariant stdout_(const QVariantList &ids, qint64 pos, qint64 len) { return logs("stdout", ids, pos, len); }
QVariant stderr_(const QVariantList &ids, qint64 pos, qint64 len) { return logs("stderr", ids, pos, len); }

QVariant kill(const QVariant &id, const Identifiers &more) { return pass("kill", identifiers(id, more)); }
QVariant retire(const QVariant &id, const Identifiers &more) { return pass("retire", identifiers(id, more)); }
// An alias of retire, with no deprecation warning.
QVariant complete(const QVariant &id, const Identifiers &more) { return retire(id, more); }
QVariant top(const QVariant &id, const Identifiers &more) { return pass("top", identifiers(id, more)); }
QVariant bottom(const QVariant &id, const Identifiers &more) { return pass("bottom", identifiers(id, more)); }
QVariant migrate(const QVariant &id, const Identifiers &more) { return pass("migrate", identifiers(id, more)); }

QVariant modify(const QVariantMap &changes, const QVariant &id, const Identifiers &more)
{
    // The changes mapping goes first, followed by the ids.
    QVariantList arguments{changes};
    arguments << identifiers(id, more);
    return pass("modify", arguments);
}

QVariant remove(const QVariant &id, const Identifiers &more) { return pass("remove", identifiers(id, more)); }
QVariant interrupt(const QVariant &id, const Identifiers &more) { return pass("interrupt", identifiers(id, more)); }
QVariant preempt(const QVariant &id, const Identifiers &more) { return pass("preempt", identifiers(id, more)); }
QVariant block(const QVariant &id, const Identifiers &more) { return pass("block", identifiers(id, more)); }
QVariant unblock(const QVariant &id, const Identifiers &more) { return pass("unblock", identifiers(id, more)); }
QVariant retry(const QVariant &id, const Identifiers &more) { return pass("retry", identifiers(id, more)); }
QVariant requeue(const QVariant &id, const Identifiers &more) { return pass("requeue", identifiers(id, more)); }
QVariant suspend(const QVariant &id, const Identifiers &more) { return pass("suspend", identifiers(id, more)); }
QVariant resume(const QVariant &id, const Identifiers &more) { return pass("resume", identifiers(id, more)); }
QVariant shove(const QVariant &id, const Identifiers &more) { return pass("shove", identifiers(id, more)); }

QVariant killwork(const QVariant &workid, const Identifiers &more)
{
    return pass("killwork", identifiers(workid, more));
}

QVariant retirework(const QVariant &workid, const Identifiers &more)
{
    // Only a QString workid is accepted. completework forwards here, so it enforces the same
    // check.
    if (workid.userType() != QMetaType::QString)
        throw ArgumentTypeError(QStringLiteral("Requires workid parameter of type string"));
    return pass("retirework", identifiers(workid, more));
}

QVariant completework(const QVariant &workid, const Identifiers &more) { return retirework(workid, more); }

QVariant blockwork(const QVariant &workid, const Identifiers &more)
{
    return pass("blockwork", identifiers(workid, more));
}

QVariant unblockwork(const QVariant &workid, const Identifiers &more)
{
    return pass("unblockwork", identifiers(workid, more));
}

QVariant retrywork(const QVariant &workid, const Identifiers &more)
{
    return pass("retrywork", identifiers(workid, more));
}

QVariant requeuework(const QVariant &workid, const Identifiers &more)
{
    return pass("requeuework", identifiers(workid, more));
}

QVariant workkill(const QVariant &workid, const Identifiers &more)
{
    // Each deprecated alias warns on every call, then forwards with the same arguments.
    warnRenamed("workkill", "killwork");
    return killwork(workid, more);
}

QVariant workretry(const QVariant &workid, const Identifiers &more)
{
    warnRenamed("workretry", "retrywork");
    return retrywork(workid, more);
}

QVariant workrequeue(const QVariant &workid, const Identifiers &more)
{
    warnRenamed("workrequeue", "requeuework");
    return requeuework(workid, more);
}

QVariant workcomplete(const QVariant &workid, const Identifiers &more)
{
    warnRenamed("workcomplete", "retirework");
    return retirework(workid, more);
}

QVariant workblock(const QVariant &workid, const Identifiers &more)
{
    warnRenamed("workblock", "blockwork");
    return blockwork(workid, more);
}

QVariant workunblock(const QVariant &workid, const Identifiers &more)
{
    warnRenamed("workunblock", "unblockwork");
    return unblockwork(workid, more);
}

bool updatepassword(const QVariantList &arguments)
{
    // Accepts one to three arguments. An empty list or more than three throws before the core is
    // called.
    if (arguments.isEmpty() || arguments.size() > 3)
        throw InvalidArgument(QStringLiteral("Need to specify a password"));
    const QVariant result = pass("updatepassword", arguments);
    // A bool answer is returned as is. Otherwise only a non-string number equal to 1 counts as
    // success, so 1 or 1.0 gives true while "1" gives false.
    if (result.userType() == QMetaType::Bool)
        return result.toBool();
    bool isNumber = false;
    const double number = result.toDouble(&isNumber);
    return isNumber && result.userType() != QMetaType::QString && number == 1.0;
}

QVariant checkpassword() { return pass("checkpassword"); }

// These operations pass their argument lists to the core untouched.
QVariant _init_assign(const QVariantList &arguments) { return pass("_init_assign", arguments); }
QVariant _assignment(const QVariantList &arguments) { return pass("_assignment", arguments); }
QVariant _setjob(const QVariantList &arguments) { return pass("_setjob", arguments); }
QVariant jobid(const QVariantList &arguments) { return pass("jobid", arguments); }
QVariant subid(const QVariantList &arguments) { return pass("subid", arguments); }
QVariant jobobj(const QVariantList &arguments) { return pass("jobobj", arguments); }
QVariant requestwork(const QVariantList &arguments) { return pass("requestwork", arguments); }
QVariant reportwork(const QVariantList &arguments) { return pass("reportwork", arguments); }
QVariant reportjob(const QVariantList &arguments) { return pass("reportjob", arguments); }
QVariant workerpathmap(const QVariantList &arguments) { return pass("workerpathmap", arguments); }
QVariant convertpath(const QVariantList &arguments) { return pass("convertpath", arguments); }

QVariant version() { return pass("version"); }
// The core's answer is discarded.
void settimeout(int milliseconds) { pass("settimeout", {milliseconds}); }
int gettimeout() { return pass("gettimeout").toInt(); }
void setlogpath(const QString &path) { pass("setlogpath", {path}); }
QString getlogpath() { return pass("getlogpath").toString(); }
QString error() { return pass("error").toString(); }
QVariant waitfor(const QVariant &event, const QVariant &timeout) { return pass("waitfor", {event, timeout}); }
QVariant currenttime() { return pass("currenttime"); }

QVariant jobconfig(const QString &jobType, const QString &parameter)
{
    return pass("jobconfig", {jobType, parameter});
}

QVariant jobtypeavailable(const QString &path) { return pass("jobtypeavailable", {path}); }
// Asks the core for the constant on each call, unlike vx::constant, which reads the cached copy.
QVariant CONST(const QString &name) { return pass("CONST", {name}); }

}  // namespace vx
