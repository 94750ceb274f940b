// Without a farm API core of its own the installer uses the one installed with the product, from
// the first of the product's Python API folders that exists. A program of its own: the core is
// loaded once per process, and the installer's own places must find nothing here.
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/services/serviceUtilsInternal.h"
#include "vx/configOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void installCoreInto(const QString &folder)
{
    const QString core = QStringLiteral(VX_CORE_FILE);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(core, QDir(folder).filePath(QFileInfo(core).fileName())));
}

TEST(FarmApiFallback, TheCoreIsFoundInTheFirstInstalledApiFolderThatExists)
{
    qputenv("VX_CORE_PATH", "/nonexistent/vexa-core-dir");
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    osPaths::ScopedRoot guard(root.path());
    const QString macFolder = osPaths::resolve(QStringLiteral("/Applications/zmt/vexa/api/python/"));
    const QString linuxFolder = osPaths::resolve(QStringLiteral("/usr/local/zmt/vexa/api/python/"));

    {
        vlog::Capture log;
        EXPECT_FALSE(serviceUtils::seams().localConfig().has_value()) << "nothing installed anywhere";
        EXPECT_TRUE(log.contains(QStringLiteral("Can't import vx module.")));
    }
    {
        // The macOS folder exists first but holds no core; the Linux one is not looked at.
        ASSERT_TRUE(QDir().mkpath(macFolder));
        installCoreInto(linuxFolder);
        vlog::Capture log;
        EXPECT_FALSE(serviceUtils::seams().localConfig().has_value());
        EXPECT_TRUE(log.contains(QStringLiteral("Can't import vx module.")));
        EXPECT_FALSE(vx::available());
    }
    {
        installCoreInto(macFolder);
        vlog::Capture log;
        EXPECT_TRUE(serviceUtils::seams().localConfig().has_value());
        EXPECT_FALSE(log.contains(QStringLiteral("Can't import vx module.")));
        EXPECT_TRUE(vx::available());
    }
}

}  // namespace
