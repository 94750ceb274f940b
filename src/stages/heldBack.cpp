/*
 * Works out which of a run's uninstalls and installs go ahead when some packages are missing.
 * decide marks each install whose package is missing, then spreads the mark to installs that
 * depend on a marked one until nothing changes. It then splits the given lists and writes one
 * reason for each held back install.
 */
#include "stages/heldBack.h"

namespace heldBack {

namespace {

// True when a component of that name is in the list; a linear scan.
bool listed(const QList<moduleUtils::Component> &components, const QString &name)
{
    for (const moduleUtils::Component &component : components) {
        if (component.name == name)
            return true;
    }
    return false;
}

}  // namespace

Choice decide(const QList<moduleUtils::Component> &uninstalls, const QList<moduleUtils::Component> &installs,
              const QMap<QString, QString> &missing)
{
    QMap<QString, QString> causeOf;  // held back component -> the component whose package is missing
    // Only installs are seeded: a missing entry that names no install of this run is ignored.
    for (const moduleUtils::Component &component : installs) {
        if (missing.contains(component.name))
            causeOf.insert(component.name, component.name);
    }
    // Until nothing changes: a dependency may come after its dependent in the manifest.
    for (bool grew = !causeOf.isEmpty(); grew;) {
        // Example: installs vexa-worker (depends on vexa-core) then vexa-core, and missing holds
        // vexa-core. The seed marks vexa-core, this pass marks vexa-worker with cause vexa-core,
        // and the next pass adds nothing and stops.
        grew = false;
        for (const moduleUtils::Component &component : installs) {
            if (causeOf.contains(component.name))
                continue;
            for (const QString &dependency : component.dependencies) {
                if (causeOf.contains(dependency)) {
                    // The dependency's own cause is copied, so a chain of held back components
                    // names the one whose package is missing, not the nearest link.
                    causeOf.insert(component.name, causeOf.value(dependency));
                    grew = true;
                    break;
                }
            }
        }
    }

    Choice choice;
    // A held back component is also dropped from the uninstalls, so its installed version stays;
    // an uninstall with no install in this run is always kept.
    for (const moduleUtils::Component &component : uninstalls) {
        if (!causeOf.contains(component.name))
            choice.uninstalls << component;
    }
    for (const moduleUtils::Component &component : installs) {
        if (!causeOf.contains(component.name)) {
            choice.installs << component;
            continue;
        }
        const QString cause = causeOf.value(component.name);
        QString reason = cause == component.name
                             ? QStringLiteral("Not installing %1: its package %2").arg(component.name, missing.value(cause))
                             : QStringLiteral("Not installing %1: it depends on %2, whose package %3")
                                   .arg(component.name, cause, missing.value(cause));
        // The note is added only when the same name was given for removal, which has just been
        // dropped.
        if (listed(uninstalls, component.name))
            reason += QStringLiteral("; the installed %1 is not removed").arg(component.name);
        choice.held << Held{component, cause, reason};
    }
    return choice;
}

}  // namespace heldBack
