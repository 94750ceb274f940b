// Whether a native core file may be loaded into a process running as root. A core named by
// VX_CORE_PATH runs with the process's rights, so as root it is taken only from a file and a folder
// that nobody but root can change. One header over a POSIX and a Windows form.
#pragma once

#include <QString>

namespace vx::native {

// True when the process runs with the superuser's rights (never on Windows, which has no such id).
bool processIsRoot();

// Empty when the file and the folder holding it (both after following links) are owned by root
// and writable by neither group nor others; otherwise why not. Windows answers empty.
QString untrustedCoreFileReason(const QString &path);

}  // namespace vx::native
