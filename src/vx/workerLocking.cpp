/*
 * Builds the argument lists for the supervisor's worker-locking and administrative calls and
 * passes them to the core through detail::callCore. workerlock checks its inputs and assembles the
 * locking string before making the call.
 */
#include "vx/workerLocking.h"

#include "vx/coreCalls.h"
#include "vx/errors.h"

namespace vx {

QVariant workerlock(const QVariantMap &filters, const QString &lockingString, const QVariant &name,
                    std::optional<bool> lock, bool purge)
{
    // The name goes into a copy, so the caller's filters stay unchanged; a name passed directly
    // replaces any name filter.
    QVariantMap copy = filters;
    if (!name.isNull())
        copy.insert(QStringLiteral("name"), name);
    if (!copy.contains(QStringLiteral("name")))
        throw InvalidArgument(
            QStringLiteral("The workerlock() function needs 'name' specified as either keyword argument or filter key"));
    QString locking = lockingString;
    if (lock) {
        if (!locking.isEmpty())
            throw InvalidArgument(
                QStringLiteral("The workerlock() function not have both 'lockingString' and 'lock' shortcut set"));
        // The shortcut is turned into the locking string only when no string was passed; for
        // example, lock=false gives host.processor_all=0.
        locking = *lock ? QStringLiteral("host.processor_all=1") : QStringLiteral("host.processor_all=0");
    }
    if (locking.isEmpty())
        throw InvalidArgument(QStringLiteral(
            "The workerlock() function needs 'lockingString' specified either directly or by 'lock' shortcut bool"));
    // The purge setting is put in front, so purge with host.processor_1=0 sends
    // host.lock_mode=aggressive,host.processor_1=0.
    if (purge)
        locking.prepend(QStringLiteral("host.lock_mode=aggressive,"));
    return detail::callCore(QStringLiteral("workerlock"), {copy, locking});
}

QVariant admincommand(const QString &command, const QVariantList &arguments)
{
    return detail::callCore(QStringLiteral("admincommand"), detail::identifiers(command, arguments));
}

QVariant vxadmin_reconfigureworkers()
{
    return detail::callCore(QStringLiteral("admincommandstr"), {QStringLiteral("update_workers")});
}

}  // namespace vx
