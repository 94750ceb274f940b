/*
 * Work's data accessor reads through the shared accessor path. A write also reports a deprecation
 * through warn on every call, on top of getOrSetMethod's once-per-site warning.
 */
#include "vx/work.h"

#include "vx/warnings.h"

namespace vx {

QVariant Work::data(CallSite site)
{
    return getOrSetMethod(QStringLiteral("data"), std::nullopt, site);
}

QVariant Work::data(const QVariant &value, CallSite site)
{
    warnings::warn(warnings::Category::Deprecation,
                   QStringLiteral("data property should not be set directly.  Get/Set package instead."),
                   site);
    return getOrSetMethod(QStringLiteral("data"), value, site);
}

}  // namespace vx
