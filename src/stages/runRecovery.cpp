/*
 * Finishes what a killed run left half done, before a new run acts. finishInterruptedRun loads the
 * journal and stops with its error if it cannot be trusted. On a dpkg system it next replays
 * dpkg's pending work, then repairs each component the package tool reports half done by
 * configuring, completing the upgrade, installing the journal's package or removing it. Last it
 * finishes each journal step in package order and clears it from the journal. Each action becomes
 * a Repair, logged as a warning when it succeeded and as an error otherwise.
 */
#include "stages/runRecovery.h"

#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/platform/commonUtils.h"
#include "utils/programs/dpkgRepair.h"
#include "utils/programs/keptPackages.h"
#include "utils/programs/programUtils.h"

#include <QFileInfo>

namespace runRecovery {

namespace {

bool usesDpkg()
{
    // Both must hold: the dpkg audit and replay run only on Linux systems whose package tool is
    // dpkg.
    return platform::current() == platform::Os::Linux && commonUtils::usesDpkg();
}

QString firstLine(const QString &text)
{
    // Package tool errors can run to many lines; only the first non-blank one goes into a repair's
    // text.
    return text.trimmed().section(QLatin1Char('\n'), 0, 0);
}

const runJournal::Step *stepOf(const runJournal::Journal &journal, const QString &component)
{
    // The first step for the component wins; it is looked up before any finish changes the
    // journal.
    for (const runJournal::Step &step : journal.steps()) {
        if (step.component == component)
            return &step;
    }
    return nullptr;
}

// Installs the package a journal step names once its digest checks; what was done, or why not.
bool installFromJournal(const runJournal::Step &step, QString *done)
{
    // Nothing is installed unless the journal names a package whose digest matches; success also
    // needs the package tool to report the component installed afterwards, not just a good exit.
    if (step.package.isEmpty()) {
        *done = QStringLiteral("the journal names no package to install it from");
        return false;
    }
    if (const std::optional<QString> bad = checkDigest(step.package, step.digest)) {
        *done = QStringLiteral("not installed from %1: %2").arg(step.package, *bad);
        return false;
    }
    const CommandResult installed = Program::install(step.package);
    if (!Program::succeeded(installed) || !Program(step.component).state(false).installed()) {
        *done = QStringLiteral("the install from %1 failed: %2").arg(step.package, firstLine(installed.err));
        return false;
    }
    *done = QStringLiteral("installed %1 from %2").arg(step.versionAfter, step.package);
    return true;
}

// Puts the version a step started from back from its kept package.
bool rollBack(const runJournal::Step &step, const QString &keptFolder, QString *done)
{
    // Nothing to put back when the component was not installed before the step.
    if (!step.versionBefore)
        return false;
    // Only a kept package stored for exactly this component and earlier version is used, and only
    // when verify reports nothing.
    const std::optional<keptPackages::Kept> kept = keptPackages::Store(keptFolder).find(step.component, *step.versionBefore);
    if (!kept || keptPackages::verify(kept->path, kept->digest))
        return false;
    if (!Program::succeeded(Program::install(kept->path)) || !Program(step.component).state(false).installed())
        return false;
    *done += QStringLiteral("; put %1 back from its kept package").arg(*step.versionBefore);
    return true;
}

CommandResult removeComponent(const QString &component)
{
    return Program(component).uninstall();
}

// A component its package tool holds half done: configured, reinstalled or removed.
Repair repairHalfDone(const QString &component, const PackageStatus &status, const runJournal::Journal &journal)
{
    Repair repair{component, QStringLiteral("%1 %2").arg(stateName(status.state), status.version), QString(), false};
    QStringList done;
    Program program(component);
    // The state's own repair is tried first; when it fails, or the state has none, the journal's
    // package is tried, and removal is the last resort.
    switch (status.state) {
    case PackageState::Unpacked:
    case PackageState::HalfConfigured:
    case PackageState::TriggersAwaited:
    case PackageState::TriggersPending:
        if (program.configure().ok() && program.state(false).installed()) {
            repair.done = QStringLiteral("configured it");
            repair.ok = true;
            return repair;
        }
        done << QStringLiteral("configuring it failed");
        break;
    case PackageState::InterruptedUpgrade:
        if (program.completeInterruptedUpgrade().ok() && program.state(false).installed()) {
            repair.done = QStringLiteral("completed the upgrade");
            repair.ok = true;
            return repair;
        }
        done << QStringLiteral("completing the upgrade failed");
        break;
    default:
        break;
    }
    if (const runJournal::Step *step = stepOf(journal, component)) {
        QString installed;
        const bool ok = installFromJournal(*step, &installed);
        done << installed;
        if (ok) {
            repair.done = done.join(QStringLiteral("; "));
            repair.ok = true;
            return repair;
        }
    }
    const CommandResult removed = removeComponent(component);
    // Removal counts only when the package tool no longer knows the component at all, not merely
    // when the uninstall exits cleanly.
    const bool gone = removed.ok() && !Program(component).state(false).present();
    done << (gone ? QStringLiteral("removed it") : QStringLiteral("removing it failed: %1").arg(firstLine(removed.err)));
    repair.done = done.join(QStringLiteral("; "));
    // Removed is a machine in order, but not what was asked: the run installs it again if it must.
    repair.ok = gone;
    return repair;
}

// A step the journal still holds, finished.
std::optional<Repair> finishStep(const runJournal::Step &step, const QString &keptFolder)
{
    const PackageStatus status = Program(step.component).state(false);
    // An upgrade step still in its uninstalling phase has a versionAfter, so it is finished as an
    // install: phase "uninstalling" from 7.4-2 to 7.5-1, with 7.4-2 already gone, installs 7.5-1
    // from the journal's package.
    const bool toInstall = step.phase == QLatin1String("installing") || !step.versionAfter.isEmpty();
    if (toInstall) {
        if (status.installed() && status.version == step.versionAfter)
            return std::nullopt;  // done before the kill; only the journal entry was left
        Repair repair{step.component,
                      step.phase == QLatin1String("installing")
                          ? QStringLiteral("its install of %1 was interrupted").arg(step.versionAfter)
                          : QStringLiteral("removed for its upgrade to %1, which never ran").arg(step.versionAfter),
                      QString(), false};
        repair.ok = installFromJournal(step, &repair.done);
        // The old version is put back only when the install failed and nothing is installed; a
        // component still at some version is left as it is.
        if (!repair.ok && !status.installed())
            repair.ok = rollBack(step, keptFolder, &repair.done);
        return repair;
    }
    // A removal step whose component is already gone needs nothing.
    if (!status.present())
        return std::nullopt;
    Repair repair{step.component, QStringLiteral("its removal was interrupted"), QString(), false};
    const CommandResult removed = removeComponent(step.component);
    repair.ok = removed.ok() && !Program(step.component).state(false).present();
    repair.done = repair.ok ? QStringLiteral("completed its removal")
                            : QStringLiteral("its removal failed: %1").arg(firstLine(removed.err));
    return repair;
}

// The journal holds steps in the order the killed run began them: an upgrade's removals came
// last-first, so its installs would be finished before the packages they depend on. Removals go
// first, in reverse manifest order, then installs in manifest order (names: the manifest's
// components, then any the journal alone names).
QList<runJournal::Step> stepsInPackageOrder(const QList<runJournal::Step> &steps, const QStringList &names)
{
    // Steps are classed by versionAfter alone, empty meaning a removal. Example: names a, b, c
    // with removals of a and c and an install of b give c, a, then b.
    QList<runJournal::Step> removals;
    QList<runJournal::Step> installs;
    for (const QString &name : names) {
        for (const runJournal::Step &step : steps) {
            if (step.component != name)
                continue;
            if (step.versionAfter.isEmpty())
                removals.prepend(step);
            else
                installs << step;
        }
    }
    return removals + installs;
}

}  // namespace


std::optional<QString> checkDigest(const QString &package, const QString &digest)
{
    // "sha256:AB12" gives sha256 and AB12, compared case-insensitively; an empty digest, "md5"
    // with no colon or any other algorithm counts as no digest, so the package is refused.
    const QString algorithm = digest.section(QLatin1Char(':'), 0, 0);
    const QString expected = digest.section(QLatin1Char(':'), 1);
    if ((algorithm != QLatin1String("md5") && algorithm != QLatin1String("sha256")) || expected.isEmpty())
        return QStringLiteral("the journal records no digest for it");
    const std::optional<QString> actual = keptPackages::fileDigest(package, algorithm);
    if (!actual)
        return QStringLiteral("it is missing or cannot be read");
    if (actual->compare(expected, Qt::CaseInsensitive) != 0)
        return QStringLiteral("its %1 differs from the journal's").arg(algorithm);
    return std::nullopt;
}

Outcome finishInterruptedRun(runJournal::Journal &journal, const QList<moduleUtils::Component> &components,
                             const QString &keptFolder, const std::function<PackageStatus(const QString &)> &stateOf)
{
    Outcome outcome;
    // An untrusted journal returns at once with no repairs, leaving the caller only the error.
    if (const std::optional<QString> error = journal.load()) {
        outcome.untrusted = *error;
        return outcome;
    }
    if (usesDpkg()) {
        const dpkgRepair::Audit audit = dpkgRepair::audit();
        // One Repair named dpkg records the replay; its ok follows the configure command's exit
        // alone.
        if (!audit.clean()) {
            const CommandResult configured = dpkgRepair::configurePending();
            outcome.repairs << Repair{QStringLiteral("dpkg"),
                                      audit.interrupted() ? QStringLiteral("dpkg was interrupted")
                                                          : QStringLiteral("dpkg --audit: ") + firstLine(audit.report),
                                      configured.ok() ? QStringLiteral("ran dpkg --configure -a")
                                                      : QStringLiteral("dpkg --configure -a failed: ") + firstLine(configured.err),
                                      configured.ok()};
        }
    }
    // Manifest components come first in manifest order, then any name only the journal holds, so
    // stepsInPackageOrder drops no step.
    QStringList names;
    for (const moduleUtils::Component &component : components)
        names << component.name;
    for (const runJournal::Step &step : journal.steps()) {
        if (!names.contains(step.component))
            names << step.component;
    }
    for (const QString &name : names) {
        // Once dpkg's own journal was replayed, answers asked before it are out of date.
        const PackageStatus status = stateOf && outcome.repairs.isEmpty() ? stateOf(name) : Program(name).state(false);
        if (status.needsRepair())
            outcome.repairs << repairHalfDone(name, status, journal);
    }
    // Half-done repairs run before the journal's steps, so each step sees the state they left;
    // finish runs for every step whatever its outcome, and a journal that cannot be rewritten is
    // logged while the next step still runs.
    for (const runJournal::Step &step : stepsInPackageOrder(journal.steps(), names)) {
        if (const std::optional<Repair> repair = finishStep(step, keptFolder))
            outcome.repairs << *repair;
        if (const std::optional<QString> error = journal.finish(step.component))
            VLOG_ERROR(*error);
    }
    for (const Repair &repair : outcome.repairs) {
        if (repair.ok)
            VLOG_WARNING(logLine(repair));
        else
            VLOG_ERROR(logLine(repair));
    }
    return outcome;
}

QString logLine(const Repair &repair)
{
    // Example: "Finishing what an interrupted run left half done: dpkg: dpkg was interrupted; ran
    // dpkg --configure -a".
    return QStringLiteral("Finishing what an interrupted run left half done: %1: %2; %3")
        .arg(repair.component, repair.found, repair.done);
}

}  // namespace runRecovery
