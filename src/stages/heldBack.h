// Nothing is removed before its replacement is in hand: a component whose package is not in the
// storage directory (it failed to download or its digest check) is neither uninstalled nor
// installed, and neither are the components of the run that depend on it, directly or through
// another held back. The rest of the run goes on.
#pragma once

#include "utils/core/moduleUtils.h"

#include <QList>
#include <QMap>
#include <QString>

namespace heldBack {

struct Held {
    moduleUtils::Component component;
    QString cause;   // the component whose package is missing: itself, or what it depends on
    QString reason;  // "Not installing vexa-worker: it depends on vexa-core, whose package ..."
    bool own() const { return cause == component.name; }
};

struct Choice {
    QList<moduleUtils::Component> uninstalls;  // in the order given, without the held back
    QList<moduleUtils::Component> installs;
    QList<Held> held;  // in the order of the installs given
};

// missing: component -> why its package is not in hand, as the end of "whose package ..." ("failed
// to download or failed its digest check"). Only components to be installed are held back: a
// removal needs no package.
Choice decide(const QList<moduleUtils::Component> &uninstalls, const QList<moduleUtils::Component> &installs,
              const QMap<QString, QString> &missing);

}  // namespace heldBack
