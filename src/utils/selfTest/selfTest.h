// The self-test: whether the farm really works on this machine after an install (or on demand),
// not merely whether the package tool returned 0. Each check is one row of a table (name, result,
// detail); a check whose precondition is missing (no worker installed) is skipped, not failed.
// Read-only apart from the basic test job it submits: it never starts, stops or reconfigures a
// service, a package or vx.conf.
//
//   selfTest::Settings settings;
//   settings.manifest = moduleUtils::loadModule(path);
//   const QList<selfTest::Check> checks = selfTest::run(settings, selfTest::thisMachine());
//   console::writeOut(selfTest::table(checks));
#pragma once

#include "utils/core/moduleUtils.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace selfTest {

inline const QString kPassed = QStringLiteral("passed");
inline const QString kFailed = QStringLiteral("failed");
inline const QString kSkipped = QStringLiteral("skipped");

// The default bound on the basic test job, in seconds.
constexpr int kDefaultJobBoundSeconds = 60;

struct Check {
    QString name;    // "vexa-core version", "worker service", "supervisor ping", ...
    QString result;  // kPassed, kFailed or kSkipped
    QString detail;
};

// What the self-test reads from this machine. thisMachine() asks the package tool, the services
// and the host's name; tests put scripted answers in their place.
struct Machine {
    // The installed version of a package, or nothing when it is not installed.
    std::function<std::optional<QString>(const QString &component)> installedVersion;
    // Of a farm service ("supervisor", "worker"): installed, how it runs ("service", "desktop" or
    // empty) and how it starts at boot or login ("service", "desktop", "desktop-all" or empty).
    std::function<bool(const QString &service)> serviceInstalled;
    std::function<QString(const QString &service)> serviceRunning;
    std::function<QString(const QString &service)> serviceAutostart;
    // What the service manager says: the exit status of the init script's status action (0: it
    // runs), or nothing when the service has none. Unset: not asked.
    std::function<std::optional<int>(const QString &service)> serviceStatus;
    QString hostName;
    QStringList localAddresses;  // IPv4 addresses of the host name, without 127.0.0.1
    QString workerAddress;       // where this machine's worker answers its pings (workerAddress())
    QString userName;            // the user the test job is submitted as
    QString vxConfPath;          // the vx.conf the farm API reads
};
Machine thisMachine();

// Where this machine's worker answers, from vx.conf's settings: the address it reports to the farm
// (vx_report_address), else the one it listens on (vx_listen_address) unless that is every
// address, else localhost.
QString workerAddress(const QVariantMap &vxConf);

struct Settings {
    // The manifest of the run; null when there is none (the version checks are then skipped).
    std::shared_ptr<moduleUtils::Manifest> manifest;
    QString osKey;       // this machine's section of the manifest
    QString workerMode;  // how the worker was chosen to run: "service", "desktop" or empty (as it runs)
    int jobBoundSeconds = kDefaultJobBoundSeconds;
    int jobPollIntervalMs = 1000;
};

// Runs every check, in table order. Needs a Qt application object (the job watcher reports through
// the event loop).
QList<Check> run(const Settings &settings, const Machine &machine);

bool anyFailed(const QList<Check> &checks);

// The table printed on standard output, with a head line and one line per check.
QString table(const QList<Check> &checks);
// The checks as JSON objects {"check", "result", "detail"}, for the JSON report.
QJsonArray toJson(const QList<Check> &checks);

}  // namespace selfTest
