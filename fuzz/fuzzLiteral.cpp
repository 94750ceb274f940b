// Manifest and literal reader: any text either reads or ends in ManifestError; nothing crashes,
// however deep or long the input.
#include "utils/core/moduleUtils.h"
#include "utils/core/registration.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    try {
        moduleUtils::parseLiteral(text);
    } catch (const moduleUtils::ManifestError &) {
    }
    try {
        const auto manifest = moduleUtils::parseManifest(text, QStringLiteral("fuzz.vmf"));
        for (const QString &key : manifest->osKeys())
            manifest->componentRecords(key);
        manifest->groups();
    } catch (const moduleUtils::ManifestError &) {
    }
    moduleUtils::compareVersionComponents(moduleUtils::versionComponents(text),
                                          moduleUtils::versionComponents(QStringLiteral("7.5-1")));
    registration::componentList(Registration{{QStringLiteral("k"), text}}, QStringLiteral("k"));
    return 0;
}
