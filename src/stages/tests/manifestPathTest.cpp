/*
 * Checks how GenericBase::getManifestFilePath picks a manifest from a recorded path and a
 * kickstart path. A recorded path that exists is returned as it is. Otherwise the recorded file
 * name, taken from a Windows backslash path too, is looked up in the kickstart's folder. An empty
 * string comes back when that lookup fails, when either path is empty, or when the match beside
 * the kickstart is a folder.
 */
#include "stages/genericBase.h"
#include "tests/support/tempRoot.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A kickstart replayed on another machine still finds the manifest that lies beside it.
TEST(ManifestPath, RecordedPathThenTheFileOfTheSameNameBesideTheKickstart)
{
    QTemporaryDir root;
    const QString recorded = testsupport::writeFile(root, QStringLiteral("srv/m/farm-7.5-1.vmf"), "version = '7.5-1'\n");
    const QString vks = testsupport::writeFile(root, QStringLiteral("usb/vexa-worker-7.5-1-kickstart.vks"), "x");
    const QString beside = testsupport::writeFile(root, QStringLiteral("usb/farm-7.5-1.vmf"), "version = '7.5-1'\n");
    // This folder is named like a manifest so the last cases show that only a regular file beside
    // the kickstart is accepted.
    QDir().mkpath(root.filePath(QStringLiteral("usb/a-folder.vmf")));

    const struct {
        const char *name;
        QString manifestPath;
        QString vksPath;
        QString expected;
    } cases[] = {
        {"recorded path exists", recorded, vks, recorded},
        {"recorded on Windows", QStringLiteral("C:\\Users\\admin\\farm-7.5-1.vmf"), vks, beside},
        {"recorded elsewhere", QStringLiteral("/gone/farm-7.5-1.vmf"), vks, beside},
        {"not beside the kickstart either", QStringLiteral("/gone/other.vmf"), vks, QString()},
        {"a folder beside is not a manifest", QStringLiteral("/gone/a-folder.vmf"), vks, QString()},
        {"no kickstart", QStringLiteral("/gone/farm-7.5-1.vmf"), QString(), QString()},
        {"nothing recorded", QString(), vks, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GenericBase::getManifestFilePath(c.manifestPath, c.vksPath), c.expected) << c.name;
}

}  // namespace
