// The account the process runs as, from the system's account records: on POSIX the account of the
// real user id (processAccount_posix.cpp), on Windows the user of the process's token
// (processAccount_win.cpp). And the login name, which the environment may give first.
#pragma once

#include <QString>

namespace platform {

// Empty when the system has no name for the account.
QString processAccountName();

// The name the user logged in under: the first of LOGNAME, USER, LNAME and USERNAME that is set
// (the order Python's getpass.getuser() reads them in), else the process's account name. Every
// part of the installer that names "the user running it" asks here.
QString loginName();

}  // namespace platform
