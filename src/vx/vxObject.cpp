/*
 * Implements record equality and field access for VXObject. sameValue and sameMapping recurse into
 * each other, so nested lists and mappings compare element by element instead of through
 * QVariant's own equality. The deprecated accessor path warns once per call site, stores any given
 * value and then reads the field back through at.
 */
#include "vx/vxObject.h"

#include "vx/coreCalls.h"
#include "vx/errors.h"
#include "vx/warnings.h"

#include <algorithm>

namespace vx {

namespace {

// A forward declaration is needed because sameMapping and sameValue call each other.
bool sameValue(const QVariant &a, const QVariant &b);

bool sameMapping(const QVariantMap &a, const QVariantMap &b)
{
    // Checking sizes first makes one-way key lookup enough: with equal sizes, if every key of a is
    // found in b, the key sets are the same.
    if (a.size() != b.size())
        return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.constEnd() || !sameValue(it.value(), other.value()))
            return false;
    }
    return true;
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    if (detail::isList(a) && detail::isList(b)) {
        const QVariantList left = a.toList();
        const QVariantList right = b.toList();
        // The sizes are compared before std::equal because its three-iterator form reads right for
        // as many items as left has.
        return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), sameValue);
    }
    if (detail::isMapping(a) && detail::isMapping(b))
        return sameMapping(a.toMap(), b.toMap());
    // Scalars and mixed kinds fall back on QVariant's ==, so a list compared with a mapping is
    // unequal.
    return a == b;
}

}  // namespace

bool operator==(const VXObject &a, const VXObject &b)
{
    return sameMapping(a, b);
}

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
    // The value is stored before reading, so a setter call returns what it stored. Only a read of
    // an absent field throws KeyError.
    if (value)
        insert(property, *value);
    return at(property);
}

}  // namespace vx
