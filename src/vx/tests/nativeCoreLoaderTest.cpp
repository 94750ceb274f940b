// The loader's checks before it trusts a core: the ABI version the core exports, and, in a process
// running as root, who owns the core named by VX_CORE_PATH and its folder. Each load happens in a
// child process (a death test), because the core is loaded once per process.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vx/core/coreAbi.h"
#include "vx/coreFileTrust.h"
#include "vx/nativeCore.h"

namespace {

// In the child: load the core at path, print the loader's reason, end with 0 when it loaded.
[[noreturn]] void loadAndExit(const QString &path)
{
    qputenv("VX_CORE_PATH", QFile::encodeName(path));
    const bool loaded = vx::native::available();
    std::fprintf(stderr, "%s\n", vx::native::loadError().toUtf8().constData());
    std::fflush(stderr);
    std::_Exit(loaded ? 0 : 3);
}

class CoreLoader : public ::testing::Test {
protected:
    void SetUp() override { ::testing::GTEST_FLAG(death_test_style) = "threadsafe"; }
};

}  // namespace

TEST_F(CoreLoader, CoreOfThisAbiVersionLoads)
{
    EXPECT_EXIT(loadAndExit(QStringLiteral(VX_FAKE_CORE_FILE)), ::testing::ExitedWithCode(0), "");
}

TEST_F(CoreLoader, CoreOfAnotherAbiVersionIsRefusedWithBothVersions)
{
    const std::string expected = "has core ABI version 1; this library needs version "
        + std::to_string(vxcore::kCoreAbiVersion);
    EXPECT_EXIT(loadAndExit(QStringLiteral(VX_FAKE_OTHER_ABI_CORE_FILE)), ::testing::ExitedWithCode(3), expected);
}

// --- a core planted in a folder, loaded by a root process

struct PlantedCase {
    const char *label;
    mode_t fileMode;
    mode_t folderMode;
    uid_t fileOwner;
    uid_t folderOwner;
    const char *refusal;  // nullptr: the core loads
};
void PrintTo(const PlantedCase &c, std::ostream *os) { *os << c.label; }

constexpr uid_t kNobody = 65534;

class PlantedCore : public CoreLoader, public ::testing::WithParamInterface<PlantedCase> {
protected:
    // Copies the fake core into a fresh folder with the case's owners and modes; the core's path.
    QString plant(const PlantedCase &c)
    {
        const QString folder = m_root.filePath(QStringLiteral("core"));
        // Under the core's own file name, so that the folder alone names it too.
        const QString file = QDir(folder).filePath(QStringLiteral("lib%1.so").arg(vx::native::libraryName()));
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(QFile::copy(QStringLiteral(VX_FAKE_CORE_FILE), file));
        EXPECT_EQ(::chown(QFile::encodeName(file).constData(), c.fileOwner, 0), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(file).constData(), c.fileMode), 0);
        EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), c.folderOwner, 0), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        return file;
    }

    QTemporaryDir m_root;
};

TEST_P(PlantedCore, RootLoadsOnlyWhatOnlyRootCouldHavePutThere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the check applies to root processes and plants root-owned files";
    const PlantedCase &c = GetParam();
    const QString file = plant(c);
    EXPECT_EQ(vx::native::untrustedCoreFileReason(file).isEmpty(), c.refusal == nullptr)
        << vx::native::untrustedCoreFileReason(file).toStdString();
    // The core named by its file, and by its folder.
    for (const QString &place : {file, QFileInfo(file).absolutePath()}) {
        if (c.refusal) {
            EXPECT_EXIT(loadAndExit(place), ::testing::ExitedWithCode(3),
                        std::string("VX_CORE_PATH while running as root: the ") + c.refusal);
        } else {
            EXPECT_EXIT(loadAndExit(place), ::testing::ExitedWithCode(0), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedCore,
    ::testing::Values(
        PlantedCase{"rootOwnedReadOnly", 0755, 0755, 0, 0, nullptr},
        PlantedCase{"fileWritableByGroup", 0775, 0755, 0, 0, "file .* is writable by group or others"},
        PlantedCase{"fileWritableByOthers", 0757, 0755, 0, 0, "file .* is writable by group or others"},
        PlantedCase{"folderWritableByOthers", 0755, 0777, 0, 0, "folder .* is writable by group or others"},
        PlantedCase{"stickyFolderWritableByAll", 0755, 01777, 0, 0, "folder .* is writable by group or others"},
        PlantedCase{"fileOfAnotherAccount", 0755, 0755, kNobody, 0, "file .* is not owned by root"},
        PlantedCase{"folderOfAnotherAccount", 0755, 0755, 0, kNobody, "folder .* is not owned by root"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(CoreFileTrust, MissingFileIsNotTrusted)
{
    EXPECT_FALSE(vx::native::untrustedCoreFileReason(QStringLiteral("/nonexistent/vexa/lib_vx.so")).isEmpty());
}
