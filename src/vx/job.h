// Job: a job as submitted to and stored by the supervisor.
//
//   vx::Job job({}, QStringLiteral("render"), QStringLiteral("cmdline"),
//               {{QStringLiteral("cmdline"), QStringLiteral("set")}});
//
// The constructor copies the mapping, makes sure `name`, `prototype` and `package` exist, lets
// non-empty arguments replace them, and rebuilds the nested lists (`agenda` and `p_agenda` as Work,
// `subjobs` as Subjob, `callbacks` as Callback), so Job(job) is an independent copy.
#pragma once

#include "vx/callback.h"
#include "vx/subjob.h"
#include "vx/vxObject.h"
#include "vx/work.h"

#include <QList>

namespace vx {

class Job : public VXObject {
public:
    static constexpr const char *kTypeName = "Job";
    Job(const QVariantMap &data = {}, const QString &name = QString(),  // NOLINT: records are mappings
        const QString &prototype = QString(), const QVariantMap &package = QVariantMap());

    VX_RECORD_ACCESSOR(id)
    VX_RECORD_ACCESSOR(pid)
    VX_RECORD_ACCESSOR(pgrp)
    VX_RECORD_ACCESSOR(priority)
    VX_RECORD_ACCESSOR(localorder)
    VX_RECORD_ACCESSOR(globalorder)
    VX_RECORD_ACCESSOR(status)
    VX_RECORD_ACCESSOR(user)
    VX_RECORD_ACCESSOR(domain)
    VX_RECORD_ACCESSOR(name)
    VX_RECORD_ACCESSOR(cluster)
    VX_RECORD_ACCESSOR(cpus)
    VX_RECORD_ACCESSOR(todo)
    VX_RECORD_ACCESSOR(data)
    VX_RECORD_ACCESSOR(prototype)
    VX_RECORD_ACCESSOR(kind)
    VX_RECORD_ACCESSOR(flags)
    VX_RECORD_ACCESSOR(flagsstring)
    VX_RECORD_ACCESSOR(account)
    VX_RECORD_ACCESSOR(label)
    VX_RECORD_ACCESSOR(groups)
    VX_RECORD_ACCESSOR(hosts)
    VX_RECORD_ACCESSOR(hostorder)
    VX_RECORD_ACCESSOR(requirements)
    VX_RECORD_ACCESSOR(reservations)
    VX_RECORD_ACCESSOR(restrictions)
    VX_RECORD_ACCESSOR(serverid)
    VX_RECORD_ACCESSOR(lastupdate)
    VX_RECORD_ACCESSOR(timesubmit)
    VX_RECORD_ACCESSOR(timestart)
    VX_RECORD_ACCESSOR(timecomplete)
    VX_RECORD_ACCESSOR(timeout)
    VX_RECORD_ACCESSOR(timelimit)
    VX_RECORD_ACCESSOR(agenda_timeout)
    VX_RECORD_ACCESSOR_AS(agendatimeout, "agenda_timeout")
    VX_RECORD_ACCESSOR(agenda_timelimit)
    VX_RECORD_ACCESSOR(waitfor)
    VX_RECORD_ACCESSOR(dependency)
    VX_RECORD_ACCESSOR(package)

    // The list accessors store a given list, then read the field. A field that is absent or null
    // reads as an empty list (with a deprecation warning) and is not stored.
    QList<Callback> callbacks(CallSite site = CallSite());
    QList<Callback> callbacks(const QVariantList &value, CallSite site = CallSite());
    QList<Work> agenda(CallSite site = CallSite());
    QList<Work> agenda(const QVariantList &value, CallSite site = CallSite());
    QList<Work> p_agenda(CallSite site = CallSite());
    QList<Work> p_agenda(const QVariantList &value, CallSite site = CallSite());
    QList<Subjob> subjobs(CallSite site = CallSite());
    QList<Subjob> subjobs(const QVariantList &value, CallSite site = CallSite());

private:
    // The field's list, or nothing (after the warning) when it is absent or null.
    QVariantList listField(const QString &field, const CallSite &site) const;
};

}  // namespace vx
