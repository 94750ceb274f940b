// The farm's resource counters and the resources and properties of single workers.
//
//   vx::updateresources({{"licenses", QVariantList{2, 10}}});          // 2 of 10 in use
//   vx::updateworkerresources("render01", "host.diskusage=13210/80000");
//   vx::updateworkerproperties("render01", "host.diskfree=4.5");
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace vx {

// Sets each global resource counter to its pair (used, total), one call per entry in the mapping's
// order; true only if every update succeeded. A refused or failed update makes the result false and
// the remaining entries are still sent.
bool updateresources(const QVariantMap &resources);
// The global resources with their used and total counts.
QVariant getresources();

QVariant updateworkerresources(const QString &worker, const QString &resources);
QVariant updateworkerproperties(const QString &worker, const QString &properties);
QVariant deleteworkerresources(const QString &worker, const QStringList &names);
QVariant deleteworkerproperties(const QString &worker, const QStringList &names);

}  // namespace vx
