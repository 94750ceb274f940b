// The administrator test of platform.h. It lives apart from the platform value because it needs
// the Windows API layer, which the farm API library's base does not carry.
#include "utils/base/platform.h"

#include "utils/platform/windowsApi.h"

#if !defined(Q_OS_WIN)
#include <unistd.h>
#endif

namespace platform {

bool isAdministrator()
{
    if (current() == Os::Windows)
        return windowsApi::windowsApi().isUserAnAdmin();
#if defined(Q_OS_WIN)
    return false;
#else
    return ::geteuid() == 0;
#endif
}

}  // namespace platform
