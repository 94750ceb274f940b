// The core's settings of the whole process: the chosen supervisor, the client time-out and the log
// path, shared by every thread; and the reason of the last failure, kept per thread so concurrent
// callers each read their own.
#pragma once

#include <QString>

#include "vx/core/farmProtocol.h"

namespace vxcore {

// The local configuration file: VX_CONF when set (tests), else the platform's vx.conf.
QString localConfigPath();

void setSupervisor(const QString &supervisor);
QString supervisorSetting();
// The supervisor to talk to: the setting, else vx_supervisor of vx.conf, else localhost.
vxfarm::Endpoint supervisorEndpoint();

// Milliseconds for one request (connect and answer); VX_CORE_TIMEOUT_MS sets the start value.
int timeoutMs();
void setTimeoutMs(int milliseconds);

QString logPath();
void setLogPath(const QString &path);

// The user this process acts for: the login name from the environment, else the account's name.
// Every request names it, and it is the user of a submitted job that names none.
QString callerName();

void setLastError(const QString &reason);
QString lastError();

}  // namespace vxcore
