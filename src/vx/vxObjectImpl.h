// Template definitions for vxObject.h.
#pragma once

#include "vx/errors.h"

#include <QList>

namespace vx {

// Accepts QVariantMap or QVariantHash elements; a hash is converted with toMap. Each element
// passes through R's constructor and is then sliced back to its QVariantMap base, so the returned
// list holds plain mappings.
template <typename R>
QVariantList recordList(const QVariantList &elements)
{
    QVariantList records;
    records.reserve(elements.size());
    for (const QVariant &element : elements) {
        if (element.userType() != QMetaType::QVariantMap && element.userType() != QMetaType::QVariantHash)
            throw ArgumentTypeError(QStringLiteral("%1 record needs a mapping, not %2")
                                        .arg(QString::fromLatin1(R::kTypeName),
                                             QString::fromLatin1(element.typeName())));
        records << QVariant(static_cast<const QVariantMap &>(R(element.toMap())));
    }
    return records;
}

// Turns a supervisor answer into typed records. Every malformed shape is reported as
// ProtocolError, because the bad data came from the answer and not from the caller.
template <typename R>
QList<R> wrapRecords(const QVariant &result)
{
    QList<R> records;
    // A null result means nothing matched and gives an empty list, not an error.
    if (result.isNull())  // nothing found
        return records;
    // Only a QVariantList is accepted here; any other list type, such as a QStringList, throws.
    if (result.userType() != QMetaType::QVariantList)
        throw ProtocolError(QStringLiteral("malformed answer: a list of %1 records was expected, not %2")
                                .arg(QString::fromLatin1(R::kTypeName), QString::fromLatin1(result.typeName())));
    for (const QVariant &element : result.toList()) {
        if (element.userType() != QMetaType::QVariantMap && element.userType() != QMetaType::QVariantHash)
            throw ProtocolError(QStringLiteral("malformed answer: a %1 record must be a mapping, not %2")
                                    .arg(QString::fromLatin1(R::kTypeName),
                                         QString::fromLatin1(element.typeName())));
        // An ArgumentTypeError from R's constructor is rethrown as ProtocolError with its message.
        // Other exceptions pass through unchanged.
        try {
            records << R(element.toMap());
        } catch (const ArgumentTypeError &error) {
            throw ProtocolError(QStringLiteral("malformed answer: %1").arg(error.message()));
        }
    }
    return records;
}

}  // namespace vx
