/*
 * Gives the login name from the first non-empty of four environment variables, else the process's
 * account name.
 */
#include "utils/platform/processAccount.h"

namespace platform {

QString loginName()
{
    for (const char *name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return processAccountName();
}

}  // namespace platform
