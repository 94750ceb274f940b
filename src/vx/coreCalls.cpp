/*
 * Thin helpers: callCore passes an operation and its arguments to native::call unchanged,
 * identifiers puts the first identifier before the rest, and isMapping and isList test a
 * QVariant's exact stored type.
 */
#include "vx/coreCalls.h"

#include "vx/nativeCore.h"

namespace vx::detail {

QVariant callCore(const QString &operation, const QVariantList &arguments)
{
    return native::call(operation, arguments);
}

QVariantList identifiers(const QVariant &first, const QVariantList &more)
{
    QVariantList all{first};
    all << more;
    return all;
}

bool isMapping(const QVariant &value)
{
    // Only these two exact types count; any other map-like type does not.
    return value.userType() == QMetaType::QVariantMap || value.userType() == QMetaType::QVariantHash;
}

bool isList(const QVariant &value)
{
    return value.userType() == QMetaType::QVariantList || value.userType() == QMetaType::QStringList;
}

}  // namespace vx::detail
