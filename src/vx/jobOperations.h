// Job submission and the job and host queries of the farm API library.
//
//   vx::Job job({{"priority", 1}}, QStringLiteral("Test job"), QStringLiteral("cmdline"),
//               {{QStringLiteral("cmdline"), QStringLiteral("set")}});
//   const QList<vx::Job> submitted = vx::submit(job);        // SubmitError when refused
//   vx::JobQuery query;
//   query.id = submitted.first().value("id");
//   const QString status = vx::jobinfo(query).value(0).value("status").toString();
#pragma once

#include "vx/host.h"
#include "vx/job.h"

#include <QList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace vx {

// Submits jobs: each element is a job (a mapping) or a list of jobs; lists are flattened. The jobs
// are copied (the caller's mappings stay untouched); `timelimit` and `agenda_timelimit` become a
// time-out plus a failing callback, a deprecated `waitfor` becomes a `dependency` entry. Returns the
// jobs as the supervisor stored them, with their `id`, in order. Throws InvalidArgument for an
// element that is neither a mapping nor a list of mappings, SubmitError with the core's reason when
// the supervisor refuses them, NoAnswerError when it did not answer (the jobs may have been stored).
//
// Every submission carries a client token (a fresh one when clientToken is empty); a supervisor
// that already stored a submission with that token answers with those jobs instead of storing
// them again, so a submission that went unanswered can be retried without a duplicate:
//   try { vx::submit(jobs); }
//   catch (const vx::NoAnswerError &e) { vx::submit(e.jobs(), true, e.clientToken()); }
QList<Job> submit(const QVariantList &jobs, bool deferTableCreation = true, const QString &clientToken = QString());
QList<Job> submit(const QVariantMap &job, bool deferTableCreation = true, const QString &clientToken = QString());
QList<Job> submit(const QList<Job> &jobs, bool deferTableCreation = true, const QString &clientToken = QString());

// A job query. Null values are "not given".
struct JobQuery {
    // Extra fields ("agenda", "subjobs", "callbacks"). A filter mapping here, with `filters`
    // empty, is the deprecated older argument order.
    QVariant fields = QVariantList();
    QVariantMap filters;
    QVariant id;      // an identifier or a list of them
    QVariant status;  // a state or a list of them
    bool agenda = false;
    bool subjobs = false;
    bool callbacks = false;
    // Unix seconds (whole or floating-point), a QDateTime (its moment; zone-less values are local
    // time) or a QDate (local midnight).
    QVariant updatedAfter;
    QVariant updatedBefore;
    QVariant submittedAfter;
    QVariant submittedBefore;
    QVariant minid;
    QVariant maxid;
    QVariant limit;
    QVariant orderby;  // for example "id DESC"
};
QList<Job> jobinfo(const JobQuery &query = JobQuery());

// A host query. Null values are "not given".
struct HostQuery {
    // Extra fields ("subjobs"); must be a list. A filter mapping here, with `filters` empty, is
    // the deprecated older argument order.
    QVariant fields = QVariantList();
    QVariantMap filters;
    QVariant name;   // a host name or a list of them
    QVariant state;  // a state or a list of them
    bool subjobs = false;
};
// Throws InvalidArgument when `fields` is neither a list nor (deprecated) a mapping.
QList<Host> hostinfo(const HostQuery &query = HostQuery());

// Jobs running or scheduled on the matching hosts; `name` becomes the filter `name`.
QList<Job> joborder(const QVariantMap &filters = QVariantMap(), const QVariant &name = QVariant());
// Hosts in the order the supervisor would likely dispatch the job to them.
QList<Host> hostorder(const QVariant &id = QVariant());
// Banned workers, carrying only name, macaddress and address.
QList<Host> bannedworkers();

// A time bound as Unix seconds: whole numbers as they are, floating-point numbers cut to their
// whole part, a QDateTime in UTC, with an offset or in a time zone as the moment it names, a
// zone-less QDateTime as local time, QDate as local midnight; nothing for a null value. Throws
// ArgumentTypeError for other kinds.
std::optional<qint64> unixSeconds(const QVariant &bound);

}  // namespace vx
