#include "utils/platform/processAccount.h"

#include <windows.h>

namespace platform {

QString processAccountName()
{
    // Account names have at most 256 characters (UNLEN) plus the terminator.
    wchar_t name[257];
    DWORD size = DWORD(sizeof name / sizeof name[0]);
    if (!GetUserNameW(name, &size) || size == 0)
        return QString();
    return QString::fromWCharArray(name, int(size) - 1);  // size counts the terminator
}

}  // namespace platform
