// The clean-up actions on a test root: logs, install folders and the product's PostgreSQL folder
// go with everything in them but never through a planted link, and the MySQL removal reports a
// server it cannot reach in a "DB Error" box and still switches off the server's automatic start.
#include "utils/cleanup/removalActions.h"

#include "tests/support/recordingRunner.h"
#include "tests/support/tempRoot.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>

namespace {

using platform::Os;

// QFileInfo::exists follows links, so a dangling link left behind would report false. The
// isSymLink test catches it.
bool gone(const QString &path)
{
    return !QFileInfo(path).exists() && !QFileInfo(path).isSymLink();
}

// A test root holding "outside/keep", a file that links planted in removed folders point at.
class RemovalOnRoot : public ::testing::Test {
protected:
    // QTemporaryDir creates its folder at construction; an invalid one leaves no root to work
    // under.
    void SetUp() override { ASSERT_TRUE(scratch_.isValid()); }

    QString outsideKeep() const { return scratch_.filePath(QStringLiteral("outside/keep")); }

    // A folder below the root with a file, a nested folder and links to the outside file and folder.
    QString plant(const QString &absolutePath)
    {
        // osPaths::resolve places the platform path under the test root that root_ sets, e.g.
        // "/var/spool/vexa" becomes a folder inside scratch_.
        const QString folder = osPaths::resolve(absolutePath);
        // Written on every call, so planting several folders rewrites the same outside file with
        // the same content.
        testsupport::writeFile(scratch_, QStringLiteral("outside/keep"), "precious");
        // "jobs/42" gives the removal a nested folder holding a file, not just a flat folder.
        EXPECT_TRUE(QDir().mkpath(folder + QStringLiteral("/jobs/42")));
        QFile log(folder + QStringLiteral("/jobs/42/render.log"));
        EXPECT_TRUE(log.open(QIODevice::WriteOnly));
        // One link points at a file and one at a folder outside the planted folder;
        // expectOutsideIntact shows that neither was followed.
        EXPECT_TRUE(QFile::link(outsideKeep(), folder + QStringLiteral("/jobs/keep-link")));
        EXPECT_TRUE(QFile::link(scratch_.filePath(QStringLiteral("outside")), folder + QStringLiteral("/escape")));
        return folder;
    }

    void expectOutsideIntact() const
    {
        EXPECT_EQ(testsupport::readFile(outsideKeep()), QByteArray("precious"));
    }

    // scratch_ is declared before root_, so root_ is built from a valid path and destroyed first,
    // restoring the root before the folder is deleted.
    QTemporaryDir scratch_;
    osPaths::ScopedRoot root_{scratch_.path()};
};

// One platform's log folders, in the order logDirs is expected to return them.
struct LogCase {
    const char *name;
    Os os;
    QStringList folders;  // absolute, as on the platform
};

// Test names and failure messages show the case by its name.
void PrintTo(const LogCase &c, std::ostream *os)
{
    *os << c.name;
}

// The root fixture combined with a LogCase parameter, so each platform gets a fresh test root.
class RemovingLogs : public RemovalOnRoot, public ::testing::WithParamInterface<LogCase> {};

TEST_P(RemovingLogs, EveryLogFolderGoesButNotWhatLinksPointAt)
{
    QStringList planted;
    for (const QString &folder : GetParam().folders)
        planted << plant(folder);
    // planted holds the resolved paths in case order, so logDirs must return resolved paths in
    // that same order.
    EXPECT_EQ(removalActions::logDirs(GetParam().os), planted);
    vlog::Capture log;
    const removalActions::Result result = removalActions::removeLogs(GetParam().os);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.label, QStringLiteral("Local logs removed."));
    for (const QString &folder : planted) {
        EXPECT_TRUE(gone(folder)) << folder.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Trying to remove log directory: '%1'").arg(folder)));
        EXPECT_TRUE(log.contains(QStringLiteral("...Removed %1").arg(folder)));
    }
    expectOutsideIntact();
}

// The third argument names each instantiation after its case, e.g. RemovingLogs/Windows.
INSTANTIATE_TEST_SUITE_P(
    Platforms, RemovingLogs,
    ::testing::Values(LogCase{"Linux", Os::Linux, {"/var/spool/vexa"}},
                      LogCase{"MacOS", Os::MacOS, {"/var/spool/vexa"}},
                      LogCase{"Windows", Os::Windows, {"c:/Program Files/zmt/vexa/logs", "c:/ProgramData/zmt/vexa/logs"}}),
    [](const auto &info) { return std::string(info.param.name); });

// No folder is planted, so removing nothing still counts as success and no removal attempt is
// logged.
TEST_F(RemovalOnRoot, NoLogFolderMeansTheLogsAreRemoved)
{
    vlog::Capture log;
    const removalActions::Result result = removalActions::removeLogs(Os::Linux);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.label, QStringLiteral("Local logs removed."));
    EXPECT_TRUE(log.messages().filter(QStringLiteral("Trying to remove")).isEmpty());
}

TEST_F(RemovalOnRoot, ALogFolderThatStaysIsReported)
{
    // Root can delete files from a read-only folder, so the locked folder would not stay and the
    // test would not hold.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root removes files from read-only folders";
    const QString folder = plant(QStringLiteral("/var/spool/vexa"));
    const QString locked = folder + QStringLiteral("/jobs/42");
    // Without write permission on "jobs/42" its file cannot be unlinked, so the whole log folder
    // must stay.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    vlog::Capture log;
    const removalActions::Result result = removalActions::removeLogs(Os::Linux);
    // Write permission is restored before any checks, so QTemporaryDir can still delete the tree
    // afterwards.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.label, QStringLiteral("Local logs could not be removed."));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not remove %1").arg(folder)));
}

TEST_F(RemovalOnRoot, InstallFoldersGoAndTheProductFolderStays)
{
    const QString vexa = plant(QStringLiteral("/usr/local/zmt/vexa"));
    // A neighbouring product folder under the same parent must survive the removal of "vexa".
    testsupport::writeFile(scratch_, QStringLiteral("usr/local/zmt/other/file"), "another product's");
    vlog::Capture log;
    const removalActions::Result result = removalActions::removeVxdir(Os::Linux);
    EXPECT_TRUE(result.succeeded);
    EXPECT_TRUE(result.label.isEmpty()) << "the row does not change";
    EXPECT_TRUE(gone(vexa));
    EXPECT_TRUE(log.contains(QStringLiteral("Trying to remove vxdir: '%1'").arg(vexa)));
    EXPECT_TRUE(log.contains(QStringLiteral("...Removed %1").arg(vexa)));
    EXPECT_EQ(testsupport::readFile(osPaths::resolve(QStringLiteral("/usr/local/zmt/other/file"))),
              QByteArray("another product's"));
    expectOutsideIntact();
}

TEST_F(RemovalOnRoot, WindowsInstallFoldersAreBothTried)
{
    const QString programs = plant(QStringLiteral("c:/Program Files/zmt"));
    const QString programs32 = plant(QStringLiteral("c:/Program Files (x86)/zmt"));
    // Both Windows install folders, "Program Files" first, then "Program Files (x86)".
    EXPECT_EQ(removalActions::installDirs(Os::Windows), (QStringList{programs, programs32}));
    EXPECT_TRUE(removalActions::removeVxdir(Os::Windows).succeeded);
    EXPECT_TRUE(gone(programs));
    EXPECT_TRUE(gone(programs32));
    expectOutsideIntact();
}

TEST_F(RemovalOnRoot, ASupervisorFromSevenOnTakesThePgsqlFolder)
{
    const QString pgsql = plant(QStringLiteral("/usr/local/zmt/pgsql"));
    // A file under the install folder must stay: only the pgsql folder belongs to the database
    // removal.
    testsupport::writeFile(scratch_, QStringLiteral("usr/local/zmt/vexa/bin/keep"), "x");
    vlog::Capture log;
    // "7.5-0" reads as 7.5, which is 7 or more, so the PostgreSQL folder is the one removed.
    const removalActions::Result result = removalActions::removeDb(QStringLiteral("7.5-0"), Os::Linux);
    EXPECT_TRUE(result.succeeded);
    EXPECT_TRUE(result.errorBoxes.isEmpty());
    EXPECT_TRUE(gone(pgsql));
    EXPECT_TRUE(log.contains(QStringLiteral("Trying to remove PGSQL DB dir: '%1'").arg(pgsql)));
    EXPECT_TRUE(QFileInfo::exists(osPaths::resolve(QStringLiteral("/usr/local/zmt/vexa/bin/keep"))));
    expectOutsideIntact();
}

// One platform's autostart step when MySQL cannot be reached.
struct AutostartCase {
    const char *name;
    Os os;
    const char *command;  // empty: none is run
    const char *failure;  // the error line when the command fails
};

// Test names and failure messages show the case by its name.
void PrintTo(const AutostartCase &c, std::ostream *os)
{
    *os << c.name;
}

// This suite does not use the test root: it works only with a temporary socket path and a
// recording command runner.
class UnreachableMysql : public ::testing::TestWithParam<AutostartCase> {};

TEST_P(UnreachableMysql, IsShownInABoxAndTheAutostartIsStillSwitchedOff)
{
    // For the test's lifetime the platform reports the case's OS.
    platform::ScopedOverride os(GetParam().os);
    RecordingRunner runner;
    // Every command the runner receives fails with status 1, stdout "out" and stderr "denied".
    runner.setDefault(CommandResult{1, QStringLiteral("out"), QStringLiteral("denied")});
    ScopedRunner guard(runner);
    QTemporaryDir scratch;
    databaseConnection::Target nowhere;
    // The socket path sits in an empty temporary folder, so no server can answer there.
    nowhere.socket = scratch.filePath(QStringLiteral("no.sock"));
    nowhere.database.clear();
    vlog::Capture log;
    const removalActions::Result result = removalActions::removeMysqlDatabases(nowhere, GetParam().os);
    EXPECT_FALSE(result.succeeded);
    ASSERT_EQ(result.errorBoxes.size(), 1);
    EXPECT_EQ(result.errorBoxes.first().title, QStringLiteral("DB Error"));
    EXPECT_EQ(result.errorBoxes.first().text, QStringLiteral("Could not connect to database. Cannot remove db entries."));
    const QString command = QString::fromUtf8(GetParam().command);
    // Linux has no autostart command, so nothing may run and no autostart step may be logged.
    if (command.isEmpty()) {
        EXPECT_TRUE(runner.texts().isEmpty());
        EXPECT_FALSE(log.contains(QStringLiteral("Removing db autostart...")));
        return;
    }
    ASSERT_FALSE(runner.texts().isEmpty());
    // Only the first command is checked; it must contain the platform's command text.
    EXPECT_TRUE(runner.texts().first().contains(command)) << runner.texts().first().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Removing db autostart...")));
    EXPECT_TRUE(log.contains(QString::fromUtf8(GetParam().failure)))
        << log.messages().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, UnreachableMysql,
    ::testing::Values(AutostartCase{"Linux", Os::Linux, "", ""},
                      AutostartCase{"Windows", Os::Windows, "sc config zmtmysql start= demand",
                                    // no elevation wrapper on Windows: the failed result has no output
                                    "Could not stop autostart:\n\tstdout:\n\tstderr:"},
                      AutostartCase{"MacOS", Os::MacOS,
                                    "sudo launchctl -w unload /Library/LaunchAgents/com.zemtrow.mysqld.plist",
                                    "Could not stop autostart:\n\tstdout:out\n\tstderr:denied"}),
    [](const auto &info) { return std::string(info.param.name); });

// A database name and whether it counts as the product's.
struct DatabaseNameCase {
    const char *name;
    bool product;
};

// Test names and failure messages show the case by its name.
void PrintTo(const DatabaseNameCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProductDatabaseName : public ::testing::TestWithParam<DatabaseNameCase> {};

TEST_P(ProductDatabaseName, IsRecognised)
{
    EXPECT_EQ(removalActions::isProductDatabase(QString::fromUtf8(GetParam().name)), GetParam().product)
        << GetParam().name;
}

// The cases show the rule: "vexa" with only digits in front, or a name starting with "zmt_",
// counts. Letter case matters ("Vexa" fails), and anything before "zmt_" or after "vexa" fails.
INSTANTIATE_TEST_SUITE_P(
    Names, ProductDatabaseName,
    ::testing::Values(DatabaseNameCase{"vexa", true}, DatabaseNameCase{"12vexa", true},
                      DatabaseNameCase{"zmt_stats", true}, DatabaseNameCase{"zmt_", true},
                      DatabaseNameCase{"mysql", false}, DatabaseNameCase{"vexa2", false},
                      DatabaseNameCase{"myvexa", false}, DatabaseNameCase{"12vexa.frm", false},
                      DatabaseNameCase{"zmt", false}, DatabaseNameCase{"Vexa", false},
                      DatabaseNameCase{"xzmt_stats", false}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so other characters become
        // '_', e.g. "12vexa.frm" gives "N_12vexa_frm".
        std::string name;
        for (const char *c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return "N_" + name;
    });

}  // namespace
