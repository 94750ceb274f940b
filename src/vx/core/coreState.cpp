/*
 * Holds the process-wide settings that the core operations share. The supervisor address and log
 * path sit under one mutex, the timeout is an atomic, and the last error is kept per thread.
 * supervisorEndpoint resolves the address on each call: the explicit setting first, then
 * vx_supervisor from vx.conf, then localhost.
 */
#include "vx/core/coreState.h"

#include <QFile>
#include <atomic>
#include <mutex>
#include <vector>
#if defined(Q_OS_UNIX)
#include <pwd.h>
#include <unistd.h>
#endif

#include "vx/core/configText.h"

namespace vxcore {

namespace {

constexpr int kDefaultTimeoutMs = 2000;

std::mutex settingsMutex;
QString supervisor;  // guarded by settingsMutex
QString logPathSetting;  // guarded by settingsMutex

int initialTimeout()
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("VX_CORE_TIMEOUT_MS", &ok);
    // Only a positive integer in VX_CORE_TIMEOUT_MS is used; for example, "0" or "abc" gives 2000.
    return ok && fromEnvironment > 0 ? fromEnvironment : kDefaultTimeoutMs;
}

std::atomic<int> &timeoutSetting()
{
    // The static is initialised once, on first use, so the environment variable is read only once
    // per process.
    static std::atomic<int> value{initialTimeout()};
    return value;
}

// Each thread sees only the reasons recorded by its own calls; a thread that recorded none gets an
// empty text.
thread_local QString threadLastError;

}  // namespace

QString callerName()
{
    for (const char *name : {"USER", "LOGNAME", "USERNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
#if defined(Q_OS_UNIX)
    // Farm calls come from many threads at once: getpwuid's shared record is not theirs to share.
    passwd entry{};
    passwd *found = nullptr;
    // If the record does not fit in this buffer, getpwuid_r fails and the caller's name is empty.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
#endif
    return {};
}

QString localConfigPath()
{
    const QString configured = qEnvironmentVariable("VX_CONF");
    if (!configured.isEmpty())
        return configured;
#if defined(Q_OS_WIN)
    return qEnvironmentVariable("ProgramData") + QStringLiteral("/zmt/vexa/vx.conf");
#else
    return QStringLiteral("/etc/vx.conf");
#endif
}

void setSupervisor(const QString &value)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    // Setting empty or blank text clears the setting, so supervisorEndpoint falls back to vx.conf.
    supervisor = value.trimmed();
}

QString supervisorSetting()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return supervisor;
}

vxfarm::Endpoint supervisorEndpoint()
{
    QString address = supervisorSetting();
    if (address.isEmpty()) {
        // Read each time, so a vx.conf rewritten by the installer takes effect at once.
        QFile file(localConfigPath());
        if (file.open(QIODevice::ReadOnly))
            address = configStrToDict(QString::fromUtf8(file.readAll())).value(QStringLiteral("vx_supervisor")).trimmed();
    }
    if (address.isEmpty())
        address = QStringLiteral("localhost");
    return vxfarm::parseEndpoint(address, vxfarm::kDefaultSupervisorPort);
}

int timeoutMs()
{
    return timeoutSetting().load();
}

void setTimeoutMs(int milliseconds)
{
    // Zero or a negative value restores the 2000 ms default rather than disabling the timeout.
    timeoutSetting().store(milliseconds > 0 ? milliseconds : kDefaultTimeoutMs);
}

QString logPath()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return logPathSetting;
}

void setLogPath(const QString &path)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    logPathSetting = path;
}

void setLastError(const QString &reason)
{
    threadLastError = reason;
}

QString lastError()
{
    return threadLastError;
}

}  // namespace vxcore
