/*
 * Maps the platform and the supervisor's version to database details. versionNumber reads a
 * version text, and usesPostgres compares the result with 7.0. productDir resolves the product
 * folder, from which postgresAccess derives the psql path, and mysqlTarget builds the root MySQL
 * connection.
 */
#include "utils/cleanup/supervisorDatabase.h"

#include "utils/base/osPaths.h"

#include <QStringList>

namespace supervisorDatabase {

double versionNumber(const QString &version)
{
    QString dotted = version.trimmed();
    dotted.replace(QLatin1Char('-'), QLatin1Char('.'));
    const QStringList parts = dotted.split(QLatin1Char('.'));
    // A single part gives a whole number, so "7" reads as 7.0. Text that does not parse gives 0,
    // which usesPostgres treats as before 7.0.
    const QString number = parts.mid(0, 2).join(QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0.0;
}

bool usesPostgres(const QString &version)
{
    return versionNumber(version) >= 7.0;
}

QString productDir(platform::Os os)
{
    switch (os) {
    case platform::Os::Windows:
        return osPaths::resolve(QStringLiteral("C:/Program Files/zmt"));
    case platform::Os::MacOS:
        return osPaths::resolve(QStringLiteral("/Applications/zmt"));
    default:
        return osPaths::resolve(QStringLiteral("/usr/local/zmt"));
    }
}

psqlClient::Access postgresAccess(platform::Os os)
{
    psqlClient::Access access;
    // Only the program is set; port, database and host keep Access's defaults.
    access.program = productDir(os) + QStringLiteral("/pgsql/bin/psql");
    return access;
}

databaseConnection::Target mysqlTarget(const QString &database, platform::Os os)
{
    databaseConnection::Target target;
    target.host = QStringLiteral("localhost");
    target.user = QStringLiteral("root");
    target.database = database;
    // On Linux neither port nor socket is set, so the Target's defaults apply.
    if (os == platform::Os::Windows)
        target.port = 3300;
    else if (os == platform::Os::MacOS)
        target.socket = QStringLiteral("/tmp/mysql.sock");
    return target;
}

}  // namespace supervisorDatabase
