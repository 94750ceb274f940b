// Program's repairs of a package that its package tool left half done.
#include "utils/programs/programUtils.h"

#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/platform/commonUtils.h"
#include "utils/programs/programUtilsInternal.h"
#include "utils/programs/rpmVersion.h"

#include <QMap>

using namespace programUtilsInternal;

namespace {

CommandResult notHere(const QString &what)
{
    const QString message = QStringLiteral("%1 is not possible on this platform").arg(what);
    VLOG_ERROR(message);
    return CommandResult{1, QString(), message};
}

}  // namespace

CommandResult Program::configure()
{
    logEntry("configure");
    if (platform::current() != platform::Os::Linux || !commonUtils::usesDpkg())
        return notHere(QStringLiteral("Configuring a package"));
    if (!isPackageArgument())
        return CommandResult{1, QString(), QStringLiteral("Not a package name: '%1'").arg(name_)};
    const CommandResult result =
        runWithEnglishMessages({QStringLiteral("/usr/bin/dpkg"), QStringLiteral("--configure"), name_});
    if (!result.ok())
        logInstallProblem(name_, result);
    cacheKnown_ = false;
    return result;
}

CommandResult Program::completeInterruptedUpgrade()
{
    logEntry("completeInterruptedUpgrade");
    if (platform::current() != platform::Os::Linux || commonUtils::usesDpkg())
        return notHere(QStringLiteral("Completing an rpm upgrade"));
    const PackageStatus status = state(false);
    if (status.state != PackageState::InterruptedUpgrade)
        return CommandResult{0, QString(), QString()};
    // Of each architecture, every instance but the newest goes by its full name
    // (name-version-release.arch); its removal scripts run as they would at the end of the
    // upgrade, and files the newer instance also owns stay.
    QMap<QString, QStringList> versionsOf;  // architecture -> versions
    for (const QString &instance : status.instances)
        versionsOf[instance.section(QLatin1Char('.'), -1)].append(instance.section(QLatin1Char('.'), 0, -2));
    CommandResult last{0, QString(), QString()};
    for (auto group = versionsOf.constBegin(); group != versionsOf.constEnd(); ++group) {
        const QString newest = rpmVersion::highest(group.value());
        for (const QString &version : group.value()) {
            if (version == newest)
                continue;
            const CommandResult erased =
                run({QStringLiteral("rpm"), QStringLiteral("-e"), QStringLiteral("--nodeps"),
                     QStringLiteral("%1-%2.%3").arg(name_, version, group.key())});
            if (!erased.ok()) {
                logUninstallProblem(erased);
                last = erased;
            }
        }
    }
    cacheKnown_ = false;
    return last;
}
