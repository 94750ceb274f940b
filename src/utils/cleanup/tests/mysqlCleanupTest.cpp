// The administrator grant of supervisors before 7.0 and the removal of the farm's databases
// against a MariaDB server of the test's own: names that look like SQL are stored as typed and run
// nothing, and the removal drops exactly the farm's databases (a bystander database and account
// stay).
#include "utils/cleanup/adminGrant.h"
#include "utils/cleanup/removalActions.h"
#include "utils/cleanup/supervisorDatabase.h"
#include "tests/support/databaseServers.h"
#include "utils/base/log.h"

#include <gtest/gtest.h>

namespace {

// Shares one MariaDB server across the suite. A failed start is kept in startError_, and each test
// then fails in SetUp with that reason rather than touching a null server_.
class MysqlServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = sharedMariadb(&startError_); }
    void SetUp() override { ASSERT_TRUE(startError_.isEmpty()) << startError_.toStdString(); }

    // A Linux target, which sets no port or socket, pointed at the test server's socket.
    static databaseConnection::Target target(const QString &database)
    {
        databaseConnection::Target t = supervisorDatabase::mysqlTarget(database, platform::Os::Linux);
        t.socket = server_->socket();
        return t;
    }

    // A failing statement is a non-fatal expectation, so the test goes on with whatever lines came
    // back.
    static QStringList rows(const QString &statement)
    {
        QStringList lines;
        EXPECT_TRUE(server_->sql(statement, &lines)) << statement.toStdString();
        return lines;
    }

    static MariadbServer *server_;
    static QString startError_;
};

MariadbServer *MysqlServerTest::server_ = nullptr;
QString MysqlServerTest::startError_;

class MysqlGrant : public MysqlServerTest {
protected:
    void SetUp() override
    {
        MysqlServerTest::SetUp();
        // Each test starts from a fresh vexa database with a root row, plus a bystander table that
        // a name run as SQL would drop.
        ASSERT_TRUE(server_->sql("DROP DATABASE IF EXISTS vexa; CREATE DATABASE vexa CHARACTER SET utf8mb4; "
                                 "CREATE TABLE vexa.user (name VARCHAR(255), access BIGINT) CHARACTER SET utf8mb4; "
                                 "CREATE TABLE vexa.bystander (id INT); "
                                 "INSERT INTO vexa.user VALUES ('root', 1073741831);"));
    }

    // name -> access, names read back as hexadecimal so that nothing is lost.
    static QMap<QString, QString> users()
    {
        QMap<QString, QString> result;
        // Each line is split on its tab; hex keeps quotes, backslashes and non-ASCII letters
        // intact on the way back.
        for (const QString &line : rows("SELECT HEX(name), access FROM vexa.user"))
            result.insert(fromHex(line.section('\t', 0, 0)), line.section('\t', 1));
        return result;
    }
};

TEST_F(MysqlGrant, NamesAreStoredAsTypedWithRootsLevelAndRunNothing)
{
    // Names with quotes, a statement separator, comment markers, backslashes and a non-ASCII
    // letter.
    const QStringList names{
        QStringLiteral("alice"),
        QStringLiteral("O'Brien"),
        QStringLiteral("x'); DROP TABLE vexa.bystander; --"),
        QStringLiteral("a\"b\\c;d -- e"),
        QStringLiteral("Zoë"),
    };
    for (const QString &name : names) {
        const adminGrant::Outcome outcome = adminGrant::addCurrentUserAsAdminMysql(name, target("vexa"));
        EXPECT_TRUE(outcome.added) << name.toStdString();
        EXPECT_EQ(outcome.note, QStringLiteral("Added user '%1' to the Vexa user database as an admin").arg(name));
    }
    const QMap<QString, QString> stored = users();
    for (const QString &name : names)
        EXPECT_EQ(stored.value(name), QStringLiteral("1073741831")) << name.toStdString();
    // One row per name plus root: no name was split, merged or lost.
    EXPECT_EQ(stored.size(), names.size() + 1);
    // The bystander table still answering shows that no name ran as a statement.
    EXPECT_TRUE(server_->sql("SELECT COUNT(*) FROM vexa.bystander")) << "a name ran as SQL";

    // Already there in another letter case: logged, not added.
    vlog::Capture log;
    // ALICE matches alice regardless of case, so nothing is added and the count stays.
    EXPECT_FALSE(adminGrant::addCurrentUserAsAdminMysql(QStringLiteral("ALICE"), target("vexa")).added);
    EXPECT_TRUE(log.contains(QStringLiteral("User 'ALICE' already exists in the Vexa user database")));
    EXPECT_EQ(users().size(), names.size() + 1);
}

TEST_F(MysqlGrant, WithoutARootRowNobodyIsAdded)
{
    // With no root row there is no level to copy, so nobody is added.
    ASSERT_TRUE(server_->sql("DELETE FROM vexa.user WHERE name = 'root'"));
    vlog::Capture log;
    EXPECT_FALSE(adminGrant::addCurrentUserAsAdminMysql(QStringLiteral("bob"), target("vexa")).added);
    EXPECT_TRUE(log.contains(QStringLiteral("Could not find 'root' user in database to determine permissions")));
    EXPECT_TRUE(users().isEmpty());

    // A level that does not read as a number: the known administrator level.
    ASSERT_TRUE(server_->sql("ALTER TABLE vexa.user MODIFY access VARCHAR(20); "
                             "INSERT INTO vexa.user VALUES ('root', 'lots')"));
    EXPECT_TRUE(adminGrant::addCurrentUserAsAdminMysql(QStringLiteral("bob"), target("vexa")).added);
    EXPECT_EQ(users().value(QStringLiteral("bob")), QStringLiteral("1073741824"));
}

TEST_F(MysqlGrant, AServerThatCannotBeReachedIsLoggedOnly)
{
    databaseConnection::Target nowhere = target("vexa");
    // A socket path next to the real one that nothing listens on.
    nowhere.socket = server_->socket() + QStringLiteral(".none");
    vlog::Capture log;
    const adminGrant::Outcome outcome = adminGrant::addCurrentUserAsAdminMysql(QStringLiteral("bob"), nowhere);
    EXPECT_FALSE(outcome.added);
    // An unreachable server leaves the note empty; only the log records it.
    EXPECT_TRUE(outcome.note.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not connect to the supervisor database to create an admin user")));
}

TEST_F(MysqlServerTest, RemovalDropsExactlyTheFarmsDatabases)
{
    // Four names the pattern accepts, including the empty zmt_empty, and three it rejects. There
    // is also an account with rights on one of the databases that must stay.
    ASSERT_TRUE(server_->sql("DROP DATABASE IF EXISTS vexa; "
                             "CREATE DATABASE vexa; CREATE TABLE vexa.user (name VARCHAR(255), access BIGINT); "
                             "INSERT INTO vexa.user VALUES ('root', 1); "
                             "CREATE DATABASE `12vexa`; CREATE TABLE `12vexa`.t (id INT); "
                             "CREATE DATABASE zmt_stats; CREATE TABLE zmt_stats.t (id INT); "
                             "CREATE DATABASE zmt_empty; "
                             "CREATE DATABASE farmdata; CREATE TABLE farmdata.t (id INT); "
                             "CREATE DATABASE vexa2; CREATE DATABASE myvexa; "
                             "CREATE USER 'farmuser'@'localhost' IDENTIFIED BY 'x'; "
                             "GRANT ALL ON farmdata.* TO 'farmuser'@'localhost';"));
    vlog::Capture log;
    // An empty database name connects without a default database.
    const removalActions::Result result = removalActions::removeMysqlDatabases(target(QString()), platform::Os::Linux);
    EXPECT_TRUE(result.succeeded);
    EXPECT_TRUE(result.errorBoxes.isEmpty());
    const QStringList left = rows("SHOW DATABASES");
    for (const char *dropped : {"vexa", "12vexa", "zmt_stats", "zmt_empty"}) {
        EXPECT_FALSE(left.contains(dropped)) << dropped;
        EXPECT_TRUE(log.contains(QStringLiteral("Dropping database '%1'").arg(dropped)));
        EXPECT_TRUE(log.contains(QStringLiteral("Dropped database %1").arg(dropped)));
    }
    // The server's own mysql database stays as well, since its name does not match.
    for (const char *kept : {"farmdata", "vexa2", "myvexa", "mysql"})
        EXPECT_TRUE(left.contains(kept)) << kept;
    // The kept database still has its table, and dropping databases leaves the account in place.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM farmdata.t"), QStringList{"0"});
    EXPECT_EQ(rows("SELECT User FROM mysql.user WHERE User = 'farmuser'"), QStringList{"farmuser"});
}

}  // namespace
