// Locking workers' processors and the supervisor's administrative commands.
//
//   vx::workerlock({}, QString(), QStringLiteral("render01"), true);   // lock every processor
//   vx::workerlock({}, QStringLiteral("host.processor_1=0"), QStringLiteral("render01"));
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace vx {

// Applies a locking string to the workers matching the filters (a `name` filter is required; name,
// when given, becomes it). lock is the shortcut for "host.processor_all=1" (true) or "=0" (false)
// and excludes a locking string; purge puts "host.lock_mode=aggressive," in front, so running jobs
// leave locked processors at once. Returns the host names of the affected workers. Throws
// InvalidArgument for a call without a name, with both or neither of lockingString and lock.
QVariant workerlock(const QVariantMap &filters = QVariantMap(), const QString &lockingString = QString(),
                    const QVariant &name = QVariant(), std::optional<bool> lock = std::nullopt, bool purge = false);

// An administrative command of the supervisor with its further arguments.
QVariant admincommand(const QString &command, const QVariantList &arguments = {});
// Has the supervisor push vxwrk.conf out to every worker ("update_workers"); needs `admin`.
QVariant vxadmin_reconfigureworkers();

}  // namespace vx
