// What the finished page does about the supervisor's database and the leftovers of an uninstall,
// decided from what was installed and uninstalled: whether to make the installing user a farm
// administrator (and in which database), and which clean-up rows to show.
#pragma once

#include "utils/base/platform.h"
#include "utils/cleanup/adminGrant.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace cleanupPlan {

struct Inputs {
    QStringList installList;
    QStringList uninstallList;
    QMap<QString, QString> confirmedInstalled;    // name -> version
    QMap<QString, QString> confirmedUninstalled;  // name -> version
    QStringList manifestComponents;               // the names of every component of the manifest
};

struct Plan {
    bool grantAdmin = false;          // a supervisor was installed
    QString installedSupervisorVersion;
    bool removeVexasupeRow = false;
    bool removeDatabaseRow = false;
    bool removeLogsRow = false;
    bool removeVexaproxyRow = false;
    bool removeVxdirRow = false;
    QString uninstalledSupervisorVersion;  // what the database row removes by
};

Plan plan(const Inputs &inputs, platform::Os os = platform::current());

// The grant in the database of the installed supervisor's version, at the product's usual places.
adminGrant::Outcome grantAdmin(const QString &userName, const QString &supervisorVersion,
                               platform::Os os = platform::current());

}  // namespace cleanupPlan
