// Subjob: one instance of a job running on one worker.
#pragma once

#include "vx/vxObject.h"

namespace vx {

class Subjob : public VXObject {
public:
    static constexpr const char *kTypeName = "Subjob";
    Subjob(const QVariantMap &data = {}) : VXObject(data) {}  // NOLINT: records are mappings

    VX_RECORD_ACCESSOR(id)
    VX_RECORD_ACCESSOR(pid)
    VX_RECORD_ACCESSOR(host)
    // Hides QMap::count(); use size() for the number of fields.
    VX_RECORD_ACCESSOR(count)
    VX_RECORD_ACCESSOR(retry)
    VX_RECORD_ACCESSOR(resultpackage)
    VX_RECORD_ACCESSOR(status)
    VX_RECORD_ACCESSOR(lastupdate)
    VX_RECORD_ACCESSOR(timesubmit)
    VX_RECORD_ACCESSOR(timestart)
    VX_RECORD_ACCESSOR(timecomplete)
};

}  // namespace vx
