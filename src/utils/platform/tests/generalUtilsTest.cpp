// The path, file and environment utilities, and the Windows API stand-in they use.
#include "tests/support/scopedEnv.h"
#include "tests/support/tempRoot.h"
#include "utils/platform/configPaths.h"
#include "utils/platform/generalUtils.h"
#include "utils/base/systemCommands.h"
#include "utils/platform/windowsFolders.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/platform/administrator.h"
#include "utils/platform/processAccount.h"
#include "utils/core/settings.h"
#include "utils/platform/windowsApi.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using testsupport::ScopedEnv;

TEST(Md5sum, MatchesDigestOfFilesOfEverySize)
{
    QTemporaryDir dir;
    // The sizes straddle the 8192-byte read block: empty, one byte, one short, exact, one over,
    // several blocks plus a tail, and one mebibyte.
    for (const int size : {0, 1, 8191, 8192, 8193, 3 * 8192 + 17, 1 << 20}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + size) & 0xff);
        const QString path = testsupport::writeFile(dir, QStringLiteral("f%1.bin").arg(size), bytes);
        const std::optional<QString> digest = generalUtils::md5sum(path);
        ASSERT_TRUE(digest.has_value());
        // The expected digest is computed in one call over the whole buffer, which checks md5sum's
        // block loop against an unsplit hash.
        EXPECT_EQ(*digest, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()))
            << size;
        // 32 hex characters are the 16 bytes of an MD5 digest.
        EXPECT_EQ(digest->size(), 32);
    }
    // A literal digest also pins the lower-case hex text, independent of the Qt call used above.
    EXPECT_EQ(*generalUtils::md5sum(testsupport::writeFile(dir, QStringLiteral("abc"), "abc")),
              QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Md5sum, MissingFileIsNothingAndUnreadableRaises)
{
    QTemporaryDir dir;
    EXPECT_FALSE(generalUtils::md5sum(dir.filePath(QStringLiteral("absent"))).has_value());
    // A folder exists, so md5sum gets past the missing-path check and fails when opening or
    // reading it, which must raise rather than return nothing.
    EXPECT_THROW(generalUtils::md5sum(dir.path()), std::runtime_error) << "a folder cannot be read";
}

TEST(EnvironmentCache, PopSkipsUnsetAndPushRestores)
{
    ScopedEnv env;
    env.set("VEXA_T_ONE", "1");
    // An empty value still counts as set, so it is popped and comes back as set with an empty
    // value; the unset name is not in the map at all.
    env.set("VEXA_T_EMPTY", "");
    env.unset("VEXA_T_ABSENT");
    const generalUtils::EnvironmentCache cache = generalUtils::environ_pop(
        {QStringLiteral("VEXA_T_ONE"), QStringLiteral("VEXA_T_EMPTY"), QStringLiteral("VEXA_T_ABSENT")});
    EXPECT_EQ(cache, (generalUtils::EnvironmentCache{{QStringLiteral("VEXA_T_ONE"), QStringLiteral("1")},
                                                     {QStringLiteral("VEXA_T_EMPTY"), QString()}}));
    EXPECT_FALSE(qEnvironmentVariableIsSet("VEXA_T_ONE"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("VEXA_T_EMPTY"));
    // A child started between the two calls does not see them.
    EXPECT_EQ(generalUtils::runSystemCommand(QStringLiteral("printf '%s' \"${VEXA_T_ONE-unset}\""))->out,
              QStringLiteral("unset"));
    // Pushing the same map restores both popped variables, including the empty one, and does not
    // create the name that was unset before.
    generalUtils::environ_push(cache);
    EXPECT_EQ(qgetenv("VEXA_T_ONE"), QByteArray("1"));
    EXPECT_TRUE(qEnvironmentVariableIsSet("VEXA_T_EMPTY"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("VEXA_T_ABSENT"));
}

TEST(EnvironmentWithoutPython, DropsEveryPythonVariable)
{
    ScopedEnv env;
    env.set("PYTHONPATH", "/x");
    // The mixed case shows that the match on python ignores case and may fall anywhere in the
    // name, not only at its start.
    env.set("my_Python_home", "/y");
    env.set("VEXA_KEEP", "z");
    const QProcessEnvironment clean = generalUtils::environmentWithoutPython();
    for (const QString &key : clean.keys())
        EXPECT_FALSE(key.contains(QLatin1String("python"), Qt::CaseInsensitive)) << key.toStdString();
    EXPECT_EQ(clean.value(QStringLiteral("VEXA_KEEP")), QStringLiteral("z"));
    // PATH must survive, since only names containing python are dropped.
    EXPECT_TRUE(clean.contains(QStringLiteral("PATH")));
}

TEST(InstallingUser, SudoUserThenInstallerUserThenLogin)
{
    ScopedEnv env;
    env.set("SUDO_USER", "alice");
    env.set("VEXA_INSTALLER_USER", "bob");
    EXPECT_EQ(generalUtils::installingUser(), QStringLiteral("alice"));
    env.unset("SUDO_USER");
    EXPECT_EQ(generalUtils::installingUser(), QStringLiteral("bob"));
    env.unset("VEXA_INSTALLER_USER");
    // All four login variables are cleared so the fallback reaches the process account, which is
    // compared with what id -un prints.
    env.unset("LOGNAME");
    env.unset("USER");
    env.unset("LNAME");
    env.unset("USERNAME");
    const QString login = generalUtils::installingUser();
    EXPECT_FALSE(login.isEmpty());
    EXPECT_EQ(login, generalUtils::runSystemCommand(QStringLiteral("id -un"))->out.trimmed());
}

TEST(LoginName, FirstSetOfLognameUserLnameUsernameElseTheAccount)
{
    const char *const variables[] = {"LOGNAME", "USER", "LNAME", "USERNAME"};
    ScopedEnv env;
    for (const char *name : variables)
        env.unset(name);
    // id -un names the effective user while processAccountName reads the real user id, so the
    // comparison holds only when both ids name the same account.
    const QString account = generalUtils::runSystemCommand(QStringLiteral("id -un"))->out.trimmed();
    ASSERT_FALSE(account.isEmpty());
    EXPECT_EQ(platform::loginName(), account) << "no variable set: the process's account";

    // Set from the last to the first: each one set takes over from those after it.
    for (int i = int(std::size(variables)) - 1; i >= 0; --i) {
        env.set(variables[i], QByteArray("login-") + variables[i]);
        EXPECT_EQ(platform::loginName(), QStringLiteral("login-") + QLatin1String(variables[i]));
    }
    // An empty value counts as unset, and a name without USER or USERNAME is still found.
    env.set("LOGNAME", QByteArray());
    env.unset("USER");
    env.unset("USERNAME");
    EXPECT_EQ(platform::loginName(), QStringLiteral("login-LNAME"));
}

TEST(ConfDir, PerPlatform)
{
    {
        platform::ScopedOverride onLinux(platform::Os::Linux);
        EXPECT_EQ(generalUtils::getConfDir(), QStringLiteral("/etc"));
        EXPECT_EQ(generalUtils::getVxConfPath(), QStringLiteral("/etc/vx.conf"));
        QTemporaryDir root;
        // An osPaths root is put in front of the configuration path, so tests can use a private
        // folder in place of /etc.
        osPaths::ScopedRoot scoped(root.path());
        EXPECT_EQ(generalUtils::getVxConfPath(), root.path() + QStringLiteral("/etc/vx.conf"));
    }
    {
        platform::ScopedOverride mac(platform::Os::MacOS);
        // macOS uses the same /etc/vx.conf as Linux.
        EXPECT_EQ(generalUtils::getVxConfPath(), QStringLiteral("/etc/vx.conf"));
    }
    windowsApi::StandInWindowsApi api;
    windowsApi::ScopedWindowsApi scopedApi(api);
    platform::ScopedOverride windows(platform::Os::Windows);
    ScopedEnv env;
    env.set("PROGRAMDATA", "C:\\ProgramData");
    env.set("WINDIR", "C:\\WINDOWS");
    // At major version 10 the folder is under PROGRAMDATA, while at 5.1 it is WINDIR, so the
    // version reported through the Windows API chooses the base.
    api.windowsVersion = {10, 0};
    EXPECT_EQ(generalUtils::getConfDir(), QStringLiteral("C:\\ProgramData\\zmt\\vexa"));
    EXPECT_EQ(generalUtils::getVxConfPath(), QStringLiteral("C:\\ProgramData\\zmt\\vexa\\vx.conf"));
    api.windowsVersion = {5, 1};
    EXPECT_EQ(generalUtils::getConfDir(), QStringLiteral("C:\\WINDOWS"));
}

TEST(StartupFolder, NothingOffWindowsAndTheFoldersOnWindows)
{
    for (const platform::Os os : {platform::Os::Linux, platform::Os::MacOS, platform::Os::Other}) {
        platform::ScopedOverride other(os);
        EXPECT_FALSE(generalUtils::getWindowsStartupFolder().has_value());
        // Off Windows there is no folder for any user or for all users.
        EXPECT_FALSE(generalUtils::getWindowsStartupFolder(QString(), true).has_value());
    }
    windowsApi::StandInWindowsApi api;
    windowsApi::ScopedWindowsApi scopedApi(api);
    platform::ScopedOverride windows(platform::Os::Windows);
    ScopedEnv env;
    env.set("PROGRAMDATA", "C:\\ProgramData");
    env.set("USERPROFILE", "C:\\Users\\carol");
    env.set("USERNAME", "carol");
    // Each row holds the Windows major version, the user asked for, whether the all-users folder
    // is wanted, and the expected folder.
    const struct {
        int major;
        const char *user;
        bool allUsers;
        const char *folder;
    } cases[] = {
        {10, "", true, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        {10, "", false, "C:\\Users\\carol\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        {10, "dave", false, "C:\\Users\\dave\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        {10, "carol", false, "C:\\Users\\carol\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        {5, "", true, "c:\\documents and settings\\all users\\Start Menu\\Programs\\Startup"},
        {5, "", false, "C:\\Users\\carol\\Start Menu\\Programs\\Startup"},
    };
    // On major version 5 the all-users folder is a fixed lower-case path and the per-user one sits
    // directly under USERPROFILE without AppData. On version 10 a named user's folder is under
    // C:\Users with that name, and naming the current user gives the same folder as naming nobody.
    for (const auto &c : cases) {
        api.windowsVersion = {c.major, 0};
        EXPECT_EQ(generalUtils::getWindowsStartupFolder(QString::fromUtf8(c.user), c.allUsers),
                  QString::fromUtf8(c.folder))
            << c.major << c.user << c.allUsers;
    }
}

TEST(WindowsShortcut, ThroughTheWindowsApi)
{
    QTemporaryDir dir;
    windowsApi::StandInWindowsApi api;
    windowsApi::ScopedWindowsApi scopedApi(api);
    // A shortcut path that does not end in .lnk is refused before the Windows API is called,
    // whatever the target.
    EXPECT_THROW(generalUtils::createWindowsShortcut(dir.filePath(QStringLiteral("tray.exe")),
                                                     QStringLiteral("C:/t.exe")),
                 std::invalid_argument);
    try {
        // The message is compared exactly, so changing its wording fails this test.
        generalUtils::createWindowsShortcut(QStringLiteral("x.LNKX"), QStringLiteral("t"));
        FAIL();
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "The shortcut path has to end with .lnk for the extension");
    }
    // Neither refused call reached the Windows API, so no shell link was recorded.
    EXPECT_TRUE(api.shellLinks.isEmpty());

    const QString path = dir.filePath(QStringLiteral("Startup/Vexa WorkerTray.lnk"));
    EXPECT_TRUE(generalUtils::createWindowsShortcut(path, QStringLiteral("C:/zmt/workertray.exe"),
                                                    QString(), QString(), QStringLiteral("tray")));
    ASSERT_EQ(api.shellLinks.size(), 1);
    const windowsApi::ShellLink link = api.shellLinks.at(0);
    EXPECT_EQ(link.target, QStringLiteral("C:/zmt/workertray.exe"));
    // With no icon given, the icon path is the target and the index is 0.
    EXPECT_EQ(link.iconPath, link.target);
    EXPECT_EQ(link.iconIndex, 0);
    EXPECT_EQ(link.showCommand, 7);
    EXPECT_EQ(link.description, QStringLiteral("tray"));
    EXPECT_TRUE(QFileInfo::exists(path));

    // Setting a failure text makes the next shell link fail; createWindowsShortcut then returns
    // false and logs that text with the path.
    api.shellLinkFailure = QStringLiteral("access denied");
    vlog::Capture capture;
    const QString failing = dir.filePath(QStringLiteral("other.lnk"));
    EXPECT_FALSE(generalUtils::createWindowsShortcut(failing, QStringLiteral("t")));
    EXPECT_TRUE(capture.contains(
        QStringLiteral("Failed to create the Windows shortcut \"%1\": access denied").arg(failing)));
}

TEST(WindowsApiStandIn, ProductInfoBufferProtocol)
{
    windowsApi::StandInWindowsApi api;
    const QString code = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    api.products.append({code, {{QStringLiteral("VersionString"), QString(300, QLatin1Char('9'))},
                                {QStringLiteral("ProductName"), QStringLiteral("Vexa")}}});
    QString value;
    // The size follows the Windows buffer rule: it goes in as the room including the terminator,
    // and when that is too little it comes back as the value's length without it.
    int size = 256;
    EXPECT_EQ(api.msiGetProductInfo(code, QStringLiteral("VersionString"), &size, &value),
              windowsApi::kErrorMoreData);
    EXPECT_EQ(size, 300);
    size = 512;
    EXPECT_EQ(api.msiGetProductInfo(code, QStringLiteral("VersionString"), &size, &value),
              windowsApi::kErrorSuccess);
    EXPECT_EQ(value.size(), 300);
    size = 5;  // "Vexa" plus its terminator fits exactly
    EXPECT_EQ(api.msiGetProductInfo(code, QStringLiteral("ProductName"), &size, &value),
              windowsApi::kErrorSuccess);
    EXPECT_EQ(value, QStringLiteral("Vexa"));
    size = 4;
    EXPECT_EQ(api.msiGetProductInfo(code, QStringLiteral("ProductName"), &size, &value),
              windowsApi::kErrorMoreData);
    EXPECT_EQ(api.msiGetProductInfo(code, QStringLiteral("Nope"), &size, &value),
              windowsApi::kErrorUnknownProperty);
    EXPECT_EQ(api.msiGetProductInfo(QStringLiteral("{0}"), QStringLiteral("ProductName"), &size, &value),
              windowsApi::kErrorUnknownProduct);
    // Six calls were made, counting the failed ones for an unknown property and an unknown
    // product.
    EXPECT_EQ(api.infoCalls.size(), 6);

    QString first;
    EXPECT_EQ(api.msiEnumProducts(0, &first), windowsApi::kErrorSuccess);
    EXPECT_EQ(first, code);
    // Index 1 is past the single recorded product.
    EXPECT_EQ(api.msiEnumProducts(1, &first), windowsApi::kErrorNoMoreItems);
}

TEST(WindowsApiStandIn, ServicesProcessesAndComPerThread)
{
    windowsApi::StandInWindowsApi api;
    api.services = {{QStringLiteral("vexaworker"), QStringLiteral("Stopped"), QStringLiteral("Auto")}};
    api.processes = {{7, QStringLiteral("worker.exe"), QStringLiteral("worker.exe --desktop"), QString()},
                     {8, QStringLiteral("other.exe"), QString(), QString()}};
    // Service names are matched without regard to case.
    EXPECT_EQ(api.servicesNamed(QStringLiteral("VexaWorker")).size(), 1);
    // Starting a service returns 0 and sets its state to Running; an unknown name gives -1.
    EXPECT_EQ(api.startService(QStringLiteral("vexaworker")), 0);
    EXPECT_EQ(api.servicesNamed(QStringLiteral("vexaworker")).at(0).state, QStringLiteral("Running"));
    EXPECT_EQ(api.stopService(QStringLiteral("missing")), -1);
    EXPECT_EQ(api.processesNamed(QStringLiteral("worker.exe")).size(), 1);
    // Terminating a process removes it, so it is no longer found by name.
    EXPECT_EQ(api.terminateProcess(7), 0);
    EXPECT_TRUE(api.processesNamed(QStringLiteral("worker.exe")).isEmpty());

    EXPECT_TRUE(api.comInitialize());
    EXPECT_EQ(api.comDepthOnThisThread(), 1);
    int otherDepth = -1;
    // A new thread reads its own COM depth, which must be 0 while this thread's depth is 1.
    QThread *other = QThread::create([&] { otherDepth = api.comDepthOnThisThread(); });
    other->start();
    other->wait();
    delete other;
    EXPECT_EQ(otherDepth, 0) << "COM is initialised per thread";
    api.comUninitialize();
    EXPECT_EQ(api.comDepthOnThisThread(), 0);
}

TEST(WindowsApiSeam, StandInByDefaultOffWindowsAndScopedReplacement)
{
    windowsApi::WindowsApi *before = &windowsApi::windowsApi();
    // The default object is of type StandInWindowsApi in this build.
    EXPECT_NE(dynamic_cast<windowsApi::StandInWindowsApi *>(before), nullptr);
    windowsApi::StandInWindowsApi mine;
    {
        windowsApi::ScopedWindowsApi scoped(mine);
        EXPECT_EQ(&windowsApi::windowsApi(), &mine);
    }
    EXPECT_EQ(&windowsApi::windowsApi(), before);
    // setWindowsApi replaces the object until it is called with nullptr, which brings back the
    // default.
    windowsApi::setWindowsApi(&mine);
    EXPECT_EQ(&windowsApi::windowsApi(), &mine);
    windowsApi::setWindowsApi(nullptr);
    EXPECT_EQ(&windowsApi::windowsApi(), before);
}

TEST(Administrator, WindowsAsksTheWindowsApi)
{
    windowsApi::StandInWindowsApi api;
    windowsApi::ScopedWindowsApi scopedApi(api);
    platform::ScopedOverride windows(platform::Os::Windows);
    // On Windows, isAdministrator follows the admin flag of the installed Windows API object.
    api.admin = false;
    EXPECT_FALSE(platform::isAdministrator());
    api.admin = true;
    EXPECT_TRUE(platform::isAdministrator());
}

}  // namespace

namespace {

TEST(Settings, DefaultsAndDeploymentOverrides)
{
    ScopedEnv env;
    env.unset("VEXA_DOWNLOAD_HOST");
    env.unset("VEXA_SUPPORT_EMAIL");
    // With neither variable set, the defaults are used, and only their form is checked.
    EXPECT_TRUE(settings::updateUrl().endsWith(QStringLiteral("/downloads/pub/vexaInstaller/")));
    EXPECT_FALSE(settings::supportEmail().isEmpty());
    // Trailing slashes on the host are dropped before the path is joined, so each URL has one
    // slash before downloads.
    env.set("VEXA_DOWNLOAD_HOST", "http://127.0.0.1:8123//");
    env.set("VEXA_SUPPORT_EMAIL", "ops@farm.test");
    EXPECT_EQ(settings::updateUrl(), QStringLiteral("http://127.0.0.1:8123/downloads/pub/vexaInstaller/"));
    EXPECT_EQ(settings::remoteManifestDirUrl(), QStringLiteral("http://127.0.0.1:8123/downloads/pub/manifests/"));
    EXPECT_EQ(settings::supportEmail(), QStringLiteral("ops@farm.test"));
}

}  // namespace
