/*
 * Carries out the finished page's grant and clean-up requests. Each one is passed to the clean-up
 * library, and the result is reduced to what PostRemovalActions expects: a note text, a success
 * flag or the texts of database error boxes.
 */
#include "stages/machinePostRemovalActions.h"

#include "utils/cleanup/adminGrant.h"
#include "utils/cleanup/removalActions.h"
#include "utils/cleanup/supervisorDatabase.h"

QString MachinePostRemovalActions::add_current_user_as_admin_pgsql(const QString &userName)
{
    // The PostgreSQL grant gets its database access from supervisorDatabase; the MySQL grant below
    // is given the target named "vexa".
    return adminGrant::addCurrentUserAsAdminPgsql(userName, supervisorDatabase::postgresAccess()).note;
}

QString MachinePostRemovalActions::add_current_user_as_admin_mysql(const QString &userName)
{
    return adminGrant::addCurrentUserAsAdminMysql(userName, supervisorDatabase::mysqlTarget(QStringLiteral("vexa"))).note;
}

bool MachinePostRemovalActions::removeVexasupeAccount()
{
    return removalActions::removeVexasupeAccount().succeeded;
}

bool MachinePostRemovalActions::removeVexaproxyAccount()
{
    return removalActions::removeVexaproxyAccount().succeeded;
}

bool MachinePostRemovalActions::removeLogs()
{
    return removalActions::removeLogs().succeeded;
}

QStringList MachinePostRemovalActions::removeDb(double supervisorVersion)
{
    // The library decides PostgreSQL or MySQL from the version text; the number's shortest text
    // ("7.5", "6.1") reads back as the same number.
    QStringList texts;
    // Each error box adds its text in the library's order; an empty list means there is no box to
    // show.
    for (const removalActions::ErrorBox &box : removalActions::removeDb(QString::number(supervisorVersion)).errorBoxes)
        texts << box.text;
    return texts;
}

void MachinePostRemovalActions::removeVxdir()
{
    removalActions::removeVxdir();
}
