// Program against the real package tools of this machine (root only): throw-away .deb packages
// built with dpkg-deb, and .rpm packages built with rpmbuild and installed with Debian's rpm.
// Every package made here is purged again, pass or fail.
#include "utils/programs/programUtils.h"

#include "tests/support/tempRoot.h"
#include "utils/base/commandRunner.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/platform/commonUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

CommandResult runReal(const QStringList &args)
{
    CommandRequest request;
    request.command = Command::fromArgs(args);
    request.shell = false;
    return ProcessCommandRunner().run(request).value_or(CommandResult{1, {}, {}});
}

bool haveProgram(const QString &path)
{
    return QFileInfo(path).isExecutable();
}

bool realLinuxRoot()
{
    return geteuid() == 0 && platform::current() == platform::Os::Linux && osPaths::root().isEmpty();
}

// Another dpkg or rpm (another test, apt) may hold the database lock for a moment.
CommandResult waitingForTheLock(const std::function<CommandResult()> &action)
{
    CommandResult result;
    for (int attempt = 0; attempt < 60; ++attempt) {
        result = action();
        if (result.status == 0 || !(result.out + result.err).contains(QLatin1String("lock")))
            return result;
        QThread::sleep(1);
    }
    return result;
}

// Removes the named packages when it goes, whatever the test did.
class PackageGuard {
public:
    PackageGuard(QStringList debs, QStringList rpms)
        : debs_(std::move(debs)), rpms_(std::move(rpms))
    {
        cleanUp();  // left over from an interrupted run
    }
    ~PackageGuard() { cleanUp(); }

private:
    void cleanUp()
    {
        for (const QString &name : qAsConst(debs_))
            waitingForTheLock([&] { return runReal({"dpkg", "--purge", name}); });
        for (const QString &name : qAsConst(rpms_)) {
            if (runReal({"rpm", "-q", name}).status == 0)
                waitingForTheLock([&] { return runReal({"rpm", "-e", "--nodeps", name}); });
        }
    }
    QStringList debs_;
    QStringList rpms_;
};

// Builds a .deb with one payload file and one configuration file (which dpkg -r keeps).
QString buildDeb(const QTemporaryDir &dir, const QString &name, const QString &version,
                 const QString &fileName = QString())
{
    const QString tree = QStringLiteral("%1-%2").arg(name, version);
    testsupport::writeFile(dir, tree + "/DEBIAN/control",
                           QStringLiteral("Package: %1\nVersion: %2\nArchitecture: all\n"
                                          "Maintainer: Vexa tests <tests@example.invalid>\n"
                                          "Description: throw-away package of the installer's tests\n")
                               .arg(name, version)
                               .toUtf8());
    testsupport::writeFile(dir, tree + "/DEBIAN/conffiles", QStringLiteral("/etc/%1.conf\n").arg(name).toUtf8());
    testsupport::writeFile(dir, tree + "/etc/" + name + ".conf", "setting = 1\n");
    testsupport::writeFile(dir, tree + "/usr/share/" + name + "/payload", version.toUtf8());
    const QString deb = dir.filePath(fileName.isEmpty() ? QStringLiteral("%1_%2_all.deb").arg(name, version)
                                                        : fileName);
    const CommandResult built =
        runReal({"dpkg-deb", "--root-owner-group", "--build", dir.filePath(tree), deb});
    EXPECT_EQ(built.status, 0) << built.err.toStdString();
    return deb;
}

QString buildRpm(const QTemporaryDir &dir, const QString &name, const QString &version,
                 const QString &release)
{
    testsupport::writeFile(dir, "SPECS/" + name + ".spec",
                           QStringLiteral("Name: %1\nVersion: %2\nRelease: %3\nSummary: test\n"
                                          "License: none\nBuildArch: noarch\n"
                                          "%description\nthrow-away package of the installer's tests\n"
                                          "%install\nmkdir -p %{buildroot}/usr/share/%1\n"
                                          "echo %2 > %{buildroot}/usr/share/%1/payload\n"
                                          "%files\n/usr/share/%1\n")
                               .arg(name, version, release)
                               .toUtf8());
    const CommandResult built = runReal({"rpmbuild", "--define", "_topdir " + dir.path(), "-bb",
                                         dir.filePath("SPECS/" + name + ".spec")});
    EXPECT_EQ(built.status, 0) << built.err.toStdString();
    return dir.filePath(QStringLiteral("RPMS/noarch/%1-%2-%3.noarch.rpm").arg(name, version, release));
}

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
