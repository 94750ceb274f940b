// The database settings of vx.conf: host, user, password and port, with their defaults. The
// password is never logged or shown.
#pragma once

#include <QString>

namespace databaseCredentials {

struct Credentials {
    QString host = QStringLiteral("localhost");
    QString user = QStringLiteral("root");
    QString password;
    QString port = QStringLiteral("3306");
};

// Reads `path` line by line: lines whose first non-blank character is "#" are skipped; "key = value"
// (blanks around "=" and at both ends ignored) with one of database_host, database_user,
// database_password or database_port sets that entry, a later line winning. A file that does not
// exist gives the defaults.
Credentials read(const QString &path);

// The same from this machine's vx.conf.
Credentials getDatabaseCredentials();

}  // namespace databaseCredentials
