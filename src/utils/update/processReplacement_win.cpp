#include "utils/update/processReplacement.h"

namespace processReplacement {

// Windows starts the new installer as a process of its own and quits; it never replaces itself.
QString replaceProcessNative(const QString &program, const QStringList &)
{
    return QStringLiteral("Cannot replace the running process by '%1' on Windows").arg(program);
}

}  // namespace processReplacement
