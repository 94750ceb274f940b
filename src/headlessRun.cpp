#include "headlessRun.h"

#include "pages/genericBase.h"

#include <cstdio>

namespace headlessRun {

namespace {

void printErr(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace

std::optional<int> start(const Start &start)
{
    const QString recorded = registration::text(start.registration, QStringLiteral("manifest_file_path"));
    const QString manifest = GenericBase::getManifestFilePath(recorded, start.vksPath);
    if (manifest.isEmpty()) {
        if (recorded.isEmpty())
            printErr(QStringLiteral("No manifest to work from: give a kickstart file that names one, "
                                    "or --upgrade with an existing manifest file.\n"));
        else
            printErr(QStringLiteral("No manifest to work from: '%1' does not exist, nor does a file of "
                                    "that name beside the kickstart.\n").arg(recorded));
        return 1;
    }
    printErr(QStringLiteral("The headless stages are not part of this build yet.\n"));
    return 1;
}

void finish() {}

}  // namespace headlessRun
