// Placeholder until the pickle reader and writer land.
#include "utils/kickstart.h"

namespace kickstart {
Registration readRegistration(const QString &path)
{
    throw Error("cannot read kickstart files yet: " + path.toStdString());
}
}  // namespace kickstart
