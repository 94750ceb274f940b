// VXObject: the base of every farm record. A record is a mapping of field names to values and adds
// no state, so records compare, copy and iterate like mappings, and a plain mapping with the same
// keys serves wherever a record is taken. Nested record lists (a job's agenda, subjobs, callbacks)
// hold their records as plain mappings; wrap an element in its record type to use its accessors.
//
// Besides access by key, records offer deprecated accessor methods, one per field:
//   job.priority()      reads the field (a missing-key error when absent)
//   job.priority(50)    stores 50, then reads it back
// Each reports "Method-style access ... is deprecated" on the warning channel, once per call site.
#pragma once

#include "vx/callSite.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace vx {

class VXObject : public QVariantMap {
public:
    VXObject() = default;
    // Copies the mapping (shallowly; Qt containers share until written).
    VXObject(const QVariantMap &data) : QVariantMap(data) {}  // NOLINT: records are mappings

    // The field's value; throws KeyError (the field name) when the record lacks it.
    QVariant at(const QString &field) const;

    // The one operation behind the deprecated accessors: warns (once per call site), stores the
    // value when one is given, then returns the field (KeyError when absent).
    QVariant getOrSetMethod(const QString &property, const std::optional<QVariant> &value = std::nullopt,
                            const CallSite &site = CallSite());
};

// Records compare by value, as python's dicts do: a list equals a list with equal items whether a
// QVariantList or a QStringList holds it, a mapping likewise in a QVariantMap or a QVariantHash. The
// core gives back QVariantLists and QVariantMaps; Qt 6's QVariant equates neither pair by itself.
bool operator==(const VXObject &a, const VXObject &b);
inline bool operator!=(const VXObject &a, const VXObject &b) { return !(a == b); }

// Builds each element of a nested record list as a record of type R (elements must be mappings;
// ArgumentTypeError otherwise), returning a new list of plain mappings.
template <typename R>
QVariantList recordList(const QVariantList &elements);

// Wraps each element of a list result in a record of type R.
template <typename R>
QList<R> wrapRecords(const QVariant &result);

}  // namespace vx

// One deprecated accessor pair: `method()` reads `field`, `method(value)` stores then reads it.
#define VX_RECORD_ACCESSOR_AS(method, field)                                                    \
    QVariant method(::vx::CallSite site = ::vx::CallSite())                                      \
    {                                                                                            \
        return getOrSetMethod(QStringLiteral(field), std::nullopt, site);                        \
    }                                                                                            \
    QVariant method(const QVariant &value, ::vx::CallSite site = ::vx::CallSite())               \
    {                                                                                            \
        return getOrSetMethod(QStringLiteral(field), value, site);                               \
    }
#define VX_RECORD_ACCESSOR(name) VX_RECORD_ACCESSOR_AS(name, #name)

#include "vx/vxObjectImpl.h"
