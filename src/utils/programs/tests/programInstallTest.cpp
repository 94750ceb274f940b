// Program::install with recorded commands: msiexec from a local copy, disk images, dpkg and rpm.
#include "utils/programs/programUtils.h"

#include "programTestFixture.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/log.h"
#include "utils/services/serviceUtilsInternal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using platform::Os;

namespace {

// --- Windows

TEST_F(ProgramTest, WindowsMissingPackage)
{
    // A path that does not exist gives status 1 with the path in the error text. Nothing goes
    // through the runner, yet the start of the install is still logged, naming only the file.
    platform::ScopedOverride os(Os::Windows);
    const QString missing = root.filePath("downloads/vexa-worker-7.5-1.msi");
    vlog::Capture log;
    EXPECT_EQ(Program::install(missing),
              (CommandResult{1, {}, "Cannot find package to install '" + missing + "'"}));
    EXPECT_TRUE(runner.texts().isEmpty());
    EXPECT_TRUE(log.contains("Program (staticmethod) running install (vexa-worker-7.5-1.msi)."));
}

// One msiexec outcome. The label becomes the test name suffix through the name generator of the
// instantiation, and status is what the fake msiexec returns.
struct MsiCase {
    const char *label;
    int status;
};

class MsiInstallTest : public ProgramTest, public ::testing::WithParamInterface<MsiCase> {
};

TEST_P(MsiInstallTest, InstallsFromALocalCopy)
{
    platform::ScopedOverride os(Os::Windows);
    const QString package = makeFile("/share/downloads/vexa-worker-7.5-1.msi", "MSI bytes");
    // A link planted in the temporary folder while msiexec runs leads out of it.
    const QString sentinel = makeFile("/precious/keep", "keep me");
    QString localCopy;
    QByteArray copied;
    // This answer handles only msiexec; every other command gets nullopt from here. Argument 3 is
    // the path after "/i", so localCopy records where the copy was made, and its bytes are read
    // while msiexec is running.
    runner.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
        if (request.command.args.value(0) != "msiexec")
            return std::nullopt;
        localCopy = request.command.args.value(3);
        QFile file(localCopy);
        if (file.open(QIODevice::ReadOnly))
            copied = file.readAll();
        // Puts a link named "escape", pointing at the sentinel's folder, inside the copy's
        // temporary folder. The checks below need that folder gone while /precious/keep still
        // holds its text.
        QFile::link(QFileInfo(sentinel).absolutePath(), QFileInfo(localCopy).absolutePath() + "/escape");
        return CommandResult{GetParam().status, "msi out", "msi err"};
    });

    // The pause before the local copy goes is taken through the seam, while the copy is still there.
    QList<int> pauses;
    // Set from inside the sleep seam, so it reflects whether the copy existed at the moment of the
    // pause rather than after install returns.
    bool copyPresentDuringPause = false;
    serviceUtils::Seams recordPauses;
    recordPauses.sleep = [&](int milliseconds) {
        pauses.append(milliseconds);
        copyPresentDuringPause = QFileInfo::exists(localCopy);
    };
    // The seams stay in force until seamsGuard leaves scope at the end of the test, so
    // Program::install calls recordPauses.sleep instead of really sleeping.
    serviceUtils::ScopedSeams seamsGuard(recordPauses);

    vlog::Capture log;
    const CommandResult result = Program::install(package);
    EXPECT_EQ(result, (CommandResult{GetParam().status, "msi out", "msi err"}));
    // Exactly one pause of 1000 ms is expected for every status, failed or not.
    EXPECT_EQ(pauses, QList<int>{1000});
    EXPECT_TRUE(copyPresentDuringPause);

    // A failure runs once more, uncaptured; a success that wants a restart does not.
    const bool failed = GetParam().status != 0 && GetParam().status != 1641 && GetParam().status != 3010;
    // Same layout the answer reads from: the local copy sits at index 3, never the share path.
    const QStringList command{"msiexec", "/passive", "/i", localCopy, "/norestart"};
    QList<QStringList> expected{command};
    // For 1603 the list holds the command twice; for 0, 1641 and 3010 it holds it once.
    if (failed)
        expected.append(command);
    EXPECT_EQ(runner.commands(), expected);
    EXPECT_FALSE(runner.requests().first().alternate);
    if (failed) {
        EXPECT_TRUE(runner.requests().last().alternate);
    }
    // Worked cases: 3010 gives succeeded true and restartNeeded true, 1603 gives false and false,
    // and 0 gives true and false.
    EXPECT_EQ(Program::succeeded(result), !failed);
    EXPECT_EQ(Program::restartNeeded(result), GetParam().status == 1641 || GetParam().status == 3010);

    EXPECT_EQ(copied, QByteArray("MSI bytes"));
    // The copy keeps the package's file name but lives in a folder whose name starts with
    // "vexamsi_". That folder is gone after install, while the original package stays.
    EXPECT_EQ(QFileInfo(localCopy).fileName(), "vexa-worker-7.5-1.msi");
    EXPECT_TRUE(QFileInfo(localCopy).absolutePath().section('/', -1).startsWith("vexamsi_"));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(localCopy).absolutePath())) << "temporary folder removed";
    EXPECT_EQ(testsupport::readFile(sentinel), QByteArray("keep me")) << "the link was removed, not followed";
    EXPECT_TRUE(QFileInfo::exists(package));
    EXPECT_TRUE(log.contains("copying msi to local filesystem '" + localCopy + "'"));
    EXPECT_TRUE(log.contains("Installing with msiexec..."));
    // The status line is logged in every case; the "Problem with" line only for the failing
    // status.
    EXPECT_TRUE(log.contains(QString("vexa-worker-7.5-1.msi install status: %1").arg(GetParam().status)));
    EXPECT_EQ(log.contains(QString("Problem with vexa-worker-7.5-1.msi install, status: %1").arg(GetParam().status)),
              failed);
}

// Test names come from the label, for example
// Statuses/MsiInstallTest.InstallsFromALocalCopy/fails.
INSTANTIATE_TEST_SUITE_P(Statuses, MsiInstallTest,
                         ::testing::Values(MsiCase{"succeeds", 0}, MsiCase{"fails", 1603},
                                           MsiCase{"restarts", 1641}, MsiCase{"wantsARestart", 3010}),
                         [](const auto &info) { return std::string(info.param.label); });

// The package path is a directory: makeFile creates ".../vexa-worker-7.5-1.msi/inside", and
// absolutePath gives back the .msi folder.
TEST_F(ProgramTest, WindowsPackageThatCannotBeCopiedIsNotInstalled)
{
    platform::ScopedOverride os(Os::Windows);
    // A folder under the package's name exists but cannot be copied as a file.
    const QString package = QFileInfo(makeFile("/share/downloads/vexa-worker-7.5-1.msi/inside")).absolutePath();
    // A private temporary folder, so that what is left in it is this test's alone.
    const QString privateTemp = QFileInfo(makeFile("/tmp/.made")).absolutePath();
    // TMPDIR points temporary folders at privateTemp for this call. qgetenv returns a null array
    // when the variable was unset, so afterwards it is unset again rather than set to empty.
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(privateTemp));
    vlog::Capture log;
    const CommandResult result = Program::install(package);
    // Listed before TMPDIR is restored, hidden entries included, so only the ".made" marker may be
    // found there.
    const QStringList left = QDir(privateTemp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (savedTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
    EXPECT_EQ(result.status, 1);
    // Status 1 with an error naming the package and the copy target; the same text must appear in
    // the log.
    EXPECT_TRUE(result.err.startsWith("Could not copy '" + package + "' to '")) << result.err.toStdString();
    EXPECT_TRUE(log.contains(result.err));
    EXPECT_TRUE(runner.texts().isEmpty()) << "msiexec never runs";
    EXPECT_EQ(left, QStringList{".made"}) << "no temporary folder left behind";
}

// --- macOS

class DmgInstallTest : public ProgramTest {
protected:
    // Taken from the fifth argument of the attach command, so tests can check the folder Program
    // chose and whether it still exists.
    QString mountPoint;
    // Created as empty files in the mount point when attach succeeds.
    QStringList imageEntries;  // what the mounted image holds
    // A nonzero value makes attach fail with that status and an hdiutil message, and no entries
    // are created.
    int attachStatus = 0;
    // Status returned for the installer shell text.
    int installStatus = 0;

    void SetUp() override
    {
        runner.answer([this](const CommandRequest &request) -> std::optional<CommandResult> {
            const QStringList &args = request.command.args;
            // Attach arguments are {hdiutil, attach, image, -mountpoint, folder}.
            if (args.value(0) == "/usr/bin/hdiutil" && args.value(1) == "attach") {
                mountPoint = args.value(4);
                if (attachStatus != 0)
                    return CommandResult{attachStatus, {}, "hdiutil: attach failed - image not recognized"};
                for (const QString &entry : qAsConst(imageEntries)) {
                    QFile file(mountPoint + '/' + entry);
                    file.open(QIODevice::WriteOnly);
                }
                // Mimics hdiutil's output: the device, a tab, then the mount point.
                return CommandResult{0, "/dev/disk4\t" + mountPoint, {}};
            }
            // Only files are removed, so the empty folder left behind has to be removed by Program
            // itself.
            if (args.value(0) == "/usr/bin/hdiutil" && args.value(1) == "detach") {
                // Detaching empties the mount point again.
                for (const QString &entry : QDir(args.value(2)).entryList(QDir::Files))
                    QFile::remove(args.value(2) + '/' + entry);
                return CommandResult{0, "\"disk4\" ejected.", {}};
            }
            // The installer runs as shell text rather than as an argument list, so it is matched
            // by its prefix.
            if (request.command.isText && request.command.text.startsWith("/usr/sbin/installer "))
                return CommandResult{installStatus, "installer: The install was successful.", {}};
            // osascript and any other command fall through to the runner's default.
            return std::nullopt;
        });
    }
};

TEST_F(DmgInstallTest, MountsInstallsThePackageAndDetaches)
{
    platform::ScopedOverride os(Os::MacOS);
    const QString image = root.filePath("downloads/vexa-worker-7.5-1.dmg");
    // Two .pkg entries and a text file. The installer must get the one whose name holds an
    // apostrophe and "$(id)", which tests the quoting of the shell text.
    imageEntries = QStringList{"README.txt", "Vexa Worker's $(id).pkg", "zz.pkg"};
    vlog::Capture log;
    const CommandResult result = Program::install(image);
    EXPECT_EQ(result.status, 0);

    const QString package = mountPoint + "/Vexa Worker's $(id).pkg";
    const QList<QStringList> commands = runner.commands();
    // attach, installer and detach, in that order.
    ASSERT_EQ(commands.size(), 3);
    EXPECT_EQ(commands.at(0), (QStringList{"/usr/bin/hdiutil", "attach", image, "-mountpoint", mountPoint}));
    // Splitting the shell text back must give the package path as one intact word.
    EXPECT_EQ(generalUtils::shellSplit(commands.at(1).first()),
              (QStringList{"/usr/sbin/installer", "-verboseR", "-dumplog", "-pkg", package, "-target", "/"}));
    EXPECT_EQ(commands.at(2), (QStringList{"/usr/bin/hdiutil", "detach", mountPoint}));
    EXPECT_TRUE(QFileInfo(mountPoint).fileName().startsWith("vexa_dmg_"));
    EXPECT_FALSE(QFileInfo::exists(mountPoint)) << "the empty mount folder is removed";
    EXPECT_TRUE(log.contains("Mounting the dmg '" + image + "' to '" + mountPoint + "'"));
    EXPECT_TRUE(log.contains("Installing '" + package + "'"));
}

TEST_F(DmgInstallTest, ImageWithoutAPackage)
{
    platform::ScopedOverride os(Os::MacOS);
    const QString image = root.filePath("downloads/vexa-worker-7.5-1.dmg");
    imageEntries = QStringList{"README.txt"};
    vlog::Capture log;
    const QString message = "Package does not appear to be a package '" + image + "'";
    EXPECT_EQ(Program::install(image), (CommandResult{1, {}, message}));
    EXPECT_TRUE(log.contains(message));
    // The error result comes with no installer command run at all.
    EXPECT_TRUE(recorded("installer").isEmpty());
    // The image is not left mounted, and its folder goes once it is empty.
    EXPECT_EQ(runner.commands().last(), (QStringList{"/usr/bin/hdiutil", "detach", mountPoint}));
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
}

// When attach fails, the result carries attach's status and stderr with empty stdout. No detach
// follows, since only one command is recorded, and the mount folder is removed.
TEST_F(DmgInstallTest, ImageThatDoesNotMount)
{
    platform::ScopedOverride os(Os::MacOS);
    const QString image = root.filePath("downloads/broken.dmg");
    attachStatus = 1;
    vlog::Capture log;
    const CommandResult result = Program::install(image);
    EXPECT_EQ(result, (CommandResult{1, {}, "hdiutil: attach failed - image not recognized"}));
    EXPECT_EQ(runner.commands().size(), 1);
    EXPECT_TRUE(log.contains("Could not mount '" + image + "': hdiutil: attach failed - image not recognized"));
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
}

TEST_F(DmgInstallTest, FailedInstallIsReportedAndStillDetaches)
{
    platform::ScopedOverride os(Os::MacOS);
    const QString image = root.filePath("downloads/vexa-worker-7.5-1.dmg");
    imageEntries = QStringList{"vexa-worker.pkg"};
    installStatus = 1;
    vlog::Capture log;
    // The plain attempt fails, then the administrator prompt (answered by the default) succeeds.
    runner.setDefault(CommandResult{1, "", "User canceled. (-128)"});
    const CommandResult result = Program::install(image);
    EXPECT_EQ(result, (CommandResult{1, "", "User canceled. (-128)"}));
    EXPECT_EQ(runner.commands().last(), (QStringList{"/usr/bin/hdiutil", "detach", mountPoint}));
    // Order: attach, installer, osascript, then detach last.
    EXPECT_EQ(runner.commands().at(2).value(0), "/usr/bin/osascript");
    // The status and the stderr are each logged on a line of their own.
    EXPECT_TRUE(log.contains("Problem with vexa-worker-7.5-1.dmg install, status: 1"));
    EXPECT_TRUE(log.contains("Problem with vexa-worker-7.5-1.dmg install, stderr: User canceled. (-128)"));
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
}

// A .pkg goes straight to installer with no attach, yet a detach still follows as the second
// command.
TEST_F(DmgInstallTest, PlainPackageNeedsNoMount)
{
    platform::ScopedOverride os(Os::MacOS);
    const QString package = root.filePath("downloads/vexa-core-7.5-1.pkg");
    EXPECT_EQ(Program::install(package).status, 0);
    const QList<QStringList> commands = runner.commands();
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(generalUtils::shellSplit(commands.at(0).first()),
              (QStringList{"/usr/sbin/installer", "-verboseR", "-dumplog", "-pkg", package, "-target", "/"}));
    EXPECT_EQ(commands.at(1).mid(0, 2), (QStringList{"/usr/bin/hdiutil", "detach"}));
}

// --- Linux

struct LinuxInstallCase {
    const char *label;
    // "ubuntu" and "debian" use the fixture's helpers; any other value means CentOS at the given
    // version.
    const char *distribution;
    const char *version;
    const char *file;
    QStringList tool;  // program and option
    // Expected value of the request's alternate flag.
    bool direct;
};

class LinuxInstallTest : public ProgramTest, public ::testing::WithParamInterface<LinuxInstallCase> {
};

TEST_P(LinuxInstallTest, RunsThePackageToolCapturedOrDirect)
{
    const LinuxInstallCase &c = GetParam();
    platform::ScopedOverride os(Os::Linux);
    if (QLatin1String(c.distribution) == QLatin1String("ubuntu"))
        ubuntu();
    else if (QLatin1String(c.distribution) == QLatin1String("debian"))
        debian();
    else
        distribution("CentOS Linux", c.version, "centos");
    const QString package = root.filePath(QString("downloads/") + c.file);
    // Every command succeeds, so exactly one request is expected, with no rerun.
    runner.setDefault(CommandResult{0, "done", {}});

    EXPECT_EQ(Program::install(package).status, 0);
    ASSERT_EQ(runner.requests().size(), 1);
    // The tool and its option, then the package path as the last argument.
    EXPECT_EQ(runner.commands().first(), QStringList(c.tool) << package);
    EXPECT_EQ(runner.requests().first().alternate, c.direct);
}

// From the cases: on Ubuntu and Debian, dra and pld packages run direct and core is captured. On
// CentOS only 6.7 with dra runs direct, while 6.7 core, 6.8 pld and 7.9 dra are captured.
INSTANTIATE_TEST_SUITE_P(
    Distributions, LinuxInstallTest,
    ::testing::Values(
        LinuxInstallCase{"ubuntuDraDirect", "ubuntu", "", "vexa-dra-7.5-1_amd64.deb", {"/usr/bin/dpkg", "-i"}, true},
        LinuxInstallCase{"ubuntuPldDirect", "ubuntu", "", "vexa-pld-7.5-1_amd64.deb", {"/usr/bin/dpkg", "-i"}, true},
        LinuxInstallCase{"ubuntuCoreCaptured", "ubuntu", "", "vexa-core-7.5-1_amd64.deb", {"/usr/bin/dpkg", "-i"}, false},
        LinuxInstallCase{"debianDraDirect", "debian", "", "vexa-dra-7.5-1_amd64.deb", {"/usr/bin/dpkg", "-i"}, true},
        LinuxInstallCase{"centos67DraDirect", "centos", "6.7", "vexa-dra-7.5-1.x86_64.rpm", {"rpm", "-Uvvh"}, true},
        LinuxInstallCase{"centos67CoreCaptured", "centos", "6.7", "vexa-core-7.5-1.x86_64.rpm", {"rpm", "-Uvvh"}, false},
        LinuxInstallCase{"centos79DraCaptured", "centos", "7.9", "vexa-dra-7.5-1.x86_64.rpm", {"rpm", "-Uvvh"}, false},
        LinuxInstallCase{"centos68PldCaptured", "centos", "6.8", "vexa-pld-7.5-1.x86_64.rpm", {"rpm", "-Uvvh"}, false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(ProgramTest, LinuxFailedInstallIsReported)
{
    platform::ScopedOverride os(Os::Linux);
    centos();
    // Every command returns status 2 with both output streams set.
    runner.setDefault(CommandResult{2, "preparing", "error: open of x failed"});
    vlog::Capture log;
    const CommandResult result = Program::install(root.filePath("vexa-core-7.5-1.x86_64.rpm"));
    // The failing result comes back unchanged, and its status, stdout and stderr are each logged
    // under the package's file name.
    EXPECT_EQ(result, (CommandResult{2, "preparing", "error: open of x failed"}));
    EXPECT_TRUE(log.contains("Problem with vexa-core-7.5-1.x86_64.rpm install, status: 2"));
    EXPECT_TRUE(log.contains("Problem with vexa-core-7.5-1.x86_64.rpm install, stdout: preparing"));
    EXPECT_TRUE(log.contains("Problem with vexa-core-7.5-1.x86_64.rpm install, stderr: error: open of x failed"));
}

TEST_F(ProgramTest, LinuxDirectRunOfAMissingToolIsAFailedResult)
{
    platform::ScopedOverride os(Os::Linux);
    ubuntu();
    // The runner treats commands matching "dpkg" as missing.
    runner.missing(QRegularExpression("dpkg"));
    const CommandResult result = Program::install(root.filePath("vexa-dra-7.5-1_amd64.deb"));
    // A dra package on Ubuntu runs direct. A missing tool there still yields a result, with a
    // nonzero status and error text.
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(result.err.isEmpty());
}

}  // namespace
