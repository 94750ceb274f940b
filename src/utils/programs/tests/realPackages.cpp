/*
 * Runs the real package tools and builds throw-away packages for the root-only tests. runReal
 * turns an argument list into a non-shell request and runs it with a ProcessCommandRunner of its
 * own, bypassing any installed runner. waitingForTheLock retries an action while the database lock
 * is busy, and PackageGuard uses it to purge its packages both when it is built and when it goes.
 * buildDeb and buildRpm write a package tree into the temporary directory and call dpkg-deb or
 * rpmbuild. They record a test failure if the build fails, and return the path where the package
 * should be.
 */
#include "realPackages.h"

#include "tests/support/tempRoot.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

namespace realPackages {

CommandResult runReal(const QStringList &args)
{
    CommandRequest request;
    request.command = Command::fromArgs(args);
    request.shell = false;
    // When the runner gives no result at all, the caller gets status 1 with empty output, so it
    // reads as an ordinary failure.
    return ProcessCommandRunner().run(request).value_or(CommandResult{1, {}, {}});
}

bool haveProgram(const QString &path)
{
    return QFileInfo(path).isExecutable();
}

bool realLinuxRoot()
{
    // An empty osPaths::root() means no temporary root redirects fixed paths, so the tools would
    // act on the real system.
    return geteuid() == 0 && platform::current() == platform::Os::Linux && osPaths::root().isEmpty();
}

CommandResult waitingForTheLock(const std::function<CommandResult()> &action)
{
    CommandResult result;
    // At most 60 attempts, one second apart, so the wait is capped at about a minute.
    for (int attempt = 0; attempt < 60; ++attempt) {
        result = action();
        // Stops on success, or on a failure whose combined stdout and stderr lack the
        // case-sensitive text "lock". After 60 lock failures, the last result is returned.
        if (result.status == 0 || !(result.out + result.err).contains(QLatin1String("lock")))
            return result;
        QThread::sleep(1);
    }
    return result;
}

PackageGuard::PackageGuard(QStringList debs, QStringList rpms)
    : debs_(std::move(debs)), rpms_(std::move(rpms))
{
    cleanUp();  // left over from an interrupted run
}

PackageGuard::~PackageGuard()
{
    cleanUp();
}

void PackageGuard::cleanUp()
{
    // Forced, so that a package a test left half done goes too.
    for (const QString &name : qAsConst(debs_))
        waitingForTheLock([&] { return runReal({"dpkg", "--purge", "--force-remove-reinstreq", name}); });
    // rpm packages are erased only when rpm -q reports them installed. --allmatches removes every
    // installed instance of the name, and --nodeps ignores packages that depend on it.
    for (const QString &name : qAsConst(rpms_)) {
        if (runReal({"rpm", "-q", name}).status == 0)
            waitingForTheLock([&] { return runReal({"rpm", "-e", "--nodeps", "--allmatches", name}); });
    }
}

QString buildDeb(const QTemporaryDir &dir, const QString &name, const QString &version,
                 const QString &fileName, const DebExtras &extras)
{
    // For example, name "vexa-a" and version "1.0" give the tree directory "vexa-a-1.0".
    const QString tree = QStringLiteral("%1-%2").arg(name, version);
    QString control = QStringLiteral("Package: %1\nVersion: %2\nArchitecture: all\n"
                                     "Maintainer: Vexa tests <tests@example.invalid>\n"
                                     "Description: throw-away package of the installer's tests\n")
                          .arg(name, version);
    if (!extras.depends.isEmpty())
        control += QStringLiteral("Depends: %1\n").arg(extras.depends);
    testsupport::writeFile(dir, tree + "/DEBIAN/control", control.toUtf8());
    // Empty bodies add no script. Otherwise the script gets a /bin/sh shebang and mode 0755, so
    // dpkg can run it as a maintainer script.
    const auto script = [&](const QString &scriptName, const QString &body) {
        if (body.isEmpty())
            return;
        const QString path = testsupport::writeFile(dir, tree + "/DEBIAN/" + scriptName,
                                                    ("#!/bin/sh\n" + body + "\n").toUtf8());
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                        | QFileDevice::ReadOther | QFileDevice::ExeOther);
    };
    script("preinst", extras.preinst);
    script("postinst", extras.postinst);
    // Listing /etc/<name>.conf in conffiles makes dpkg treat it as configuration: it is kept by
    // removal and deleted only by purge.
    testsupport::writeFile(dir, tree + "/DEBIAN/conffiles", QStringLiteral("/etc/%1.conf\n").arg(name).toUtf8());
    testsupport::writeFile(dir, tree + "/etc/" + name + ".conf", "setting = 1\n");
    testsupport::writeFile(dir, tree + "/usr/share/" + name + "/payload", version.toUtf8());
    // The default name follows the Debian pattern, e.g. "vexa-a_1.0_all.deb".
    const QString deb = dir.filePath(fileName.isEmpty() ? QStringLiteral("%1_%2_all.deb").arg(name, version)
                                                        : fileName);
    const CommandResult built =
        runReal({"dpkg-deb", "--root-owner-group", "--build", dir.filePath(tree), deb});
    // EXPECT, not ASSERT, so the path is returned even when the build failed.
    EXPECT_EQ(built.status, 0) << built.err.toStdString();
    return deb;
}

QString buildRpm(const QTemporaryDir &dir, const QString &name, const QString &version,
                 const QString &release, const QString &luaPost)
{
    // Becomes the %4 of the spec, placed just before %files. It is empty when there is no lua
    // script.
    const QString post = luaPost.isEmpty() ? QString() : QStringLiteral("%post -p <lua>\n") + luaPost + "\n";
    testsupport::writeFile(dir, "SPECS/" + name + ".spec",
                           QStringLiteral("Name: %1\nVersion: %2\nRelease: %3\nSummary: test\n"
                                          "License: none\nBuildArch: noarch\n"
                                          "%description\nthrow-away package of the installer's tests\n"
                                          "%install\nmkdir -p %{buildroot}/usr/share/%1\n"
                                          "echo %2 > %{buildroot}/usr/share/%1/payload\n"
                                          "%4%files\n/usr/share/%1\n")
                               .arg(name, version, release, post)
                               .toUtf8());
    // Setting _topdir to the temporary directory keeps the build inside it, so the output lands
    // under dir/RPMS.
    const CommandResult built = runReal({"rpmbuild", "--define", "_topdir " + dir.path(), "-bb",
                                         dir.filePath("SPECS/" + name + ".spec")});
    EXPECT_EQ(built.status, 0) << built.err.toStdString();
    // The path follows rpmbuild's usual name-version-release.arch pattern. It is not checked to
    // exist.
    return dir.filePath(QStringLiteral("RPMS/noarch/%1-%2-%3.noarch.rpm").arg(name, version, release));
}

}  // namespace realPackages
