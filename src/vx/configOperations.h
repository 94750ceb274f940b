// Supervisor selection, presence checks and configuration of the farm API library.
//
//   if (vx::available()) {
//       const QVariantMap found = vx::ping(QStringLiteral("10.0.0.5"), true).toMap();  // {} if silent
//       vx::updatelocalconfig({{QStringLiteral("vx_supervisor"), found.value("address")}});
//   }
//
// These call the native core; without a core the pings find nothing, updatelocalconfig answers
// false, and the other operations throw vx::native::CoreUnavailable.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace vx {

// Whether the native core could be loaded (once per process).
bool available();

// Makes the host name or address the supervisor of every later call of the process, on every
// thread; "" returns to the supervisor named in vx.conf.
void setsupervisor(const QString &supervisor);
// The current setting ("" when the configured supervisor is used).
QString getsupervisor();

// Asks the supervisor (the current one when none is given) whether it is present. A single try is
// bounded by the core's client time-out (settimeout). With asDict false the reply line (a QString,
// "" when nobody answered); with asDict true the ping mapping (a QVariantMap, empty when nobody
// answered) of address, macaddress, version, build and os.
QVariant ping(const std::optional<QString> &supervisor = std::nullopt, bool asDict = false);
// The same for a worker, named by host name or address.
QVariant workerping(const QString &worker, bool asDict = false);
// Why the calling thread's last ping or workerping found nothing, as the core put it ("no answer
// from host:port (connection refused)", "... (host NAME not found: ...)", "... (timed out)"); ""
// when there is no core or it gave no reason.
QString pingfailure();
// The ping mapping of a reply line: its first five blank-separated fields under address,
// macaddress, version, build, os (as many as the line has); empty for an empty line.
QVariantMap parsePingReply(const QString &reply);

// The settings of the local vx.conf (texts).
QVariantMap localconfig();
// The current supervisor's settings (vx_domain, ...).
QVariantMap supervisorconfig();
// The named worker's settings (proxy_execution_mode, proxy_account, ...).
QVariantMap workerconfig(const QString &name);

// Merges settings into vx.conf (VX_CLIENT_DEFAULT_CONF): values are written as text, a value whose
// text is empty removes its key, the file's comments and layout are kept. On macOS with auth the
// file is written through /usr/libexec/authopen, which asks for an administrator's password when
// needed. True on success; every failure (including a missing core) is false, never an exception.
bool updatelocalconfig(const QVariantMap &configDict, bool auth = true);

}  // namespace vx
