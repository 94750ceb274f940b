// The database connection test against a real MariaDB server that each test starts in a temporary
// folder (its own data folder, a socket there, no network) and stops afterwards: the client library
// call itself, and the page's check before an older supervisor is installed, with the credentials
// of vx.conf, a wrong password, a server that is down and a missing client library.
#include "wizard/componentSelectionPage.h"
#include "tests/support/placeholderPage.h"
#include "stages/tests/componentTestManifest.h"
#include "wizard/tests/manifestFieldsPage.h"
#include "tests/support/databaseServers.h"
#include "tests/support/recordingRunner.h"
#include "tests/support/tempRoot.h"
#include "utils/brand/messageBoxes.h"
#include "utils/discovery/pingWorker.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/services/databaseConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QWizard>
#include <gtest/gtest.h>

namespace {

using databaseConnection::Outcome;

// Each test starts its own server and creates the user farm with password s3cret, which may only
// read the mysql database.
class DatabaseServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start() returns an empty string on success, otherwise the reason, which is printed.
        const QString why = server_.start();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(server_.sql(QStringLiteral("CREATE USER 'farm'@'localhost' IDENTIFIED BY 's3cret'; "
                                                  "GRANT SELECT ON mysql.* TO 'farm'@'localhost';")));
    }

    // Connects through the server's socket only, with no host or port set.
    databaseConnection::Target target(const QString &user, const QString &password) const
    {
        databaseConnection::Target t;
        t.user = user;
        t.password = password;
        t.socket = server_.socket();
        return t;
    }

    MariadbServer server_;
};

TEST_F(DatabaseServerTest, ConnectsWithTheRightCredentialsOnly)
{
    // The freshly started server accepts root with an empty password.
    EXPECT_EQ(databaseConnection::tryConnect(target("root", QString())).outcome, Outcome::Connected);
    EXPECT_EQ(databaseConnection::tryConnect(target("farm", "s3cret")).outcome, Outcome::Connected);
    const databaseConnection::Result wrong = databaseConnection::tryConnect(target("farm", "wrong-secret"));
    EXPECT_EQ(wrong.outcome, Outcome::Failed);
    // A failure keeps the server's error text but never the password that was tried.
    EXPECT_TRUE(wrong.error.contains("Access denied")) << wrong.error.toStdString();
    EXPECT_FALSE(wrong.error.contains("wrong-secret"));
    server_.stop();
    // With the server stopped, the same connection fails instead of hanging or crashing.
    EXPECT_EQ(databaseConnection::tryConnect(target("root", QString())).outcome, Outcome::Failed);
}

TEST(DatabaseConnection, AMissingClientLibraryIsReportedNotFatal)
{
    // Pointing the loader at a library name that does not exist makes the client unavailable.
    // tryConnect then reports NoClientLibrary instead of failing hard.
    databaseConnection::setClientLibraryNamesForTesting({QStringLiteral("vexa-no-such-client-library")});
    EXPECT_FALSE(databaseConnection::clientLibraryAvailable());
    EXPECT_EQ(databaseConnection::tryConnect({}).outcome, Outcome::NoClientLibrary);
    // An empty list restores the default names, so later tests see the library again.
    databaseConnection::setClientLibraryNamesForTesting({});
    EXPECT_TRUE(databaseConnection::clientLibraryAvailable());
}

// --- The page's check before a supervisor older than 7.0 is installed on Linux.

const char *kOldSupervisor = R"(
version = '6.4-2'
all_components = {'Ubuntu-22.04-amd64': [
    {'name': 'vexa-core', 'version': '6.4-2', 'grouping': ['s']},
    {'name': 'vexa-supervisor', 'version': '6.4-2', 'grouping': ['s'], 'dependencies': ['vexa-core']},
]}
component_groups = [{'identifier': 's', 'display': 'Supervisor'}, {'identifier': 'u'}, {'identifier': 'c'}]
)";

using componentTests::ManifestFieldsPage;

// Drives the page to its database check: xinetd and mysql-server count as installed, and a local
// supervisor is running. Only the connection check can then refuse Next.
class PageDatabaseCheck : public ::testing::Test {
protected:
    // The page with the supervisor role chosen; the library's default socket is `socket`.
    void openPage(const QString &socket)
    {
        // The client library's default socket is taken from MYSQL_UNIX_PORT, so the page's
        // connection reaches this test's server. TearDown unsets it for later tests.
        qputenv("MYSQL_UNIX_PORT", socket.toUtf8());
        testsupport::writeFile(root_, QStringLiteral("etc/os-release"),
                               "NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"22.04\"\n");
        runner_.setDefault(CommandResult{0, QString(), QString()});
        auto *fields = new ManifestFieldsPage;
        page_ = new ComponentSelectionPage;
        // The page's own discovery is stopped and its posted events flushed before the test
        // supplies its result.
        page_->supervisorPing()->requestInterruption();
        page_->supervisorPing()->wait();
        QCoreApplication::sendPostedEvents();
        page_->installedVersion = [](const QString &name) -> std::optional<QString> {
            if (name == QLatin1String("xinetd") || name == QLatin1String("mysql-server"))
                return QStringLiteral("1.0");
            return std::nullopt;
        };
        page_->localSupervisorRunning = [] { return true; };
        wizard_.setPage(40, fields);
        wizard_.setPage(50, page_);
        wizard_.setPage(60, new PlaceholderPage(QStringLiteral("download")));
        wizard_.setStartId(40);
        wizard_.show();
        fields->path.setText(testsupport::writeFile(work_, QStringLiteral("m.vmf"), kOldSupervisor));
        fields->key.setText(QStringLiteral("Ubuntu-22.04-amd64"));
        wizard_.next();
        // An empty discovery result, which asks nothing here because a local supervisor is
        // running, before the supervisor role (s) is chosen.
        page_->updateSupervisorDiscovery(QStringLiteral("{}"), QStringLiteral("Unknown"));
        page_->groupButton(QStringLiteral("s"))->click();
    }

    // Written under the temporary root, where the page reads etc/vx.conf.
    void writeVxConf(const QByteArray &text) { testsupport::writeFile(root_, QStringLiteral("etc/vx.conf"), text); }

    // Every box shown, and that none of them shows a password.
    QStringList shownTitles(const QStringList &secrets) const
    {
        // Fails the test if any password appears in the text or informative text of any box shown.
        for (const messageBoxes::Shown &shown : script_.shown()) {
            for (const QString &secret : secrets) {
                EXPECT_FALSE(shown.text.contains(secret));
                EXPECT_FALSE(shown.informativeText.contains(secret));
            }
        }
        return script_.shownTitles();
    }

    void TearDown() override { qunsetenv("MYSQL_UNIX_PORT"); }

    QTemporaryDir root_;
    QTemporaryDir work_;
    osPaths::ScopedRoot scopedRoot_{root_.path()};
    platform::ScopedOverride onLinux_{platform::Os::Linux};
    RecordingRunner runner_;
    ScopedRunner runnerGuard_{runner_};
    messageBoxes::Script script_{[](const QString &why) { ADD_FAILURE() << why.toStdString(); }};
    // Not started by the fixture: tests start it themselves, or point the socket at an empty
    // folder to simulate a server that is down.
    MariadbServer server_;
    QWizard wizard_;
    ComponentSelectionPage *page_ = nullptr;
};

const QString PROBLEM = QStringLiteral("MySQL/MariaDB Connection Problem");

TEST_F(PageDatabaseCheck, RootWithoutPasswordNeedsNothingElse)
{
    ASSERT_EQ(server_.start(), QString());
    // With no vx.conf, the page connects as root with an empty password, which the fresh server
    // accepts.
    openPage(server_.socket());
    EXPECT_TRUE(page_->validatePage());
    EXPECT_TRUE(script_.shown().isEmpty());
}

TEST_F(PageDatabaseCheck, CredentialsOfVxConfWithCommentsAndBlanks)
{
    ASSERT_EQ(server_.start(), QString());
    ASSERT_TRUE(server_.sql(QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY 'rootpw';")));
    openPage(server_.socket());
    // Lines starting with #, even after spaces, are skipped. The later database_user=root takes
    // effect over the earlier nobody. Spaces around = and around values are trimmed, so "   rootpw
    // " is read as rootpw.
    writeVxConf("[settings]\n"
                "  # database_password = not-this-one\n"
                "database_user = nobody\n"
                "database_user=root\n"
                "#database_user = nobody\n"
                "database_password =   rootpw   \n"
                "database_host = localhost   \n");
    EXPECT_TRUE(page_->validatePage());
    EXPECT_TRUE(shownTitles({"rootpw"}).isEmpty());
}

TEST_F(PageDatabaseCheck, WrongPasswordRefusesUntilTheFileIsFixed)
{
    ASSERT_EQ(server_.start(), QString());
    ASSERT_TRUE(server_.sql(QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY 'rootpw';")));
    openPage(server_.socket());
    writeVxConf("database_user = root\ndatabase_password = wrongpw\n");
    // The box offers only Cancel, so Next stays refused until the connection works.
    script_.answer(PROBLEM, QMessageBox::Cancel);
    EXPECT_FALSE(page_->validatePage());
    ASSERT_EQ(shownTitles({"wrongpw", "rootpw"}), QStringList{PROBLEM});
    EXPECT_EQ(script_.shown().at(0).text,
              "MySQL/MariaDB is not running or the password for MySQL/MariaDB is either not blank or not configured "
              "correctly in /etc/vx.conf.\n\nYou must resolve this issue before continuing with the install. See "
              "Details for more information.");
    EXPECT_EQ(script_.shown().at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Cancel));

    // Fixed without leaving the installer.
    writeVxConf("database_user = root\ndatabase_password = rootpw\n");
    EXPECT_TRUE(page_->validatePage());
    EXPECT_EQ(script_.shown().size(), 1);
}

TEST_F(PageDatabaseCheck, ServerDownRefuses)
{
    QTemporaryDir empty;
    // A socket path in an empty folder, where nothing listens, stands in for a server that is
    // down.
    openPage(QDir(empty.path()).filePath(QStringLiteral("db.sock")));
    script_.answer(PROBLEM, QMessageBox::Cancel);
    EXPECT_FALSE(page_->validatePage());
    EXPECT_EQ(script_.shownTitles(), QStringList{PROBLEM});
}

TEST_F(PageDatabaseCheck, NoClientLibraryLetsTheUserDecide)
{
    QTemporaryDir empty;
    openPage(QDir(empty.path()).filePath(QStringLiteral("db.sock")));
    // Set after opening the page, so only the check on Next finds the client library missing.
    databaseConnection::setClientLibraryNamesForTesting({QStringLiteral("vexa-no-such-client-library")});
    // Unlike a failed connection, this box offers Ignore. Cancel refuses Next, and Ignore accepts
    // it.
    script_.answer(PROBLEM, QMessageBox::Cancel, QString(), 1);
    script_.answer(PROBLEM, QMessageBox::Ignore, QString(), 1);
    EXPECT_FALSE(page_->validatePage());
    EXPECT_TRUE(page_->validatePage());
    EXPECT_TRUE(script_.shown().at(0).text.contains("cannot test the database connection"));
    databaseConnection::setClientLibraryNamesForTesting({});
}

}  // namespace
