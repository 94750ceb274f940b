// A connection test of a MySQL/MariaDB server through the client library (MariaDB Connector/C),
// loaded when first needed so that a machine without it still runs the installer.
#pragma once

#include <QString>

namespace databaseConnection {

struct Target {
    QString host = QStringLiteral("localhost");
    QString user = QStringLiteral("root");
    QString password;            // never logged
    QString database = QStringLiteral("mysql");
    unsigned int port = 0;       // 0: the library's default
    QString socket;              // empty: MYSQL_UNIX_PORT when set, else the library's built-in path
    unsigned int timeoutSeconds = 5;
};

enum class Outcome { Connected, Failed, NoClientLibrary };

struct Result {
    Outcome outcome = Outcome::Failed;
    QString error;  // the library's message on failure (it names the user, never the password)
};

// Connects and closes at once.
Result tryConnect(const Target &target);

// Whether the client library could be loaded.
bool clientLibraryAvailable();

// Tests make the library look missing (another file name to load) or restore the usual names.
void setClientLibraryNamesForTesting(const QStringList &names);

}  // namespace databaseConnection
