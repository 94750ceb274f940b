/*
 * Forwards resource and worker requests to the core; only updateresources adds logic of its own.
 * It walks the mapping in key order, sends one updateresource call per entry and folds the answers
 * into one boolean. A false answer or a CoreError from the core makes that boolean false but does
 * not stop the loop.
 */
#include "vx/resourceOperations.h"

#include "utils/base/log.h"
#include "vx/coreCalls.h"
#include "vx/errors.h"
#include "vx/nativeCore.h"

namespace vx {

bool updateresources(const QVariantMap &resources)
{
    bool allUpdated = true;
    for (auto it = resources.constBegin(); it != resources.constEnd(); ++it) {
        // A value that is not a list of exactly two entries throws here. The entries before it in
        // key order have already been sent by then.
        const QVariantList pair = it.value().toList();
        if (pair.size() != 2)
            throw InvalidArgument(QStringLiteral("The resource '%1' needs the pair (used, total)").arg(it.key()));
        try {
            if (!detail::callCore(QStringLiteral("updateresource"), {it.key(), pair.at(0), pair.at(1)}).toBool())
                allUpdated = false;
        } catch (const native::CoreUnavailable &) {
            // With no core loaded the exception leaves the function, so the caller gets no boolean
            // at all.
            throw;
        } catch (const native::CoreError &error) {
            // CoreNoAnswer derives from CoreError, so an unanswered request also lands here. It
            // counts as failed although the peer may have applied it.
            VLOG_WARNING(QStringLiteral("The resource '%1' was not updated: %2").arg(it.key(), QString::fromUtf8(error.what())));
            allUpdated = false;
        }
    }
    return allUpdated;
}

QVariant getresources()
{
    return detail::callCore(QStringLiteral("getresources"));
}

QVariant updateworkerresources(const QString &worker, const QString &resources)
{
    // The resources text is passed on whole, unparsed here, for example
    // "host.diskusage=13210/80000".
    return detail::callCore(QStringLiteral("updateworkerresources"), {worker, resources});
}

QVariant updateworkerproperties(const QString &worker, const QString &properties)
{
    return detail::callCore(QStringLiteral("updateworkerproperties"), {worker, properties});
}

QVariant deleteworkerresources(const QString &worker, const QStringList &names)
{
    return detail::callCore(QStringLiteral("deleteworkerresources"), {worker, names});
}

QVariant deleteworkerproperties(const QString &worker, const QStringList &names)
{
    return detail::callCore(QStringLiteral("deleteworkerproperties"), {worker, names});
}

}  // namespace vx
