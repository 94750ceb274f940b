// Fixtures shared by the farm-service and desktop-worker tests: a temporary root for the OS paths,
// a recording command runner, a platform override, the Windows API stand-in, environment variables
// set for one test, and the seams (no real sleeping).
#pragma once

#include "tests/support/recordingRunner.h"
#include "tests/support/scopedEnv.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/services/serviceUtilsInternal.h"
#include "utils/platform/windowsApi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace servicetest {

using testsupport::ScopedEnv;

// Every test runs against a recording runner, below a temporary root, without the installer-user
// variables, and sleeps only on paper.
class ServiceFixture : public ::testing::Test {
protected:
    ServiceFixture()
        : rootGuard_(root_.path())
        , runnerGuard_(runner)
        , apiGuard_(api)
        , seamsGuard_(testSeams())
    {
        env.unset("SUDO_USER");
        env.unset("VEXA_INSTALLER_USER");
        env.unset("VXDIR");
    }

    serviceUtils::Seams testSeams()
    {
        serviceUtils::Seams s;
        s.sleep = [this](int ms) { sleeps.append(ms); };
        s.localConfig = [this]() { return farmApi; };
        s.systemRelease = [this]() { return systemRelease; };
        return s;
    }

    // Sets the platform for the rest of the test.
    void onPlatform(platform::Os os) { platformGuard_.emplace(os); }

    // Writes a file below the temporary root at an absolute path as the code sees it.
    QString writeAt(const QString &absolutePath, const QByteArray &bytes = QByteArray())
    {
        const QString path = osPaths::resolve(absolutePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(bytes);
        return path;
    }

    // os-release of a distribution below the root, for the dpkg/rpm choice.
    void distribution(const QString &id, const QString &name, const QString &version)
    {
        writeAt(QStringLiteral("/etc/os-release"),
                QStringLiteral("NAME=\"%1\"\nVERSION_ID=\"%2\"\nID=%3\n").arg(name, version, id).toUtf8());
    }

    QString rootPath() const { return root_.path(); }

    QTemporaryDir root_;
    osPaths::ScopedRoot rootGuard_;

public:
    RecordingRunner runner;
    windowsApi::StandInWindowsApi api;
    ScopedEnv env;
    QList<int> sleeps;
    std::optional<serviceUtils::WorkerFileSettings> farmApi;
    QString systemRelease = QStringLiteral("23.1.0");

private:
    ScopedRunner runnerGuard_;
    windowsApi::ScopedWindowsApi apiGuard_;
    serviceUtils::ScopedSeams seamsGuard_;
    std::optional<platform::ScopedOverride> platformGuard_;
};

}  // namespace servicetest
