// Host: a worker as the supervisor knows it.
#pragma once

#include "vx/vxObject.h"

namespace vx {

class Host : public VXObject {
public:
    static constexpr const char *kTypeName = "Host";
    Host(const QVariantMap &data = {}) : VXObject(data) {}  // NOLINT: records are mappings

    VX_RECORD_ACCESSOR(state)
    VX_RECORD_ACCESSOR(name)
    VX_RECORD_ACCESSOR(cluster)
    VX_RECORD_ACCESSOR(resources)
    VX_RECORD_ACCESSOR(restrictions)
    VX_RECORD_ACCESSOR(properties)
    VX_RECORD_ACCESSOR(stats)
    VX_RECORD_ACCESSOR(groups)
    VX_RECORD_ACCESSOR(address)
    VX_RECORD_ACCESSOR(subjobs)
};

}  // namespace vx
