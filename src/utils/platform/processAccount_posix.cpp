/*
 * Looks up the account record of the real user id; empty when getpwuid finds none.
 */
#include "utils/platform/processAccount.h"

#include <pwd.h>
#include <unistd.h>

namespace platform {

QString processAccountName()
{
    if (const passwd *account = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(account->pw_name);
    return QString();
}

}  // namespace platform
