// Half-done packages against the real dpkg and rpm (root only, in a throw-away host): a failing
// configure script, a missing dependency, a dpkg killed while unpacking, an rpm upgrade stopped
// half way and a failing %post. Each ends with the state query, the repair or removal, and a
// database that dpkg --audit and apt find in order.
#include "utils/programs/dpkgRepair.h"
#include "utils/programs/programUtils.h"

#include "realPackages.h"
#include "tests/support/tempRoot.h"
#include "utils/base/osPaths.h"
#include "utils/platform/commonUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace realPackages;

namespace {

class PackageRepairRealDpkg : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!realLinuxRoot() || !commonUtils::usesDpkg() || !haveProgram("/usr/bin/dpkg-deb"))
            GTEST_SKIP() << "needs root on a dpkg host";
        ASSERT_TRUE(dir.isValid());
    }

    // dpkg's database is in order: nothing half done, no journal left, and apt works.
    void expectConsistent()
    {
        const dpkgRepair::Audit audit = dpkgRepair::audit();
        EXPECT_TRUE(audit.clean()) << audit.report.toStdString() << audit.journalEntries.join(' ').toStdString();
        const CommandResult apt = runReal({"apt-get", "check"});
        EXPECT_EQ(apt.status, 0) << apt.out.toStdString() << apt.err.toStdString();
    }

    QTemporaryDir dir;
};

TEST_F(PackageRepairRealDpkg, FailedConfigureIsHalfConfiguredUntilConfigured)
{
    const QString name = "vexa-zzztest-badpost";
    PackageGuard guard({name}, {});
    // The configure script fails until the marker exists.
    const QString marker = dir.filePath("configure-may-succeed");
    const QString deb = buildDeb(dir, name, "1.0-1", QString(), {{}, {}, "[ -e '" + marker + "' ] || exit 1"});

    const CommandResult installed = waitingForTheLock([&] { return Program::install(deb); });
    EXPECT_NE(installed.status, 0);
    Program program(name);
    const PackageStatus status = program.state(false);
    EXPECT_EQ(status.state, PackageState::HalfConfigured) << status.detail.toStdString();
    EXPECT_EQ(status.version, "1.0-1");
    EXPECT_EQ(program.isInstalled(false), std::nullopt) << "half configured is not installed";
    const dpkgRepair::Audit audit = dpkgRepair::audit();
    EXPECT_FALSE(audit.clean());
    EXPECT_TRUE(audit.report.contains(name)) << audit.report.toStdString();

    EXPECT_NE(program.configure().status, 0) << "the script still fails";
    EXPECT_EQ(program.state(false).state, PackageState::HalfConfigured);
    QFile(marker).open(QIODevice::WriteOnly);
    const CommandResult configured = waitingForTheLock([&] { return program.configure(); });
    EXPECT_EQ(configured.status, 0) << configured.err.toStdString();
    EXPECT_EQ(program.isInstalled(false), std::optional<QString>("1.0-1"));
    expectConsistent();
}

TEST_F(PackageRepairRealDpkg, MissingDependencyIsNamedAndTheUnpackedPackageRemoved)
{
    const QString name = "vexa-zzztest-needy";
    PackageGuard guard({name}, {});
    const QString deb = buildDeb(dir, name, "1.0-1", QString(), {"vexa-zzztest-absent (>= 2.1)", {}, {}});

    const CommandResult installed = waitingForTheLock([&] { return Program::install(deb); });
    EXPECT_NE(installed.status, 0);
    QStringList described;
    for (const dpkgRepair::MissingDependency &missing : dpkgRepair::missingDependencies(installed.out + installed.err))
        described.append(dpkgRepair::describe(missing));
    EXPECT_EQ(described, QStringList{name + " needs vexa-zzztest-absent (>= 2.1), which is not installed"})
        << installed.err.toStdString();

    Program program(name);
    EXPECT_EQ(program.state(false).state, PackageState::Unpacked);
    EXPECT_EQ(program.isInstalled(false), std::nullopt);
    // apt is broken while it stays: "Unmet dependencies".
    EXPECT_NE(runReal({"apt-get", "check"}).status, 0);

    const CommandResult removed = waitingForTheLock([&] { return program.uninstall(); });
    EXPECT_EQ(removed.status, 0) << removed.err.toStdString();
    EXPECT_FALSE(program.state(false).present());
    expectConsistent();
}

TEST_F(PackageRepairRealDpkg, KilledDpkgIsDetectedAndRepaired)
{
    const QString name = "vexa-zzztest-killed";
    PackageGuard guard({name}, {});
    const QString unpacking = dir.filePath("unpacking");
    const QString release = dir.filePath("release");
    // The script that runs before the unpack waits until released: dpkg is killed meanwhile.
    const QString deb = buildDeb(dir, name, "1.0-1", QString(),
                                 {{}, "touch '" + unpacking + "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.1; done", {}});
    QProcess dpkg;
    dpkg.start("/usr/bin/dpkg", {"-i", deb});
    ASSERT_TRUE(dpkg.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(unpacking) && waited.elapsed() < 60000)
        QThread::msleep(50);
    ASSERT_TRUE(QFileInfo::exists(unpacking)) << "dpkg never reached the package's script";
    dpkg.kill();
    dpkg.waitForFinished();
    QFile(release).open(QIODevice::WriteOnly);  // the orphaned script ends

    Program program(name);
    const PackageStatus status = program.state(false);
    EXPECT_EQ(status.state, PackageState::ReinstallRequired) << status.detail.toStdString();
    EXPECT_TRUE(status.needsRepair());
    const dpkgRepair::Audit audit = dpkgRepair::audit();
    EXPECT_TRUE(audit.interrupted()) << "the journal of the killed dpkg";
    EXPECT_TRUE(audit.report.contains(name)) << audit.report.toStdString();
    const CommandResult apt = runReal({"apt-get", "check"});
    EXPECT_TRUE((apt.out + apt.err).contains("dpkg was interrupted")) << apt.err.toStdString();

    // dpkg's own repair folds the journal in; the broken package needs its removal (or package).
    EXPECT_EQ(waitingForTheLock([] { return dpkgRepair::configurePending(); }).status, 0);
    EXPECT_FALSE(dpkgRepair::audit().interrupted());
    EXPECT_EQ(program.state(false).state, PackageState::ReinstallRequired);
    const CommandResult removed = waitingForTheLock([&] { return program.uninstall(); });
    EXPECT_EQ(removed.status, 0) << removed.err.toStdString();
    EXPECT_FALSE(program.state(false).present());
    expectConsistent();
}

class PackageRepairRealRpm : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!realLinuxRoot() || !haveProgram("/usr/bin/rpm") || !haveProgram("/usr/bin/rpmbuild"))
            GTEST_SKIP() << "needs root, rpm and rpmbuild";
        ASSERT_TRUE(build.isValid());
        // os-release names CentOS, so rpm is chosen over dpkg.
        testsupport::writeFile(root, "etc/os-release", "NAME=\"CentOS Linux\"\nVERSION_ID=\"7\"\nID=\"centos\"\n");
        rootGuard.emplace(root.path());
        ASSERT_FALSE(commonUtils::usesDpkg());
    }
    QTemporaryDir build;
    QTemporaryDir root;
    std::optional<osPaths::ScopedRoot> rootGuard;
};

TEST_F(PackageRepairRealRpm, InterruptedUpgradeIsCompleted)
{
    const QString name = "vexa-zzztest-rpmhalf";
    PackageGuard guard({}, {name});
    const QString older = buildRpm(build, name, "1.0", "1");
    const QString newer = buildRpm(build, name, "2.0", "1");
    // Both recorded at once, as rpm -U leaves them when stopped after adding the new one.
    ASSERT_EQ(runReal({"rpm", "-i", "--nodeps", older}).status, 0);
    ASSERT_EQ(runReal({"rpm", "-i", "--nodeps", "--replacefiles", newer}).status, 0);

    Program program(name);
    const PackageStatus status = program.state(false);
    EXPECT_EQ(status.state, PackageState::InterruptedUpgrade);
    EXPECT_EQ(status.version, "2.0-1");
    EXPECT_EQ(status.instances, (QStringList{"1.0-1.noarch", "2.0-1.noarch"}));
    EXPECT_EQ(program.isInstalled(false), std::nullopt);

    const CommandResult completed = waitingForTheLock([&] { return program.completeInterruptedUpgrade(); });
    EXPECT_EQ(completed.status, 0) << completed.err.toStdString();
    EXPECT_EQ(program.isInstalled(false), std::optional<QString>("2.0-1"));
    EXPECT_TRUE(QFileInfo::exists("/usr/share/" + name + "/payload")) << "the newer one's files stay";
}

TEST_F(PackageRepairRealRpm, FailedPostScriptIsAFailedInstall)
{
    const QString name = "vexa-zzztest-rpmbadpost";
    PackageGuard guard({}, {name});
    const QString package = buildRpm(build, name, "1.0", "1", "error(\"set-up failed\")");
    // Run once: rpm's debugging output names its locks, which a retry on "lock" would misread.
    const CommandResult installed = Program::install(package);
    EXPECT_EQ(installed.status, 1);
    EXPECT_TRUE(installed.err.contains("The package is recorded as installed, but its set-up failed")) << installed.err.toStdString();
    // rpm itself keeps it as installed; a removal takes it away.
    Program program(name);
    EXPECT_EQ(program.isInstalled(false), std::optional<QString>("1.0-1"));
    EXPECT_EQ(waitingForTheLock([&] { return program.uninstall(); }).status, 0);
    EXPECT_FALSE(program.state(false).present());
}

}  // namespace
