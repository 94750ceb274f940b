// The module constants, copied from the native core when first used. The copy runs in the order of
// constantNames() and stops at the first constant the core lacks (or when there is no core); then
// VX_API_XML, VX_API_BINARY and VX_TIME_EPOCH_OFFSET take their fallback values (2, 1, 946702800)
// and the constants not yet copied stay undefined: using one throws NameError.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

namespace vx {

// The farm epoch as Unix time (1 January 2000, 05:00:00 UTC), the fallback of VX_TIME_EPOCH_OFFSET.
constexpr qint64 kFarmEpochFallback = 946702800;

QStringList constantNames();
bool hasConstant(const QString &name);
// The constant's value; NameError (the name) when it is undefined.
QVariant constant(const QString &name);

// Archive formats of archivejob.
qint64 VX_API_XML();
qint64 VX_API_BINARY();
// Farm-epoch seconds are Unix seconds minus this.
qint64 VX_TIME_EPOCH_OFFSET();
// Path of the local configuration file vx.conf.
QString VX_CLIENT_DEFAULT_CONF();
QString VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE();
QString VX_SUPERVISOR_CONFIG_DEFAULT_LOGPATH();
QString VX_WORKER_CONFIG_DEFAULT_LOGFILE();
QString VX_SUPERVISOR_CONFIG_DEFAULT_LOGFILE();

namespace detail {
// Copies the constants again from the core (tests that script a core's constants).
void reloadConstants();
}  // namespace detail

}  // namespace vx
