// Starting a downloaded installer: the Linux archive's program really replacing a process (in a
// child of the test), and the recorded macOS and Windows forms.
#include "testArchives.h"
#include "tests/support/recordingRunner.h"
#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/update/installerRelaunch.h"
#include "utils/update/processReplacement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testarchives::Kind;
using testarchives::Member;

// The throw-away installer: says how it was started and ends with a status no installer code uses,
// after removing the folder it was unpacked into.
const QByteArray kThrowAwayProgram =
    "#!/bin/sh\n"
    "echo \"throw-away installer started with $# arguments\" >&2\n"
    "dir=$(dirname \"$(dirname \"$0\")\")\n"
    "case \"$(basename \"$dir\")\" in vexa_relaunch_*) rm -rf \"$dir\" ;; esac\n"
    "exit 7\n";

// Sorted by name, README.txt comes before vexaInstaller and zz-later-entry after it, so
// vexaInstaller is the first entry that does not end in "txt" and is the one chosen.
QList<Member> linuxInstaller()
{
    return {Member::directory("vexaInstaller-5.0-1/"),
            Member::file("vexaInstaller-5.0-1/README.txt", "notes"),
            Member::file("vexaInstaller-5.0-1/vexaInstaller", kThrowAwayProgram, 0755),
            Member::file("vexaInstaller-5.0-1/zz-later-entry", "not the first")};
}

// Records replacements instead of replacing the test runner.
struct RecordedReplacement {
    // Each call is stored as the program followed by its arguments.
    QList<QStringList> calls;
    // Declared after calls, so it is destroyed first and puts the previous replacer back while
    // calls still exists.
    processReplacement::ScopedReplacer guard{[this](const QString &program, const QStringList &arguments) {
        calls << (QStringList{program} + arguments);
        // Returning a message makes relaunchLinux treat the call like an exec that came back, that
        // is, as a failure.
        return QStringLiteral("recorded");
    }};
};

TEST(LinuxRelaunch, ProgramReplacesTheProcess)
{
    // The death-test child re-runs this test alone, so the exec replaces the child, not the runner.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString archive = dir.filePath("vexaInstaller-5.0-1-Ubuntu-22.04.tar.gz");
    ASSERT_TRUE(testarchives::write(archive, Kind::TarGzip, linuxInstaller()));
    // relaunch dispatches on this overridden OS, not on the OS the tests were built for.
    platform::ScopedOverride os(platform::Os::Linux);
    // Exit code 7 and the stderr line come only from the unpacked script, so they show that the
    // exec ran it with no arguments. The script also deletes its vexa_relaunch_ folder.
    EXPECT_EXIT(installerRelaunch::relaunch(archive), ::testing::ExitedWithCode(7),
                "throw-away installer started with 0 arguments");
}

TEST(LinuxRelaunch, FindsProgramAndLogsBeforeReplacing)
{
    QTemporaryDir dir;
    const QString archive = dir.filePath("update.tar.xz");
    ASSERT_TRUE(testarchives::write(archive, Kind::TarXz, linuxInstaller()));
    RecordedReplacement replacement;
    vlog::Capture log;
    const installerRelaunch::Outcome outcome = installerRelaunch::relaunchLinux(archive);
    ASSERT_EQ(replacement.calls.size(), 1);
    const QString program = replacement.calls.first().first();
    EXPECT_EQ(replacement.calls.first().size(), 1);  // no further arguments
    EXPECT_TRUE(program.endsWith("/vexaInstaller-5.0-1/vexaInstaller")) << program.toStdString();
    // The archive is unpacked into a temporary folder whose name holds vexa_relaunch_.
    EXPECT_TRUE(QDir(program).absolutePath().contains("/vexa_relaunch_"));
    EXPECT_TRUE(log.contains("Going to relaunch: " + program));
    // The exec "failed" (it was recorded), which is reported.
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains("recorded"));
    // Goes up from vexaInstaller-5.0-1 to the vexa_relaunch_ folder and deletes it, because no
    // script ran here to remove it.
    QDir(QFileInfo(program).absolutePath() + "/..").removeRecursively();
}

// In b-second, 0-notes.txt is skipped and installer is the first other entry by name; b-second is
// the last top-level folder, so it wins over a-first. top-level-file is not a folder and is
// ignored. With b-second gone, a-first/docs is returned even though it is a folder.
TEST(LinuxRelaunch, ProgramIsLastTopFolderFirstNonTextEntry)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("a-first/docs");
    QDir(dir.path()).mkpath("b-second");
    QFile(dir.filePath("b-second/0-notes.txt")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("b-second/installer")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("b-second/other")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("top-level-file")).open(QIODevice::WriteOnly);
    EXPECT_EQ(installerRelaunch::linuxProgramIn(dir.path()), dir.filePath("b-second/installer"));
    QDir(dir.filePath("b-second")).removeRecursively();
    EXPECT_EQ(installerRelaunch::linuxProgramIn(dir.path()), dir.filePath("a-first/docs"));
}

// writeArchive false leaves the archive path missing.
struct RefusedCase {
    const char *name;
    QList<Member> members;
    bool writeArchive;
};

class LinuxRelaunchRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(LinuxRelaunchRefused, NothingStartedAndReported)
{
    QTemporaryDir dir;
    const QString archive = dir.filePath("update.tar.gz");
    if (GetParam().writeArchive) {
        ASSERT_TRUE(testarchives::write(archive, Kind::TarGzip, GetParam().members));
    }
    RecordedReplacement replacement;
    const installerRelaunch::Outcome outcome = installerRelaunch::relaunchLinux(archive);
    EXPECT_TRUE(replacement.calls.isEmpty());
    ASSERT_TRUE(outcome.error);
    // Every refusal names the archive in its message.
    EXPECT_TRUE(outcome.error->contains(archive)) << outcome.error->toStdString();
}

// EscapingMember is refused even though it holds a valid program. ProgramNotExecutable is refused
// only because of its 0644 mode.
INSTANTIATE_TEST_SUITE_P(
    Archives, LinuxRelaunchRefused,
    ::testing::Values(
        RefusedCase{"Missing", {}, false},
        RefusedCase{"EscapingMember", {Member::file("top/prog", "x", 0755), Member::file("../evil", "x")}, true},
        RefusedCase{"NoProgram", {Member::file("top/README.txt", "x")}, true},
        RefusedCase{"ProgramNotExecutable", {Member::file("top/prog", "x", 0644)}, true}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST(MacRelaunch, AttachesImageAndOpensItsApplication)
{
    platform::ScopedOverride os(platform::Os::MacOS);
    QTemporaryDir dir;
    const QString image = dir.filePath("VexaInstaller-5.0-1-MACOS.dmg");
    QFile(image).open(QIODevice::WriteOnly);
    RecordingRunner runner;
    // The attach "mounts" the image: the bundle appears on the mount point.
    runner.answer([](const CommandRequest &request) -> std::optional<CommandResult> {
        const QStringList &args = request.command.args;
        if (args.size() == 5 && args.at(0) == "/usr/bin/hdiutil") {
            QDir(args.at(4)).mkpath("Applications link");
            QDir(args.at(4)).mkpath("VexaInstaller.app/Contents");
        }
        return CommandResult{0, "", ""};
    });
    ScopedRunner guard(runner);
    RecordedReplacement replacement;
    vlog::Capture log;
    installerRelaunch::relaunch(image);

    // Only the attach goes through the runner; the bundle is opened by process replacement.
    ASSERT_EQ(runner.commands().size(), 1);
    const QStringList attach = runner.commands().first();
    ASSERT_EQ(attach.size(), 5);
    EXPECT_EQ(attach.mid(0, 4), (QStringList{"/usr/bin/hdiutil", "attach", image, "-mountpoint"}));
    // The mount point is a new folder whose name starts with vexa_dmg_.
    EXPECT_TRUE(QFileInfo(attach.at(4)).fileName().startsWith("vexa_dmg_"));
    const QString bundle = attach.at(4) + "/VexaInstaller.app";
    EXPECT_EQ(replacement.calls, (QList<QStringList>{{"/usr/bin/open", bundle}}));
    EXPECT_TRUE(log.contains("Going to relaunch: " + bundle));
    // Removes the mount-point folder with the bundle folders the answer created in it.
    QDir(attach.at(4)).removeRecursively();
}

TEST(MacRelaunch, MountFailureReported)
{
    platform::ScopedOverride os(platform::Os::MacOS);
    QTemporaryDir dir;
    const QString image = dir.filePath("new.dmg");
    QFile(image).open(QIODevice::WriteOnly);
    RecordingRunner runner;
    // Any command that starts with hdiutil attach exits with status 1 and this text on stderr.
    runner.answer(QRegularExpression("^/usr/bin/hdiutil attach"), CommandResult{1, "", "hdiutil: attach failed - corrupt image"});
    ScopedRunner guard(runner);
    RecordedReplacement replacement;
    vlog::Capture log;
    const installerRelaunch::Outcome outcome = installerRelaunch::relaunch(image);
    // The message is built from the image path and hdiutil's stderr.
    const QString expected = "Could not mount '" + image + "': hdiutil: attach failed - corrupt image";
    EXPECT_EQ(outcome.error, expected);
    EXPECT_TRUE(log.contains(expected));
    EXPECT_TRUE(replacement.calls.isEmpty());
    // Removes the mount-point folder named in the attach command.
    QDir(runner.commands().first().at(4)).removeRecursively();
}

TEST(MacRelaunch, FileNotADiskImageDoesNothing)
{
    platform::ScopedOverride os(platform::Os::MacOS);
    RecordingRunner runner;
    ScopedRunner guard(runner);
    RecordedReplacement replacement;
    // On macOS, a file that is not a disk image is neither mounted nor opened, and no error is
    // reported.
    const installerRelaunch::Outcome outcome = installerRelaunch::relaunch("/tmp/update.tar.gz");
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(runner.commands().isEmpty());
    EXPECT_TRUE(replacement.calls.isEmpty());
}

TEST(WindowsRelaunch, UnpacksBesideAndStartsProgramDetached)
{
    platform::ScopedOverride os(platform::Os::Windows);
    QTemporaryDir dir;
    const QString archive = dir.filePath("VexaInstaller-5.0-1-WIN32.zip");
    ASSERT_TRUE(testarchives::write(archive, Kind::Zip,
                                    {Member::file("LICENSE.txt", "licence"), Member::file("VexaInstaller.exe", "MZ")}));
    RecordingRunner runner;
    ScopedRunner guard(runner);
    RecordedReplacement replacement;
    vlog::Capture log;
    const installerRelaunch::Outcome outcome = installerRelaunch::relaunch(archive);

    // The program is expected as a native path with backslashes, inside a folder named after the
    // archive without ".zip".
    const QString program = QString(dir.filePath("VexaInstaller-5.0-1-WIN32/VexaInstaller.exe")).replace('/', '\\');
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.started);
    // LICENSE.txt holds the 7 bytes "licence", which shows the whole archive was unpacked, not
    // only the program.
    EXPECT_EQ(QFile(dir.filePath("VexaInstaller-5.0-1-WIN32/LICENSE.txt")).size(), 7);
    ASSERT_EQ(runner.requests().size(), 1);
    const CommandRequest request = runner.requests().first();
    EXPECT_EQ(request.command.args, QStringList{program});
    // The program is started without waiting for it to end, so the running installer can quit.
    EXPECT_TRUE(request.nowait);
    ASSERT_TRUE(request.env.has_value());
    // An explicit environment is passed, and it keeps the current PATH.
    EXPECT_EQ(request.env->value("PATH"), qEnvironmentVariable("PATH"));
    EXPECT_TRUE(log.contains("Going to relaunch: " + program));
    EXPECT_TRUE(replacement.calls.isEmpty());
}

TEST(WindowsRelaunch, HostileZipStartsNothing)
{
    platform::ScopedOverride os(platform::Os::Windows);
    QTemporaryDir dir;
    const QString archive = dir.filePath("update.zip");
    ASSERT_TRUE(testarchives::write(archive, Kind::Zip,
                                    {Member::file("VexaInstaller.exe", "MZ"), Member::file("..\\..\\evil.exe", "MZ")}));
    RecordingRunner runner;
    ScopedRunner guard(runner);
    const installerRelaunch::Outcome outcome = installerRelaunch::relaunch(archive);
    EXPECT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.started);
    EXPECT_TRUE(runner.requests().isEmpty());
    // No "update" folder appears beside the archive, so a refused zip leaves no partial unpack.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("update")));
}

TEST(OtherPlatformRelaunch, CannotRelaunch)
{
    platform::ScopedOverride os(platform::Os::Other);
    // On any other OS this error message is the whole result.
    EXPECT_EQ(installerRelaunch::relaunch("/tmp/x").error, "Uknown operating system.  Cannot relaunch.");
}

}  // namespace
