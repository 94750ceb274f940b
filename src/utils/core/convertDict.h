// generalUtils' mapping conversion. It is in the core, not beside the other general utilities in the
// platform library, because it reads the python values of manifests (pyValue).
#pragma once

#include <QVariantMap>

namespace generalUtils {

// The mapping with text keys at every level (python's str() of the key) and the values a manifest
// or kickstart holds as plain data: texts, numbers, booleans, null, lists and tuples stay as they
// are, nested mappings are converted, anything else becomes its text.
QVariantMap convertDict(const QVariantMap &mapping);

}  // namespace generalUtils
