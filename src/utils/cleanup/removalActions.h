// What the finished page offers after an uninstall: removing the product's service accounts, its
// logs, its database and its install folders. Each action returns what the page shows (the row's
// new label, and for the database the error boxes) and logs what it did. Folders are removed
// without following any link out of them.
#pragma once

#include "utils/base/platform.h"
#include "utils/cleanup/psqlClient.h"
#include "utils/services/databaseConnection.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace removalActions {

struct ErrorBox {
    QString title;
    QString text;
};

struct Result {
    bool succeeded = false;
    QString label;               // the row's new label; empty when it stays
    QList<ErrorBox> errorBoxes;  // critical message boxes to show, in order
};

// The folders by platform, as seen on this machine (below the test root when one is set).
QStringList logDirs(platform::Os os = platform::current());
QStringList installDirs(platform::Os os = platform::current());

// The service accounts of the supervisor and of the worker; an account that does not exist
// counts as removed.
Result removeVexasupeAccount();
Result removeVexaproxyAccount();

// Every log folder of the platform; success when none of them is left.
Result removeLogs(platform::Os os = platform::current());

// The product's database, by the uninstalled supervisor's version: from 7.0 the product's pgsql
// folder (server and data), before that the farm's databases in MySQL, whose automatic start is
// then switched off.
Result removeDb(const QString &supervisorVersion, platform::Os os = platform::current());
Result removeMysqlDatabases(const databaseConnection::Target &server, platform::Os os = platform::current());

// Whether a MySQL data-folder entry is one of the farm's databases: "vexa", digits followed by
// "vexa", or a name beginning with "zmt_".
bool isProductDatabase(const QString &name);

// The install folders of the platform; the row does not change.
Result removeVxdir(platform::Os os = platform::current());

// The label texts of the clean-up rows: before anything was done, and what a row says while its
// action runs and after it.
namespace labels {
QString vexasupeRow();
QString databaseRow();
QString logsRow();
QString vexaproxyRow();
QString vxdirRow();
QString accountRemoved(const QString &account, bool removed);
QString removingLogs();
QString logsRemoved(bool removed);
}  // namespace labels

}  // namespace removalActions
