/*
 * Adds the installing user to the supervisor's user table with root's access level: through psql
 * for PostgreSQL supervisors, or through MysqlSession for MySQL ones. Both paths skip a user
 * already present, comparing names case-insensitively, then read root's access and insert one row.
 * Only an attempted insert produces a filled Outcome, through finish; every earlier stop logs why
 * and returns an empty one.
 */
#include "utils/cleanup/adminGrant.h"

#include "utils/base/log.h"
#include "utils/cleanup/mysqlSession.h"
#include "utils/cleanup/supervisorDatabase.h"

namespace adminGrant {

namespace {

QString alreadyThere(const QString &userName)
{
    return QStringLiteral("User '%1' already exists in the Vexa user database").arg(userName);
}

QString knownLevelWarning(const QString &reason)
{
    return QStringLiteral("Could not determine root's admin level.  Using a known admin level. %1").arg(reason);
}

// Builds the note shown to the user and logs it once, at info level on success and at error level
// on failure.
Outcome finish(bool added, const QString &userName)
{
    Outcome outcome;
    outcome.added = added;
    outcome.note = added ? QStringLiteral("Added user '%1' to the Vexa user database as an admin").arg(userName)
                         : QStringLiteral("ERROR: Unable to add user '%1' to the Vexa user database as an admin")
                               .arg(userName);
    if (added)
        VLOG_INFO(outcome.note);
    else
        VLOG_ERROR(outcome.note);
    return outcome;
}

// Whether the vexa role exists; the other statements run as it.
bool vexaRoleExists(const psqlClient::Access &access)
{
    // The role check passes zmt where the later statements pass vexa. A failed command is treated
    // as output 0, which parses as a count of 0 and ends in the does-not-exist warning rather than
    // the parse error.
    const psqlClient::Result check = psqlClient::runCommand(
        access, QStringLiteral("zmt"), QStringLiteral("SELECT COUNT(*) FROM pg_roles WHERE rolname='vexa'"));
    QString output = check.output;
    if (!check.succeeded()) {
        VLOG_WARNING(QStringLiteral("Role check for vexa FAILED..."));
        output = QStringLiteral("0");
    }
    bool isNumber = false;
    const long long count = output.toLongLong(&isNumber);
    if (!isNumber) {
        VLOG_ERROR(QStringLiteral("No role \"vexa\" exists in the PostgreSQL database, it is likely that the zmt "
                                  "database was not initialized correctly."));
        return false;
    }
    if (count != 1) {
        VLOG_WARNING(QStringLiteral("PostgreSQL role 'vexa' does not exist, it's likely that DB initialization has "
                                    "failed during supervisor installation"));
        return false;
    }
    VLOG_INFO(QStringLiteral("PostgreSQL role \"vexa\" exists"));
    return true;
}

}  // namespace

Outcome addCurrentUserAsAdminPgsql(const QString &userName, const psqlClient::Access &access)
{
    if (!vexaRoleExists(access))
        return {};
    const QString vexa = QStringLiteral("vexa");
    // The name is passed as a variable and referenced as :'username', so it reaches each statement
    // as a quoted literal, not as spliced text.
    const QMap<QString, QString> nameVariable{{QStringLiteral("username"), userName}};

    const psqlClient::Result existing = psqlClient::run(
        access, vexa, QStringLiteral("SELECT COUNT(*) FROM vexa.userinfo WHERE lower(name) = lower(:'username');"),
        nameVariable);
    if (!existing.succeeded()) {
        VLOG_ERROR(existing.error);
        return {};
    }
    bool isNumber = false;
    // toLongLong runs before the && reads isNumber. A count of 1 or more, such as an existing
    // Alice when asked for alice, skips the insert; output that does not parse falls through to
    // adding.
    if (existing.output.toLongLong(&isNumber) >= 1 && isNumber) {
        VLOG_INFO(alreadyThere(userName));
        return {};
    }

    // kAdminAccess is used when root's query fails or its access is not a number; the two cases
    // log different reasons.
    long long level = supervisorDatabase::kAdminAccess;
    const psqlClient::Result root =
        psqlClient::run(access, vexa, QStringLiteral("SELECT access FROM vexa.userinfo WHERE name='root';"));
    bool levelRead = false;
    const long long rootLevel = root.output.toLongLong(&levelRead);
    if (root.succeeded() && levelRead)
        level = rootLevel;
    else
        VLOG_WARNING(knownLevelWarning(root.succeeded() ? QStringLiteral("'%1' is not a number").arg(root.output)
                                                        : root.error));

    QMap<QString, QString> rowVariables = nameVariable;
    // The level travels as text and becomes an integer again through the CAST in the statement.
    rowVariables.insert(QStringLiteral("access"), QString::number(level));
    const psqlClient::Result insert = psqlClient::run(
        access, vexa,
        QStringLiteral("INSERT INTO vexa.userinfo (name, access) VALUES (:'username', CAST(:'access' AS integer));"),
        rowVariables);
    return finish(insert.succeeded(), userName);
}

Outcome addCurrentUserAsAdminMysql(const QString &userName, const databaseConnection::Target &target)
{
    MysqlSession session;
    QString error;
    if (!session.open(target, &error)) {
        VLOG_ERROR(QStringLiteral("Could not connect to the supervisor database to create an admin user"));
        return {};
    }
    const MysqlSession::Result existing =
        session.run(QStringLiteral("SELECT name FROM vexa.user WHERE LOWER(name) = LOWER(?)"), {userName});
    if (!existing.ok) {
        VLOG_ERROR(existing.error);
        return {};
    }
    if (!existing.rows.isEmpty()) {
        VLOG_INFO(alreadyThere(userName));
        return {};
    }
    const MysqlSession::Result root = session.run(QStringLiteral("SELECT access FROM vexa.user WHERE name='root'"));
    // Unlike the PostgreSQL path, a missing root row stops the grant here; only a NULL or
    // non-numeric access falls back to kAdminAccess.
    if (!root.ok || root.rows.isEmpty()) {
        VLOG_ERROR(QStringLiteral("Could not find 'root' user in database to determine permissions"));
        return {};
    }
    long long level = supervisorDatabase::kAdminAccess;
    bool levelRead = false;
    const std::optional<QString> &cell = root.rows.first().value(0);
    const long long rootLevel = cell ? cell->toLongLong(&levelRead) : 0;
    if (levelRead)
        level = rootLevel;
    else
        VLOG_WARNING(knownLevelWarning(QStringLiteral("'%1' is not a number").arg(cell.value_or(QStringLiteral("NULL")))));

    const MysqlSession::Result insert =
        session.run(QStringLiteral("INSERT INTO user (name, access) VALUES (?, ?)"), {userName, QVariant(level)});
    if (!insert.ok)
        VLOG_ERROR(insert.error);
    // A success also needs at least one affected row, so an accepted insert that adds nothing is
    // reported as a failure.
    return finish(insert.ok && insert.affectedRows > 0, userName);
}

}  // namespace adminGrant
