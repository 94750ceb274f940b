// rpm's ordering of versions, for choosing among the instances of a package that rpm lists when
// it is installed more than once (multilib, or versions side by side).
#pragma once

#include <QString>
#include <QStringList>

namespace rpmVersion {

// rpm's segment comparison (rpmvercmp): digits compare as numbers and above letters, "~" sorts
// before everything (pre-releases), "^" after the base version. <0, 0 or >0.
int compareSegments(const QString &a, const QString &b);

// Compares "VERSION-RELEASE" texts: the versions first, then the releases.
int compare(const QString &a, const QString &b);

// The highest of the "VERSION-RELEASE" texts; empty for an empty list.
QString highest(const QStringList &versions);

}  // namespace rpmVersion
