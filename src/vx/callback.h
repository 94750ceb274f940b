// Callback: an action the supervisor runs when one of its trigger events occurs.
#pragma once

#include "vx/vxObject.h"

namespace vx {

class Callback : public VXObject {
public:
    static constexpr const char *kTypeName = "Callback";
    Callback(const QVariantMap &data = {}) : VXObject(data) {}  // NOLINT: records are mappings

    VX_RECORD_ACCESSOR(id)
    VX_RECORD_ACCESSOR(pid)
    VX_RECORD_ACCESSOR(triggers)
    VX_RECORD_ACCESSOR(code)
    VX_RECORD_ACCESSOR(language)
    VX_RECORD_ACCESSOR(user)
    // Hides QMap::count(); use size() for the number of fields.
    VX_RECORD_ACCESSOR(count)
    VX_RECORD_ACCESSOR(maximum)
    VX_RECORD_ACCESSOR(ready)
};

}  // namespace vx
