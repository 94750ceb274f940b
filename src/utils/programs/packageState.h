// What the platform's package machinery records about one package, told truthfully: only a
// package that is fully installed counts as installed. A package left half done by a failed or
// killed install is a state of its own, so callers can repair it, remove it or report it instead
// of taking it for installed and current.
//
//   PackageStatus status = Program(QStringLiteral("vexa-worker")).state(false);
//   if (status.needsRepair())
//       VLOG_WARNING(stateName(status.state) + " " + status.detail);
#pragma once

#include "utils/base/commandRunner.h"

#include <QString>
#include <QStringList>
#include <optional>

enum class PackageState {
    NotInstalled,        // unknown to the package tool, or removed
    Installed,           // fully installed and configured: the only installed state
    ConfigFiles,         // dpkg: removed, its configuration files kept
    HalfInstalled,       // dpkg: unpacking (or removal) started and did not finish
    Unpacked,            // dpkg: files in place, never configured (a failed dependency, say)
    HalfConfigured,      // dpkg: its configure script failed or was interrupted
    TriggersAwaited,     // dpkg: waits for another package to process its triggers
    TriggersPending,     // dpkg: its own triggers were never processed
    ReinstallRequired,   // dpkg's reinst-required flag: only a reinstall or a forced removal helps
    InterruptedUpgrade,  // rpm: several versions of one architecture recorded at once
    FilesMissing,        // macOS: the receipt is there, files it lists are not
    Unknown,             // the package tool could not be asked
};

// The word for a state in log lines and reports: dpkg's own words where dpkg has them
// ("half-configured"), else "installed", "not installed", "interrupted upgrade", "files missing",
// "unknown".
QString stateName(PackageState state);

struct PackageStatus {
    PackageState state = PackageState::NotInstalled;
    // The version the package tool records, also for a package left half done; empty when none.
    // With several versions recorded (rpm), the highest.
    QString version;
    // Every version recorded, when there are several (rpm: "7.4-2.x86_64"), in the tool's order.
    QStringList instances;
    // What the tool said beyond the state: dpkg's Status words, missing files (macOS).
    QString detail;

    bool installed() const { return state == PackageState::Installed; }
    // The version only when fully installed: a half-done package is not installed at its version.
    std::optional<QString> installedVersion() const;
    // Whether the package tool holds something of the package that an uninstall must take away.
    bool present() const;
    // Present but not fully installed: to be repaired, reinstalled or removed.
    bool needsRepair() const { return present() && !installed(); }
};

namespace packageState {

// dpkg-query -W -f='${Status} ${Version}\n' NAME: the first line's want, flag and status words and
// the version. A failed query means dpkg does not know the package (status 1) or could not be
// asked (any other status).
PackageStatus fromDpkgQuery(const CommandResult &query);

// rpm -q --queryformat '%{VERSION}-%{RELEASE} %{ARCH}\n' NAME: one line per recorded instance.
// Instances of different architectures side by side (multilib) are an installed package at the
// highest version; two of one architecture are what rpm -U leaves when stopped between adding
// the new version and erasing the old.
PackageStatus fromRpmQuery(const CommandResult &query);

}  // namespace packageState
