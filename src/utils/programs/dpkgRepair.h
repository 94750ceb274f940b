// Repairs of dpkg's database after a failed or killed run: finding what dpkg left half done,
// finishing it, and naming the dependencies that kept a package from being configured.
//
//   dpkgRepair::Audit audit = dpkgRepair::audit();
//   if (!audit.clean())
//       dpkgRepair::configurePending();  // what dpkg itself says to do
//   for (const auto &missing : dpkgRepair::missingDependencies(result.out + result.err))
//       VLOG_ERROR(dpkgRepair::describe(missing));
#pragma once

#include "utils/base/commandRunner.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace dpkgRepair {

struct Audit {
    // Entries of dpkg's update journal (/var/lib/dpkg/updates) that no dpkg run has folded into
    // its database yet: a dpkg was killed. apt refuses to work then ("dpkg was interrupted, you
    // must manually run 'dpkg --configure -a' to correct the problem").
    QStringList journalEntries;
    // What dpkg --audit printed: the packages it finds half installed, unpacked, half configured
    // or otherwise unfinished. (dpkg --audit exits 0 either way; only its output tells.)
    QString report;

    bool interrupted() const { return !journalEntries.isEmpty(); }
    bool clean() const { return !interrupted() && report.trimmed().isEmpty(); }
};

// Reads the journal folder and runs dpkg --audit.
Audit audit();

// dpkg --configure -a: folds the journal in and configures every package that is unpacked,
// half configured or waiting for triggers. Packages that need their package file again
// (half-installed, reinst-required) stay as they are: reinstall or remove them.
CommandResult configurePending();

// One dependency that kept a package from being configured or unpacked.
struct MissingDependency {
    QString package;     // "vexa-gui"
    QString dependency;  // as the package declares it: "libfoo (>= 2.1)", "liba | libb"
    // Why each alternative does not satisfy it, as (name, what is wrong):
    // ("libfoo", "is not installed"), ("libfoo", "is at version 1.0").
    QList<QPair<QString, QString>> reasons;
};

// The dependency problems in the output of dpkg -i or dpkg --configure, run with English
// messages: "vexa-gui depends on libfoo (>= 2.1); however:" and the pre-dependency form, each with
// the lines below it.
QList<MissingDependency> missingDependencies(const QString &dpkgOutput);

// "vexa-gui needs libfoo (>= 2.1), which is not installed"; with alternatives
// "vexa-gui needs liba | libb: liba is not installed, libb is not installed".
QString describe(const MissingDependency &missing);

}  // namespace dpkgRepair
