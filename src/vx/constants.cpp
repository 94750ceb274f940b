/*
 * Caches the module constants in a process-wide map behind a mutex, filled from the core on first
 * use. Every public accessor goes through loadedValues, which copies once and hands back a
 * snapshot. detail::reloadConstants overwrites that snapshot from the core on demand.
 */
#include "vx/constants.h"

#include "vx/errors.h"
#include "vx/nativeCore.h"

#include <QMap>
#include <mutex>

namespace vx {

namespace {

// Shared by every thread. values is read and replaced only while mutex is held, and loaded marks
// that a copy has been made.
struct Constants {
    std::mutex mutex;
    bool loaded = false;
    QMap<QString, QVariant> values;
};

Constants &constants()
{
    static Constants instance;
    return instance;
}

// The constants the core offers (its "constants" operation), or none when there is no core.
QVariantMap constantsOfCore()
{
    // A missing core and a failing core both give an empty map, which copyFromCore turns into the
    // fallbacks.
    try {
        if (!native::available())
            return {};
        return native::call(QStringLiteral("constants")).toMap();
    } catch (const native::CoreUnavailable &) {
        return {};
    } catch (const native::CoreError &) {
        return {};
    }
}

QMap<QString, QVariant> copyFromCore()
{
    const QVariantMap offered = constantsOfCore();
    QMap<QString, QVariant> values;
    for (const QString &name : constantNames()) {
        const QVariant value = offered.value(name);
        // A name the core omits, or offers with a null value, ends the copy. Inserting the three
        // fallbacks replaces any values already copied for them. For example, if the core lacks
        // only VX_CLIENT_DEFAULT_CONF, the first three take 2, 1 and kFarmEpochFallback, and the
        // last five stay undefined. Either way VX_API_XML is always defined.
        if (value.isNull()) {
            values.insert(QStringLiteral("VX_API_XML"), 2);
            values.insert(QStringLiteral("VX_API_BINARY"), 1);
            values.insert(QStringLiteral("VX_TIME_EPOCH_OFFSET"), kFarmEpochFallback);
            break;
        }
        values.insert(name, value);
    }
    return values;
}

QMap<QString, QVariant> loadedValues()
{
    Constants &c = constants();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Only the first caller copies from the core. Later callers get the cached map, even when that
    // first copy found no core.
    if (!c.loaded) {
        c.values = copyFromCore();
        c.loaded = true;
    }
    // A copy is returned, so callers read it after the lock is released.
    return c.values;
}

}  // namespace

QStringList constantNames()
{
    return {QStringLiteral("VX_API_XML"),
            QStringLiteral("VX_API_BINARY"),
            QStringLiteral("VX_TIME_EPOCH_OFFSET"),
            QStringLiteral("VX_CLIENT_DEFAULT_CONF"),
            QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE"),
            QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_LOGPATH"),
            QStringLiteral("VX_WORKER_CONFIG_DEFAULT_LOGFILE"),
            QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_LOGFILE")};
}

bool hasConstant(const QString &name)
{
    return loadedValues().contains(name);
}

QVariant constant(const QString &name)
{
    const QMap<QString, QVariant> values = loadedValues();
    const auto it = values.constFind(name);
    // An undefined constant raises NameError, which the typed accessors below pass on to their
    // callers.
    if (it == values.constEnd())
        throw NameError(name);
    return it.value();
}

qint64 VX_API_XML() { return constant(QStringLiteral("VX_API_XML")).toLongLong(); }
qint64 VX_API_BINARY() { return constant(QStringLiteral("VX_API_BINARY")).toLongLong(); }
qint64 VX_TIME_EPOCH_OFFSET() { return constant(QStringLiteral("VX_TIME_EPOCH_OFFSET")).toLongLong(); }
QString VX_CLIENT_DEFAULT_CONF() { return constant(QStringLiteral("VX_CLIENT_DEFAULT_CONF")).toString(); }
QString VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE()
{
    return constant(QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE")).toString();
}
QString VX_SUPERVISOR_CONFIG_DEFAULT_LOGPATH()
{
    return constant(QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_LOGPATH")).toString();
}
QString VX_WORKER_CONFIG_DEFAULT_LOGFILE()
{
    return constant(QStringLiteral("VX_WORKER_CONFIG_DEFAULT_LOGFILE")).toString();
}
QString VX_SUPERVISOR_CONFIG_DEFAULT_LOGFILE()
{
    return constant(QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_LOGFILE")).toString();
}

namespace detail {
// Replaces the cache even when it is already loaded. Snapshots that callers already hold keep
// their old values.
void reloadConstants()
{
    Constants &c = constants();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.values = copyFromCore();
    c.loaded = true;
}
}  // namespace detail

}  // namespace vx
