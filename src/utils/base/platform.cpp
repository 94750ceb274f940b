/*
 * Finds the host OS once, on the first call, and lets an optional override replace it; current,
 * setOverride, clearOverride and ScopedOverride each read or write that one override under the
 * same mutex. A ScopedOverride records whether an override was set and which one, so its
 * destructor restores that override or clears it again.
 */
#include "utils/base/platform.h"

#include <QMutex>
#include <QSysInfo>
#include <optional>

namespace platform {

namespace {

QMutex overrideMutex;
std::optional<Os> overrideOs;

Os detect()
{
#if defined(Q_OS_WIN)
    return Os::Windows;
#elif defined(Q_OS_MACOS)
    return Os::MacOS;
#elif defined(Q_OS_LINUX)
    return Os::Linux;
#else
    return Os::Other;
#endif
}

}  // namespace

Os current()
{
    // Initialised once, on the first call, from the compile-time branch in detect(), so only the
    // override can change what later calls return.
    static const Os detected = detect();
    QMutexLocker lock(&overrideMutex);
    return overrideOs.value_or(detected);
}

void setOverride(Os os)
{
    QMutexLocker lock(&overrideMutex);
    overrideOs = os;
}

void clearOverride()
{
    QMutexLocker lock(&overrideMutex);
    overrideOs.reset();
}

QString name(Os os)
{
    switch (os) {
    case Os::Linux: return QStringLiteral("Linux");
    case Os::MacOS: return QStringLiteral("Darwin");
    case Os::Windows: return QStringLiteral("Windows");
    case Os::Other: break;
    }
    return QStringLiteral("Other");
}

bool is64BitProgram()
{
    return QSysInfo::WordSize == 64;
}

ScopedOverride::ScopedOverride(Os os)
{
    QMutexLocker lock(&overrideMutex);
    hadOverride_ = overrideOs.has_value();
    // Other is just a filler for "no override"; previous_ is read back only when hadOverride_ is
    // true.
    previous_ = overrideOs.value_or(Os::Other);
    overrideOs = os;
}

ScopedOverride::~ScopedOverride()
{
    QMutexLocker lock(&overrideMutex);
    if (hadOverride_)
        overrideOs = previous_;
    else
        overrideOs.reset();
}

}  // namespace platform
