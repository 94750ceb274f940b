/*
 * Reports administrator rights: on Windows the Windows API's administrator test, elsewhere whether
 * the effective user id is 0.
 */
#include "utils/platform/administrator.h"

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
