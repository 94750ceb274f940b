#include "vx/coreFileTrust.h"

namespace vx::native {

// Windows has no superuser id; an administrator's process is not singled out here.
bool processIsRoot()
{
    return false;
}

QString untrustedCoreFileReason(const QString &)
{
    return {};
}

}  // namespace vx::native
