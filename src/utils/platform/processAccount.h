// The account the process runs as, from the system's account records: on POSIX the account of the
// real user id (processAccount_posix.cpp), on Windows the user of the process's token
// (processAccount_win.cpp).
#pragma once

#include <QString>

namespace platform {

// Empty when the system has no name for the account.
QString processAccountName();

}  // namespace platform
