// Program against the real package tools of this machine (root only): throw-away .deb packages
// built with dpkg-deb, and .rpm packages built with rpmbuild and installed with Debian's rpm.
// Every package made here is purged again, pass or fail.
#include "utils/programs/programUtils.h"

#include "realPackages.h"
#include "tests/support/tempRoot.h"
#include "utils/base/osPaths.h"
#include "utils/platform/commonUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace realPackages;

namespace {

class ProgramRealDpkg : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!realLinuxRoot() || !commonUtils::usesDpkg() || !haveProgram("/usr/bin/dpkg-deb"))
            GTEST_SKIP() << "needs root on a dpkg host";
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

TEST_F(ProgramRealDpkg, InstallUpgradeAndRemove)
{
    const QString name = "vexa-zzztest-core";
    PackageGuard guard({name}, {});
    const QString first = buildDeb(dir, name, "1.0-1");
    const QString second = buildDeb(dir, name, "1.1-2");
    const QString payload = "/usr/share/" + name + "/payload";

    Program program(name);
    EXPECT_EQ(program.isInstalled(false), std::nullopt);

    const CommandResult installed = waitingForTheLock([&] { return Program::install(first); });
    ASSERT_EQ(installed.status, 0) << installed.err.toStdString();
    EXPECT_TRUE(installed.out.contains(name)) << "dpkg's output is captured";
    EXPECT_EQ(program.isInstalled(), std::nullopt) << "install touches no cache";
    EXPECT_EQ(program.isInstalled(false), std::optional<QString>("1.0-1"));
    EXPECT_TRUE(program.files().contains(payload));
    EXPECT_TRUE(QFileInfo::exists(payload));

    ASSERT_EQ(waitingForTheLock([&] { return Program::install(second); }).status, 0);
    // Names are lower-cased on Debian as on Ubuntu.
    EXPECT_EQ(Program("VEXA-ZZZTEST-CORE").isInstalled(), std::optional<QString>("1.1-2"));

    const CommandResult removed = waitingForTheLock([&] { return program.uninstall(); });
    EXPECT_EQ(removed.status, 0) << removed.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(payload));
    // dpkg -r keeps the configuration file; the package no longer counts as installed.
    EXPECT_TRUE(QFileInfo::exists("/etc/" + name + ".conf"));
    EXPECT_EQ(program.isInstalled(false), std::nullopt);
    EXPECT_EQ(program.uninstall(), (CommandResult{0, {}, {}}));

    // It installs again over the kept configuration.
    ASSERT_EQ(waitingForTheLock([&] { return Program::install(first); }).status, 0);
    EXPECT_EQ(program.isInstalled(false), std::optional<QString>("1.0-1"));
}

TEST_F(ProgramRealDpkg, FailedInstallComesBackAsAStatus)
{
    const QString broken = testsupport::writeFile(dir, "vexa-zzztest-broken_1.0_all.deb", "not an archive");
    const CommandResult result = waitingForTheLock([&] { return Program::install(broken); });
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(result.err.isEmpty());
}

// Packages named vexa-dra... install with dpkg's output on the installer's own terminal.
TEST_F(ProgramRealDpkg, DraPackagesRunDirect)
{
    const QString name = "vexa-dra-zzztest";
    PackageGuard guard({name}, {});
    const QString deb = buildDeb(dir, name, "2.0-1");
    // The output is not captured, so a busy lock shows only as a package still missing.
    CommandResult result;
    for (int attempt = 0; attempt < 60 && !Program(name).isInstalled(); ++attempt) {
        if (attempt)
            QThread::sleep(1);
        result = Program::install(deb);
    }
    EXPECT_EQ(result, (CommandResult{0, {}, {}}));
    EXPECT_EQ(Program(name).isInstalled(), std::optional<QString>("2.0-1"));
    EXPECT_EQ(waitingForTheLock([&] { return Program(name).uninstall(); }).status, 0);
    EXPECT_EQ(Program(name).isInstalled(), std::nullopt);
}

// Quotes, semicolons, command substitutions and blanks in a package file name or a package
// name run nothing extra.
TEST_F(ProgramRealDpkg, HostileNamesRunNothingExtra)
{
    const QString name = "vexa-zzztest-hostile";
    PackageGuard guard({name}, {});
    const QString marker = "vexa-zzz-marker";
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    struct Restore {
        QString path;
        ~Restore() { QDir::setCurrent(path); }
    } restore{previous};

    const QString injected = "x'; touch " + marker + "; $(touch " + marker + ") `touch " + marker + "` \"";
    const QString deb = buildDeb(dir, name, "1.0-1", "vexa-zzztest " + injected + ".deb");
    ASSERT_TRUE(QFileInfo::exists(deb));
    const CommandResult installed = waitingForTheLock([&] { return Program::install(deb); });
    EXPECT_EQ(installed.status, 0) << installed.err.toStdString();
    EXPECT_EQ(Program(name).isInstalled(false), std::optional<QString>("1.0-1"));

    Program hostile(name + injected);
    EXPECT_EQ(hostile.isInstalled(false), std::nullopt);
    EXPECT_TRUE(hostile.files().isEmpty());
    EXPECT_EQ(hostile.uninstall().status, 0);
    EXPECT_EQ(waitingForTheLock([&] { return Program(name).uninstall(); }).status, 0);

    EXPECT_FALSE(QFileInfo::exists(dir.filePath(marker)));
    EXPECT_FALSE(QFileInfo::exists(previous + "/" + marker));
}

// The rpm path on this Debian host: os-release names CentOS, so dpkg is not chosen.
TEST(ProgramRealRpm, InstallAndRemove)
{
    if (!realLinuxRoot() || !haveProgram("/usr/bin/rpm") || !haveProgram("/usr/bin/rpmbuild"))
        GTEST_SKIP() << "needs root, rpm and rpmbuild";
    const QString name = "vexa-zzztest-rpmcore";
    PackageGuard guard({}, {name});
    QTemporaryDir build;
    const QString rpm = buildRpm(build, name, "1.0", "1");
    ASSERT_TRUE(QFileInfo::exists(rpm));

    QTemporaryDir root;
    testsupport::writeFile(root, "etc/os-release", "NAME=\"CentOS Linux\"\nVERSION_ID=\"7\"\nID=\"centos\"\n");
    osPaths::ScopedRoot rootGuard(root.path());
    ASSERT_FALSE(commonUtils::usesDpkg());

    Program program(name);
    EXPECT_EQ(program.isInstalled(false), std::nullopt);
    const CommandResult installed = waitingForTheLock([&] { return Program::install(rpm); });
    ASSERT_EQ(installed.status, 0) << installed.err.toStdString();
    EXPECT_EQ(program.isInstalled(false), std::optional<QString>("1.0-1"));
    const QString payload = "/usr/share/" + name + "/payload";
    EXPECT_EQ(program.files(), (QStringList{"/usr/share/" + name, payload}));
    EXPECT_TRUE(QFileInfo::exists(payload));

    const CommandResult removed = waitingForTheLock([&] { return program.uninstall(); });
    EXPECT_EQ(removed.status, 0) << removed.err.toStdString();
    EXPECT_EQ(program.isInstalled(false), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(payload));
    EXPECT_FALSE(QFileInfo::exists("/usr/share/" + name));
    EXPECT_TRUE(program.files().isEmpty());
}

}  // namespace
