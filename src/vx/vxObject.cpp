#include "vx/vxObject.h"

#include "vx/errors.h"
#include "vx/warnings.h"

namespace vx {

QVariant VXObject::at(const QString &field) const
{
    const auto it = constFind(field);
    if (it == constEnd())
        throw KeyError(field);
    return it.value();
}

QVariant VXObject::getOrSetMethod(const QString &property, const std::optional<QVariant> &value,
                                  const CallSite &site)
{
    warnings::warnOncePerLocation(
        warnings::Category::Deprecation,
        QStringLiteral("Method-style access for vxObject attributes is deprecated, use dictionary-style "
                       "access: job['%1']")
            .arg(property),
        site);
    if (value)
        insert(property, *value);
    return at(property);
}

}  // namespace vx
