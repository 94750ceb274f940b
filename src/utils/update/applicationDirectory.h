// Where the save dialog for a downloaded installer opens: the running program's folder, except on
// macOS when the program runs straight from a mounted disk image (then the desktop) or from inside
// an application bundle (then the folder that holds the bundle).
#pragma once

#include "utils/base/platform.h"

#include <QString>

namespace updateLocation {

// `programPath` is the running program's full path, `desktop` the user's desktop folder.
QString applicationDirectory(const QString &programPath, platform::Os os, const QString &desktop);

}  // namespace updateLocation
