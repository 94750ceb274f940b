/*
 * Turns the requested and confirmed component lists into a Plan, and runs the admin grant against
 * the database that the installed supervisor's version uses.
 */
#include "utils/cleanup/cleanupPlan.h"

#include "utils/cleanup/supervisorDatabase.h"

#include <algorithm>

namespace cleanupPlan {

namespace {

const QString kSupervisor = QStringLiteral("vexa-supervisor");
const QString kWorker = QStringLiteral("vexa-worker");

}  // namespace

// Each step needs its component both requested and confirmed. On Windows the vexasupe and
// vexaproxy rows are never set, and the database row is set only for a PostgreSQL supervisor. The
// vxdir row is set when no manifest component is still confirmed installed, which includes an
// empty manifest list.
Plan plan(const Inputs &inputs, platform::Os os)
{
    Plan result;
    const bool windows = os == platform::Os::Windows;
    if (inputs.installList.contains(kSupervisor) && inputs.confirmedInstalled.contains(kSupervisor)) {
        result.grantAdmin = true;
        result.installedSupervisorVersion = inputs.confirmedInstalled.value(kSupervisor);
    }
    if (inputs.uninstallList.contains(kSupervisor) && inputs.confirmedUninstalled.contains(kSupervisor)) {
        result.uninstalledSupervisorVersion = inputs.confirmedUninstalled.value(kSupervisor);
        result.removeVexasupeRow = !windows;
        result.removeDatabaseRow = supervisorDatabase::usesPostgres(result.uninstalledSupervisorVersion) || !windows;
        result.removeLogsRow = true;
    }
    if (inputs.uninstallList.contains(kWorker) && inputs.confirmedUninstalled.contains(kWorker)) {
        result.removeVexaproxyRow = !windows;
        result.removeLogsRow = true;
    }
    result.removeVxdirRow = std::none_of(inputs.manifestComponents.cbegin(), inputs.manifestComponents.cend(),
                                         [&](const QString &name) { return inputs.confirmedInstalled.contains(name); });
    return result;
}

adminGrant::Outcome grantAdmin(const QString &userName, const QString &supervisorVersion, platform::Os os)
{
    if (supervisorDatabase::usesPostgres(supervisorVersion))
        return adminGrant::addCurrentUserAsAdminPgsql(userName, supervisorDatabase::postgresAccess(os));
    // MySQL supervisors are reached with vexa as the default database, where
    // addCurrentUserAsAdminMysql finds its unqualified user table.
    return adminGrant::addCurrentUserAsAdminMysql(userName, supervisorDatabase::mysqlTarget(QStringLiteral("vexa"), os));
}

}  // namespace cleanupPlan
