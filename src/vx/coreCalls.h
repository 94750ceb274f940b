// Internal helpers of the library's operations: calling the core and shaping arguments.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace vx::detail {

// The core operation with plain-data arguments; the core's errors pass through.
QVariant callCore(const QString &operation, const QVariantList &arguments = {});

// "Identifiers, one or more": the first identifier followed by the others.
QVariantList identifiers(const QVariant &first, const QVariantList &more);

bool isMapping(const QVariant &value);
// A list proper (QVariantList or QStringList), not any other sequence.
bool isList(const QVariant &value);

}  // namespace vx::detail
