// A sample farm for end-to-end runs of the installer: the sample packages built into a temporary
// folder, served by a loopback HTTP server, and a guard that leaves the machine as it was (packages
// purged, daemons stopped, /etc/vx.conf restored, logs and backups removed).
#pragma once

#include "utils/core/registration.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace e2e {

struct InstallerRun {
    int status = -1;
    QString out;
    QString err;
};

// The sample farm as packages: built, served and installed for real (compare
// testsupport::LoopbackSampleFarm, its daemons run straight from the build on loopback ports).
class PackagedSampleFarm {
public:
    PackagedSampleFarm();
    ~PackagedSampleFarm();

    // Builds packages of a version into <root>/<version>/ with a manifest listing them, served
    // under http://127.0.0.1:<port>/<version>/. Returns the manifest's path inside a folder of its
    // own (the storage directory is made beside it).
    QString publish(const QString &version);
    QString root() const { return root_.path(); }
    QString baseUrl() const;
    QString serverLog() const;

    // Writes a kickstart beside the manifest.
    QString writeKickstart(const QString &manifestPath, const Registration &values,
                           const QString &name = QStringLiteral("test.vks"));

    // Installs a package file of a published version directly with dpkg (test set-up).
    void dpkgInstall(const QString &version, const QString &component);

    static InstallerRun runInstaller(const QStringList &args, const QStringList &wrapper = {});
    // The installed version per dpkg, or empty.
    static QString installedVersion(const QString &package);
    static bool processRunning(const QString &program);
    // Leaves no sample package, daemon, log or vx.conf change behind.
    void restoreMachine();
    // Why end-to-end runs cannot run here (not root, or sample packages this fixture did not
    // install are on the machine); empty when they can.
    static QString cannotRunReason();

private:
    QTemporaryDir root_;
    int port_ = 0;
    std::unique_ptr<QProcess> server_;
    bool hadVxConf_ = false;
    QByteArray vxConf_;
};

// A test against the sample farm installed for real, skipped where that cannot run here.
class SampleFarmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = PackagedSampleFarm::cannotRunReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        farm = std::make_unique<PackagedSampleFarm>();
    }
    void TearDown() override { farm.reset(); }

    std::unique_ptr<PackagedSampleFarm> farm;
};

}  // namespace e2e
