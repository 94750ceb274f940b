// Placeholder until the literal reader lands.
#include "utils/moduleUtils.h"

namespace moduleUtils {
QVariant parseLiteral(const QString &)
{
    throw ManifestError("literal reader not available yet");
}
}  // namespace moduleUtils
