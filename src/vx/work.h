// Work: one work item of a job, usually a frame or a frame range, or any label.
#pragma once

#include "vx/vxObject.h"

namespace vx {

class Work : public VXObject {
public:
    static constexpr const char *kTypeName = "Work";
    Work(const QVariantMap &data = {}) : VXObject(data) {}  // NOLINT: records are mappings

    VX_RECORD_ACCESSOR(pid)
    VX_RECORD_ACCESSOR(subid)
    VX_RECORD_ACCESSOR(host)
    VX_RECORD_ACCESSOR(name)
    VX_RECORD_ACCESSOR(status)
    VX_RECORD_ACCESSOR(address)
    VX_RECORD_ACCESSOR(package)
    VX_RECORD_ACCESSOR(result)
    // Hides QMap::count(); use size() for the number of fields.
    VX_RECORD_ACCESSOR(count)
    VX_RECORD_ACCESSOR(retry)
    VX_RECORD_ACCESSOR(retrydelay)
    VX_RECORD_ACCESSOR(resultpackage)
    VX_RECORD_ACCESSOR(lastupdate)
    VX_RECORD_ACCESSOR(timesubmit)
    VX_RECORD_ACCESSOR(timestart)
    VX_RECORD_ACCESSOR(timecomplete)

    // `data` is the encoded form of `package`; setting it directly earns an extra warning.
    QVariant data(CallSite site = CallSite());
    QVariant data(const QVariant &value, CallSite site = CallSite());
};

}  // namespace vx
