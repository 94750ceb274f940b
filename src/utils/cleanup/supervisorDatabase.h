// Where the supervisor keeps its farm users: a PostgreSQL server that comes with the product from
// supervisor 7.0 on, MySQL (or MariaDB) before. The locations and accounts by platform.
#pragma once

#include "utils/base/platform.h"
#include "utils/cleanup/psqlClient.h"
#include "utils/services/databaseConnection.h"

#include <QString>

namespace supervisorDatabase {

// The number of a version text: hyphens read as full stops, the first two parts as a decimal
// number ("7.5-0" is 7.5, "6.10-2" is 6.1); 0 when it does not read as one.
double versionNumber(const QString &version);
bool usesPostgres(const QString &version);

// The product's folder: /usr/local/zmt, /Applications/zmt or C:/Program Files/zmt, as seen on
// this machine (below the test root when one is set).
QString productDir(platform::Os os = platform::current());

// The product's PostgreSQL client, port and database.
psqlClient::Access postgresAccess(platform::Os os = platform::current());

// MySQL as root without a password on this host: port 3300 on Windows, /tmp/mysql.sock on macOS.
// An empty database means none.
databaseConnection::Target mysqlTarget(const QString &database, platform::Os os = platform::current());

// The permission bits of a farm administrator.
constexpr long long kAdminAccess = 1073741824;

}  // namespace supervisorDatabase
