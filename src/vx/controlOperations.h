// The remaining operations of the farm API library: job and work control, logs, history, the
// client's settings and the pass-throughs used by job-type back ends. Most hand their arguments to
// the core operation of the same name and return its result unchanged.
//
// "Identifiers, one or more" is a first identifier plus a list of further ones:
//   vx::kill(250);  vx::kill(250, {251, QStringLiteral("252.0")});
// Job identifiers are integers or their text; a subjob is "250.0"; a work item "250:0".
#pragma once

#include "vx/job.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace vx {

using Identifiers = QVariantList;

// Values now in use for a production tag (prod_show, prod_seq, ...).
QVariant jobtagvalues(const QString &tag);
// A job read from a job archive; nothing (with a deprecation warning) when the core gave no job.
std::optional<Job> recoverjob(const QString &fileName);
// Writes a job archive; `format` is VX_API_XML (when null) or VX_API_BINARY. Throws
// InvalidArgument when the job is not a mapping. Returns the file's size in bytes.
QVariant archivejob(const QString &fileName, const QVariant &job, const QVariant &format = QVariant());

QVariant hist(const QVariant &id, const Identifiers &more = {});
// Warns (runtime warning) when an identifier names a job rather than a subjob.
QVariant stats(const QVariant &id, const Identifiers &more = {});
// The output logs of subjobs. Each element is an identifier text or a list of them (flattened).
// Named with a trailing underscore because stdout and stderr are macros of the C library.
QVariant stdout_(const QVariantList &ids, qint64 pos = 0, qint64 len = -1);
QVariant stderr_(const QVariantList &ids, qint64 pos = 0, qint64 len = -1);

QVariant kill(const QVariant &id, const Identifiers &more = {});
QVariant retire(const QVariant &id, const Identifiers &more = {});
QVariant complete(const QVariant &id, const Identifiers &more = {});  // retire
QVariant top(const QVariant &id, const Identifiers &more = {});
QVariant bottom(const QVariant &id, const Identifiers &more = {});
QVariant migrate(const QVariant &id, const Identifiers &more = {});
// Changes the jobs' changeable fields (priority, timeout, name, ...).
QVariant modify(const QVariantMap &changes, const QVariant &id, const Identifiers &more = {});
QVariant remove(const QVariant &id, const Identifiers &more = {});
QVariant interrupt(const QVariant &id, const Identifiers &more = {});
QVariant preempt(const QVariant &id, const Identifiers &more = {});
QVariant block(const QVariant &id, const Identifiers &more = {});
QVariant unblock(const QVariant &id, const Identifiers &more = {});
QVariant retry(const QVariant &id, const Identifiers &more = {});
QVariant requeue(const QVariant &id, const Identifiers &more = {});
QVariant suspend(const QVariant &id, const Identifiers &more = {});
QVariant resume(const QVariant &id, const Identifiers &more = {});
QVariant shove(const QVariant &id, const Identifiers &more = {});

QVariant killwork(const QVariant &workid, const Identifiers &more = {});
// Throws ArgumentTypeError when the first work identifier is not a text.
QVariant retirework(const QVariant &workid, const Identifiers &more = {});
QVariant completework(const QVariant &workid, const Identifiers &more = {});  // retirework
QVariant blockwork(const QVariant &workid, const Identifiers &more = {});
QVariant unblockwork(const QVariant &workid, const Identifiers &more = {});
QVariant retrywork(const QVariant &workid, const Identifiers &more = {});
QVariant requeuework(const QVariant &workid, const Identifiers &more = {});

// Deprecated names: each warns, then calls its replacement.
QVariant workkill(const QVariant &workid, const Identifiers &more = {});      // killwork
QVariant workretry(const QVariant &workid, const Identifiers &more = {});     // retrywork
QVariant workrequeue(const QVariant &workid, const Identifiers &more = {});   // requeuework
QVariant workcomplete(const QVariant &workid, const Identifiers &more = {});  // retirework
QVariant workblock(const QVariant &workid, const Identifiers &more = {});     // blockwork
QVariant workunblock(const QVariant &workid, const Identifiers &more = {});   // unblockwork

// (user, password, domain), (user, password) or (password); anything else throws InvalidArgument
// "Need to specify a password". True when the core answered true.
bool updatepassword(const QVariantList &arguments);
QVariant checkpassword();

// Pass-throughs for job-type back ends running inside a job.
QVariant _init_assign(const QVariantList &arguments = {});
QVariant _assignment(const QVariantList &arguments = {});
QVariant _setjob(const QVariantList &arguments = {});
QVariant jobid(const QVariantList &arguments = {});
QVariant subid(const QVariantList &arguments = {});
QVariant jobobj(const QVariantList &arguments = {});
QVariant requestwork(const QVariantList &arguments = {});
QVariant reportwork(const QVariantList &arguments = {});
QVariant reportjob(const QVariantList &arguments = {});
QVariant workerpathmap(const QVariantList &arguments = {});
QVariant convertpath(const QVariantList &arguments = {});

QVariant version();
void settimeout(int milliseconds);
int gettimeout();
// "" means the log path of the configuration file; "USE_SUPERVISOR" always asks the supervisor.
void setlogpath(const QString &path);
QString getlogpath();
// The reason of the last failure.
QString error();
QVariant waitfor(const QVariant &event, const QVariant &timeout);
QVariant currenttime();
QVariant jobconfig(const QString &jobType, const QString &parameter);
QVariant jobtypeavailable(const QString &path);
QVariant CONST(const QString &name);

}  // namespace vx
