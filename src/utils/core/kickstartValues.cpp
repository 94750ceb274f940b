/*
 * Validates and normalises a registration read from a kickstart. It refuses a vx_conf key, any
 * one-text kickstart key holding something that is neither a text nor null, a worker mode other
 * than service or desktop, and a resolve_dependencies other than yes or no. Accepted worker mode
 * and resolve_dependencies values are written back in lower case. Problems come back as text in
 * Checked rather than being thrown.
 */
#include "utils/core/kickstartValues.h"

#include "utils/core/pyValue.h"

namespace kickstartValues {

namespace {

const QString kWorkerMode = QStringLiteral("worker_mode");
const QString kResolveDependencies = QStringLiteral("resolve_dependencies");

// The keys that hold one text; the component lists have their own reader.
bool holdsText(const QString &key)
{
    return registration::kickstartKeys().contains(key) && !registration::componentListKeys().contains(key);
}

}  // namespace

Checked check(Registration registration)
{
    if (registration.contains(QStringLiteral("vx_conf")))
        return {registration, QStringLiteral("it names a vx_conf file; only the --conf option replaces vx.conf")};
    for (auto value = registration.cbegin(); value != registration.cend(); ++value) {
        // QVariantMap iterates in key order, so only the first offending key in that order is
        // reported.
        if (!holdsText(value.key()) || value->isNull() || pyvalue::isText(*value))
            continue;
        return {registration, QStringLiteral("the value of '%1' is not a text").arg(value.key())};
    }
    // Example: 'Service' passes and is stored back as 'service'. 'daemon' returns the problem,
    // quoting the value as it was given.
    const QString mode = registration::text(registration, kWorkerMode).toLower();
    if (!mode.isEmpty()) {
        if (mode != QLatin1String("service") && mode != QLatin1String("desktop"))
            return {registration, QStringLiteral("the worker mode '%1' is neither 'service' nor 'desktop'")
                                      .arg(registration::text(registration, kWorkerMode))};
        registration.insert(kWorkerMode, mode);
    }
    const QString resolve = registration::text(registration, kResolveDependencies).toLower();
    if (!resolve.isEmpty()) {
        if (resolve != QLatin1String("yes") && resolve != QLatin1String("no"))
            return {registration, QStringLiteral("the value '%1' of resolve_dependencies is neither 'yes' nor 'no'")
                                      .arg(registration::text(registration, kResolveDependencies))};
        registration.insert(kResolveDependencies, resolve);
    }
    return {registration, QString()};
}

}  // namespace kickstartValues
