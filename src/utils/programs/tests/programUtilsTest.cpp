// Program: the installed version and the installed files, with recorded commands per platform.
#include "utils/programs/programUtils.h"

#include "programTestFixture.h"
#include "utils/base/log.h"

using platform::Os;

namespace {

// Passed to dpkg-query as one argument; each answer line reads "<status> <version>".
const QString kDpkgFormat = QStringLiteral("-f=${Status} ${Version}\\n");
// One line per installed instance: version-release followed by the architecture.
const QString kRpmFormat = QStringLiteral("%{VERSION}-%{RELEASE} %{ARCH}\\n");

// --- Linux: which tool is asked, with which name, and how its answer reads.

struct LinuxVersionCase {
    const char *label;
    // Chooses which os-release the test writes, and with it dpkg or rpm.
    const char *distribution;  // "ubuntu", "debian", "centos"
    QString name;
    // The one command isInstalled is expected to run, and the one that gets the answer.
    QStringList query;
    CommandResult answer;
    // The version isInstalled should report, or nullopt for absent.
    std::optional<QString> expected;
};

class LinuxVersionTest : public ProgramTest, public ::testing::WithParamInterface<LinuxVersionCase> {
};

TEST_P(LinuxVersionTest, AsksThePackageToolOfTheDistribution)
{
    const LinuxVersionCase &c = GetParam();
    platform::ScopedOverride os(Os::Linux);
    const QString distribution = QLatin1String(c.distribution);
    if (distribution == QLatin1String("ubuntu"))
        ubuntu();
    else if (distribution == QLatin1String("debian"))
        debian();
    else
        centos();
    runner.answer(c.query, c.answer);

    Program program(c.name);
    EXPECT_EQ(program.isInstalled(), c.expected);
    // Exactly one query and nothing else is run.
    EXPECT_EQ(runner.commands(), QList<QStringList>{c.query});
}

// dpkg lower-cases the name and counts only "install ok installed"; the version keeps its epoch
// and suffix. rpm keeps the name as given. Across several lines the highest version wins, and
// 7.10-1 beats 7.5-1, so versions are not compared as plain strings. Two lines with the same
// architecture count as not installed.
INSTANTIATE_TEST_SUITE_P(
    Distributions, LinuxVersionTest,
    ::testing::Values(
        LinuxVersionCase{"ubuntuLowerCasesTheName", "ubuntu", "VexaUI",
                         {"/usr/bin/dpkg-query", "-W", kDpkgFormat, "vexaui"},
                         {0, "install ok installed 7.5-1\n", ""}, QString("7.5-1")},
        LinuxVersionCase{"debianLowerCasesTheName", "debian", "Vexa-Worker",
                         {"/usr/bin/dpkg-query", "-W", kDpkgFormat, "vexa-worker"},
                         {0, "install ok installed 1:7.5-1+deb12\n", ""}, QString("1:7.5-1+deb12")},
        LinuxVersionCase{"dpkgRemovedWithConffilesIsNotInstalled", "debian", "vexa-worker",
                         {"/usr/bin/dpkg-query", "-W", kDpkgFormat, "vexa-worker"},
                         {0, "deinstall ok config-files 7.5-1\n", ""}, std::nullopt},
        LinuxVersionCase{"dpkgKnownButNotInstalled", "ubuntu", "vexa-worker",
                         {"/usr/bin/dpkg-query", "-W", kDpkgFormat, "vexa-worker"},
                         {0, "unknown ok not-installed \n", ""}, std::nullopt},
        // Left half done by a failed configure: not installed at its version.
        LinuxVersionCase{"dpkgHalfConfiguredIsNotInstalled", "ubuntu", "vexa-worker",
                         {"/usr/bin/dpkg-query", "-W", kDpkgFormat, "vexa-worker"},
                         {0, "install reinstreq half-configured 7.5-1\n", ""}, std::nullopt},
        LinuxVersionCase{"dpkgUnknownPackage", "ubuntu", "vexa-worker",
                         {"/usr/bin/dpkg-query", "-W", kDpkgFormat, "vexa-worker"},
                         {1, "", "dpkg-query: no packages found matching vexa-worker\n"}, std::nullopt},
        LinuxVersionCase{"rpmKeepsTheNameAndTheWholeOutput", "centos", "VexaUI",
                         {"rpm", "-q", "--queryformat", kRpmFormat, "VexaUI"},
                         {0, "7.5-1 x86_64\n", ""}, QString("7.5-1")},
        // Installed for several architectures (multilib): one line each, the highest counts.
        LinuxVersionCase{"rpmSeveralInstancesTakeTheHighest", "centos", "vexa-worker",
                         {"rpm", "-q", "--queryformat", kRpmFormat, "vexa-worker"},
                         {0, "7.4-27 i686\n7.5-1 x86_64\n7.10-1 noarch\n", ""}, QString("7.10-1")},
        LinuxVersionCase{"rpmSameVersionTwiceIsThatVersion", "centos", "vexa-worker",
                         {"rpm", "-q", "--queryformat", kRpmFormat, "vexa-worker"},
                         {0, "7.5-1 x86_64\n7.5-1 i686\n", ""}, QString("7.5-1")},
        // Two of one architecture: an upgrade stopped before it erased the old one.
        LinuxVersionCase{"rpmInterruptedUpgradeIsNotInstalled", "centos", "vexa-worker",
                         {"rpm", "-q", "--queryformat", kRpmFormat, "vexa-worker"},
                         {0, "7.4-2 x86_64\n7.5-1 x86_64\n", ""}, std::nullopt},
        LinuxVersionCase{"rpmNotInstalled", "centos", "vexa-worker",
                         {"rpm", "-q", "--queryformat", kRpmFormat, "vexa-worker"},
                         {1, "package vexa-worker is not installed\n", ""}, std::nullopt}),
    [](const auto &info) { return std::string(info.param.label); });

// "Not installed" is cached as well as versions; isInstalled(false) asks again and stores the new
// answer for later cached calls.
TEST_F(ProgramTest, CacheHoldsVersionsAndAbsenceUntilAnUncachedCall)
{
    platform::ScopedOverride os(Os::Linux);
    centos();
    // The trailing 1 limits this answer to the first matching query, so the next "rpm -q" gets the
    // 7.5-1 answer below.
    runner.answer(QRegularExpression("^rpm -q "), CommandResult{1, {}, {}}, 1);
    runner.answer(QRegularExpression("^rpm -q "), CommandResult{0, "7.5-1\n", {}});

    vlog::Capture log;
    Program program("vexa-worker");
    EXPECT_EQ(program.isInstalled(), std::nullopt);
    EXPECT_EQ(program.isInstalled(), std::nullopt);  // "not installed" is cached too
    EXPECT_EQ(runner.texts().size(), 1);
    EXPECT_EQ(program.isInstalled(false), std::optional<QString>("7.5-1"));
    EXPECT_EQ(program.isInstalled(), std::optional<QString>("7.5-1"));
    EXPECT_EQ(runner.texts().size(), 2);
    EXPECT_TRUE(log.contains("Program running isInstalled (vexa-worker)."));
}

// On an unknown platform nothing is installed and there are no files. uninstall succeeds and
// install fails, and no command runs.
TEST_F(ProgramTest, OtherPlatformsKnowNoPackages)
{
    platform::ScopedOverride os(Os::Other);
    Program program("vexa-worker");
    EXPECT_EQ(program.isInstalled(), std::nullopt);
    EXPECT_TRUE(program.files().isEmpty());
    EXPECT_EQ(program.uninstall().status, 0);
    EXPECT_NE(Program::install("/tmp/vexa-worker.deb").status, 0);
    EXPECT_TRUE(runner.texts().isEmpty());
}

// --- Windows: the product registry.

TEST_F(ProgramTest, WindowsFirstProductWhosePackageNameBeginsWithTheName)
{
    platform::ScopedOverride os(Os::Windows);
    // Product 1 has no PackageName and product 2's name does not begin with "vexa-worker". Product
    // 3 is the first match, so 7.5.1 wins even though product 4 also matches.
    api.products = {
        {"{00000000-0000-0000-0000-000000000001}", {{"ProductName", "No package name"}}},
        {"{00000000-0000-0000-0000-000000000002}",
         {{"PackageName", "old-vexa-worker-7.3.msi"}, {"VersionString", "7.3.0"}}},
        {"{00000000-0000-0000-0000-000000000003}",
         {{"PackageName", "vexa-worker-7.5-1-x64.msi"}, {"VersionString", "7.5.1"}}},
        {"{00000000-0000-0000-0000-000000000004}",
         {{"PackageName", "vexa-worker-7.4-2-x64.msi"}, {"VersionString", "7.4.2"}}},
    };
    vlog::Capture log;
    EXPECT_EQ(Program("vexa-worker").isInstalled(), std::optional<QString>("7.5.1"));
    EXPECT_TRUE(log.contains("Found version '7.5.1' for 'vexa-worker'"));
    // Every property of every product was read.
    EXPECT_EQ(api.infoCalls.size(), 4 * 21);
    // Names are not lower-cased outside Ubuntu and Debian, and the match is a prefix.
    EXPECT_EQ(Program("Vexa-Worker").isInstalled(), std::nullopt);
    EXPECT_EQ(Program("worker").isInstalled(), std::nullopt);
    EXPECT_TRUE(runner.texts().isEmpty());
}

TEST_F(ProgramTest, FilesOnWindowsAreUnknown)
{
    platform::ScopedOverride os(Os::Windows);
    vlog::Capture log;
    EXPECT_TRUE(Program("vexa-worker").files().isEmpty());
    EXPECT_TRUE(log.contains("No way to get files list on Windows"));
}

// --- macOS: the package database, then the old receipt folders.

TEST_F(ProgramTest, MacVersionFromThePackageDatabase)
{
    platform::ScopedOverride os(Os::MacOS);
    // The version value "7.5-1 " is trimmed, and the other lines are ignored.
    runner.answer(QStringList{"pkgutil", "--pkg-info", "com.zemtrow.vexa-worker"},
                  CommandResult{0,
                                "package-id: com.zemtrow.vexa-worker\nversion: 7.5-1 \nvolume: /\n"
                                "location: /\ninstall-time: 1700000000\n",
                                {}});
    EXPECT_EQ(Program("vexa-worker").isInstalled(), std::optional<QString>("7.5-1"));
    // The receipt, then the files it lists (none here).
    EXPECT_EQ(runner.commands(), (QList<QStringList>{{"pkgutil", "--pkg-info", "com.zemtrow.vexa-worker"},
                                                     {"pkgutil", "--files", "com.zemtrow.vexa-worker"}}));
}

// pkgutil knows the package but gives no version line. That is an error and gives nullopt, with no
// fallback to the receipt folder that exists.
TEST_F(ProgramTest, MacUnreadableVersionIsAnError)
{
    platform::ScopedOverride os(Os::MacOS);
    makeFile("/Library/Receipts/vexa-worker-6.5-1.pkg/Contents/Info.plist");
    runner.answer(QStringList{"pkgutil", "--pkg-info", "com.zemtrow.vexa-worker"},
                  CommandResult{0, "package-id: com.zemtrow.vexa-worker\n", {}});
    vlog::Capture log;
    EXPECT_EQ(Program("vexa-worker").isInstalled(), std::nullopt);
    bool logged = false;
    for (const QString &message : log.messages())
        logged = logged || message.startsWith("Could not determine version info for vexa-worker:\n\t");
    EXPECT_TRUE(logged);
    EXPECT_FALSE(log.contains("Falling back on old way of finding version info"));
}

struct ReceiptCase {
    const char *label;
    QStringList receipts;
    QString program;
    std::optional<QString> expected;
};

class MacReceiptTest : public ProgramTest, public ::testing::WithParamInterface<ReceiptCase> {
};

// pkgutil fails for everything, so the version comes from folder names under /Library/Receipts.
TEST_P(MacReceiptTest, VersionFromTheReceiptFolders)
{
    platform::ScopedOverride os(Os::MacOS);
    for (const QString &receipt : GetParam().receipts)
        makeFile("/Library/Receipts/" + receipt + "/Contents/Info.plist");
    runner.setDefault(CommandResult{1, {}, "No receipt for 'com.zemtrow.x' found at '/'."});
    vlog::Capture log;
    EXPECT_EQ(Program(GetParam().program).isInstalled(), GetParam().expected);
    EXPECT_TRUE(log.contains("Falling back on old way of finding version info"));
}

// Of 6.5-1 and 6.4-0 the later-sorted 6.5-1 wins. "vexa-core-.7.2-.pkg" yields 7.2 once the dots
// and hyphens around the version are stripped. Names not ending in .pkg, or not starting with the
// program name, do not count.
INSTANTIATE_TEST_SUITE_P(
    Receipts, MacReceiptTest,
    ::testing::Values(
        ReceiptCase{"lastSortedWins", {"vexa-worker-6.5-1.pkg", "vexa-worker-6.4-0.pkg"}, "vexa-worker", QString("6.5-1")},
        ReceiptCase{"firstPackagePartThatMatches",
                    {"vexa-core-7.0-1.pkg", "vexa-worker-7.1-2.pkg", "vexaui-3.0.pkg"}, "vexa-worker", QString("7.1-2")},
        ReceiptCase{"dotsAndHyphensStripped", {"vexa-core-.7.2-.pkg"}, "vexa-core", QString("7.2")},
        ReceiptCase{"otherProgram", {"vexa-core-7.0-1.pkg"}, "vexa-worker", std::nullopt},
        ReceiptCase{"notAReceiptName", {"vexa-worker-7.1-2.txt", "other-vexa-worker-7.0.pkg"}, "vexa-worker", std::nullopt},
        ReceiptCase{"noReceiptsFolder", {}, "vexa-worker", std::nullopt}),
    [](const auto &info) { return std::string(info.param.label); });

// The lib directory and the absent "gone" are dropped, and the leading "/" is restored on the
// remaining paths.
TEST_F(ProgramTest, MacFilesFromThePackageDatabaseAreRegularFilesOnly)
{
    platform::ScopedOverride os(Os::MacOS);
    makeFile("/Applications/zmt/vexa/bin/worker");
    makeFile("/Library/LaunchDaemons/com.zemtrow.worker.plist");
    QDir(root.path()).mkpath("Applications/zmt/vexa/lib");
    runner.answer(QStringList{"pkgutil", "--pkg-info", "com.zemtrow.vexa-worker"},
                  CommandResult{0, "version: 7.5-1\n", {}});
    runner.answer(QStringList{"pkgutil", "--files", "com.zemtrow.vexa-worker"},
                  CommandResult{0,
                                "Applications/zmt/vexa/bin/worker\nApplications/zmt/vexa/lib\n"
                                "Applications/zmt/vexa/gone\nLibrary/LaunchDaemons/com.zemtrow.worker.plist\n",
                                {}});
    EXPECT_EQ(Program("vexa-worker").files(),
              (QStringList{"/Applications/zmt/vexa/bin/worker",
                           "/Library/LaunchDaemons/com.zemtrow.worker.plist"}));
}

// The bom list is not checked against the disk: README is returned although no such file exists.
TEST_F(ProgramTest, MacFilesFromTheOldReceiptBillOfMaterials)
{
    platform::ScopedOverride os(Os::MacOS);
    const QString bom = "/Library/Receipts/vexa-worker-6.5-1.pkg/Contents/Resources/vexa-worker-6.5-1.bom";
    makeFile(bom);
    runner.answer(QRegularExpression("^pkgutil "), CommandResult{1, {}, "No receipt"});
    runner.answer(QStringList{"/usr/bin/lsbom", "-s", bom},
                  CommandResult{0, "./Applications/zmt/vexa/bin/worker\n./Applications/zmt/vexa/README\n", {}});
    vlog::Capture log;
    EXPECT_EQ(Program("vexa-worker").files(),
              (QStringList{"/Applications/zmt/vexa/bin/worker", "/Applications/zmt/vexa/README"}));
    EXPECT_TRUE(log.contains("Falling back on old way of finding files for 'vexa-worker'"));
    EXPECT_TRUE(log.contains("Receipt_bom: '" + bom + "'"));

    // lsbom failing gives no files.
    RecordingRunner failing;
    ScopedRunner guard(failing);
    failing.setDefault(CommandResult{1, {}, "error"});
    EXPECT_TRUE(Program("vexa-worker").files().isEmpty());
    EXPECT_TRUE(log.contains(
        "Bad status while trying to get file list '" + bom + "', returning empty list"));
}

// With no package record and no bom both lookups log their failure, and lsbom is never run.
TEST_F(ProgramTest, MacFilesWithoutAnyRecord)
{
    platform::ScopedOverride os(Os::MacOS);
    runner.setDefault(CommandResult{1, {}, "No receipt"});
    vlog::Capture log;
    EXPECT_TRUE(Program("vexa-worker").files().isEmpty());
    EXPECT_TRUE(log.contains("Could not find product 'vexa-worker' to list files"));
    EXPECT_TRUE(log.contains("Cannot find bom file for 'vexa-worker'"));
    EXPECT_TRUE(recorded("lsbom").isEmpty());
}

// --- Linux files.

TEST_F(ProgramTest, LinuxFilesAreThePathsThePackageToolLists)
{
    platform::ScopedOverride os(Os::Linux);
    ubuntu();
    runner.answer(QStringList{"/usr/bin/dpkg", "-L", "vexa-worker"},
                  CommandResult{0, "/.\n/usr\n/usr/bin/worker\n\n", {}});
    EXPECT_EQ(Program("vexa-worker").files(), (QStringList{"/.", "/usr", "/usr/bin/worker"}));

    // A new os-release switches the next Program to rpm, whose status 1 gives no files.
    centos();
    runner.answer(QStringList{"rpm", "-ql", "vexa-worker"},
                  CommandResult{1, "package vexa-worker is not installed\n", {}});
    EXPECT_TRUE(Program("vexa-worker").files().isEmpty());
}

// Names from a manifest reach the package tools as one argument, never through a shell; a name
// that would read as an option is not handed to them at all.
TEST_F(ProgramTest, HostileNamesStayOneArgument)
{
    platform::ScopedOverride os(Os::Linux);
    const QString hostile = "a'b\"; touch /tmp/vexa-zzz $(touch /tmp/vexa-zzz) `id` c";
    for (const bool dpkg : {true, false}) {
        dpkg ? ubuntu() : centos();
        runner.clear();
        runner.setDefault(CommandResult{0, "install ok installed 1.0\n", {}});
        Program program(hostile);
        program.isInstalled(false);
        program.files();
        program.uninstall();
        ASSERT_FALSE(runner.requests().isEmpty());
        for (const CommandRequest &request : runner.requests()) {
            EXPECT_FALSE(request.command.isText) << request.command.display().toStdString();
            EXPECT_EQ(request.command.args.last(), dpkg ? hostile.toLower() : hostile);
        }
    }

    runner.clear();
    vlog::Capture log;
    // A name that starts with "--" runs no command: not installed, no files, and uninstall reports
    // status 0.
    Program option("--admindir=/tmp/elsewhere");
    EXPECT_EQ(option.isInstalled(false), std::nullopt);
    EXPECT_TRUE(option.files().isEmpty());
    EXPECT_EQ(option.uninstall().status, 0);
    EXPECT_TRUE(runner.texts().isEmpty());
}

}  // namespace
