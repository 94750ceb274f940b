// Helpers of the tests that use the real package tools (root only): running a tool directly,
// waiting for the package database's lock, throw-away .deb and .rpm packages, and a guard that
// purges them again, pass or fail.
#pragma once

#include "utils/base/commandRunner.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace realPackages {

// Runs an argument list with the process runner, whatever runner is installed.
CommandResult runReal(const QStringList &args);
bool haveProgram(const QString &path);
// Root on Linux with no test root: the package tools act on this machine (a test host).
bool realLinuxRoot();

// Another dpkg or rpm (another test, apt) may hold the database lock for a moment.
CommandResult waitingForTheLock(const std::function<CommandResult()> &action);

// Removes the named packages when it goes, whatever the test did.
class PackageGuard {
public:
    PackageGuard(QStringList debs, QStringList rpms);
    ~PackageGuard();
    PackageGuard(const PackageGuard &) = delete;
    PackageGuard &operator=(const PackageGuard &) = delete;

private:
    void cleanUp();
    QStringList debs_;
    QStringList rpms_;
};

// What a .deb adds to its one payload file and one configuration file (which dpkg -r keeps).
struct DebExtras {
    QString depends;   // the Depends field, when not empty
    QString preinst;   // shell script bodies, when not empty
    QString postinst;
};

QString buildDeb(const QTemporaryDir &dir, const QString &name, const QString &version,
                 const QString &fileName = QString(), const DebExtras &extras = {});

// A noarch .rpm with one payload file; luaPost, when not empty, is its %post as a built-in lua
// script (a shell script would make the package need /bin/sh, which Debian's rpm database lacks).
QString buildRpm(const QTemporaryDir &dir, const QString &name, const QString &version,
                 const QString &release, const QString &luaPost = QString());

}  // namespace realPackages
