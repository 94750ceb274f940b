// The first thing a run that changes packages does: finishing what a killed or interrupted run
// left half done. An interrupted dpkg is folded in (dpkg --configure -a); a component of the
// manifest that its package tool holds half done is configured, or reinstalled from the verified
// package the run journal names, or removed; then each step the journal still holds is finished
// (its install done from the journal's package, or its removal completed) and taken off the journal.
//
//   runJournal::Journal journal(stateFolder);
//   runRecovery::Outcome recovered = runRecovery::finishInterruptedRun(journal, components, keptFolder);
//   if (recovered.untrusted) ... stop the run with the reason
#pragma once

#include "stages/runJournal.h"
#include "utils/core/moduleUtils.h"
#include "utils/programs/packageState.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace runRecovery {

// One thing found half done and what was done about it.
struct Repair {
    QString component;  // a component, or "dpkg" for dpkg's own journal
    QString found;      // "unpacked 7.5-1", "removed for its upgrade to 7.5-1, which never ran", ...
    QString done;       // "configured it", "installed 7.5-1 from /srv/.../vexa-worker_7.5-1_all.deb", ...
    bool ok = false;
};

struct Outcome {
    // The journal cannot be trusted (runJournal::Journal::load): nothing was touched.
    std::optional<QString> untrusted;
    QList<Repair> repairs;
};

// components: the manifest's for this machine. keptFolder: the kept packages (keptPackages), for a
// step whose new package is gone and whose old version is not installed.
// stateOf: how the components' states are asked before anything is repaired (the caller's cached
// answers; the package tool's own when empty).
Outcome finishInterruptedRun(runJournal::Journal &journal, const QList<moduleUtils::Component> &components,
                             const QString &keptFolder,
                             const std::function<PackageStatus(const QString &)> &stateOf = {});

// "Finishing what an interrupted run left half done: vexa-worker: unpacked 7.5-1; configured it"
QString logLine(const Repair &repair);

// Whether the package file has the digest a journal step recorded ("md5:<hex>", "sha256:<hex>");
// the reason when not.
std::optional<QString> checkDigest(const QString &package, const QString &digest);

}  // namespace runRecovery
