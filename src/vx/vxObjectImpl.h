// Template definitions for vxObject.h.
#pragma once

#include "vx/errors.h"

#include <QList>

namespace vx {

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

template <typename R>
QList<R> wrapRecords(const QVariant &result)
{
    QList<R> records;
    for (const QVariant &element : result.toList())
        records << R(element.toMap());
    return records;
}

}  // namespace vx
