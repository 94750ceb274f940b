// The administrator grant of supervisors 7.0 and later against a PostgreSQL server of the test's
// own: names that look like SQL are stored as typed and run nothing, a name already there in
// another letter case is not added again, and the role check stops the grant when it fails.
#include "utils/cleanup/adminGrant.h"
#include "tests/support/databaseServers.h"
#include "utils/base/log.h"

#include <gtest/gtest.h>

namespace {

// A level different from the fallback 1073741824 that WithoutARootRowTheKnownAdminLevelIsUsed
// expects, so a stored value equal to this one shows the grant read root's row.
const char *kRootLevel = "1073741831";

// The server, database, role and tables are made once per suite and shared, so each test sees what
// earlier ones left: the row count in the first test assumes only root's row is there, and later
// tests delete root's row and rename the vexa role, so the tests depend on running in the order
// written.
class PgsqlGrant : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // sharedPostgres reports a start failure through startError_; returning early leaves the
        // message for SetUp to fail every test with.
        server_ = sharedPostgres(&startError_);
        if (!startError_.isEmpty())
            return;
        // The && chain stops at the first statement that fails, so a later statement never runs
        // against a half-built database.
        const bool made = server_->sql("zmt", "postgres", "CREATE DATABASE zmt")
            && server_->sql("zmt", "postgres", "CREATE ROLE vexa LOGIN")
            && server_->sql("zmt", "zmt", "CREATE SCHEMA vexa AUTHORIZATION vexa")
            && server_->sql("vexa", "zmt", "CREATE TABLE vexa.userinfo (name text, access integer)")
            && server_->sql("vexa", "zmt", QStringLiteral("INSERT INTO vexa.userinfo VALUES ('root', %1)").arg(kRootLevel))
            && server_->sql("vexa", "zmt", "CREATE TABLE vexa.bystander (id integer)");
        // Any failed statement becomes one message, so every test fails with it instead of running
        // against missing tables.
        if (!made)
            startError_ = QStringLiteral("could not create the farm's tables");
    }
    // Asserting here makes each test fail, not skip, when the server or its tables could not be
    // set up.
    void SetUp() override { ASSERT_TRUE(startError_.isEmpty()) << startError_.toStdString(); }

    // Only the program, socket folder and port are set. A default Access carries database "zmt"
    // (see the psqlClient test), which is the database SetUpTestSuite creates.
    static psqlClient::Access access()
    {
        psqlClient::Access a;
        a.program = PostgresServer::clientProgram();
        a.host = server_->socketDir();
        a.port = server_->port();
        return a;
    }

    // name -> access of every row, names read back as hexadecimal so that nothing is lost.
    static QMap<QString, QString> rows()
    {
        // Each output line is "<hex name> <access>". Hex keeps quotes, backslashes and non-ASCII
        // letters intact, and because it has no spaces, the first space always separates the name
        // from the access.
        QStringList lines;
        EXPECT_TRUE(server_->sql("zmt", "zmt",
                                 "SELECT encode(convert_to(name, 'UTF8'), 'hex') || ' ' || access FROM vexa.userinfo",
                                 &lines));
        // Keyed by the decoded name, so two rows with the same name would collapse into one entry.
        QMap<QString, QString> result;
        for (const QString &line : lines)
            result.insert(fromHex(line.section(' ', 0, 0)), line.section(' ', 1));
        return result;
    }

    static PostgresServer *server_;
    static QString startError_;
};

PostgresServer *PgsqlGrant::server_ = nullptr;
QString PgsqlGrant::startError_;

TEST_F(PgsqlGrant, NamesAreStoredAsTypedWithRootsLevelAndRunNothing)
{
    // Each name tests a different danger: a quote, a statement that tries to drop a table, double
    // quotes with backslash and comment signs, psql's own variable-reference syntax that must not
    // be expanded, and a non-ASCII letter.
    const QStringList names{
        QStringLiteral("alice"),
        QStringLiteral("O'Brien"),
        QStringLiteral("x'); DROP TABLE vexa.bystander; --"),
        QStringLiteral("a\"b\\c;d -- e"),
        QStringLiteral(":'username' :\"username\""),
        QStringLiteral("Zoë"),
    };
    for (const QString &name : names) {
        // A fresh capture for each name, so the role-check line is checked once per grant.
        vlog::Capture log;
        const adminGrant::Outcome outcome = adminGrant::addCurrentUserAsAdminPgsql(name, access());
        EXPECT_TRUE(outcome.added) << name.toStdString();
        EXPECT_EQ(outcome.note, QStringLiteral("Added user '%1' to the Vexa user database as an admin").arg(name));
        EXPECT_TRUE(log.contains(QStringLiteral("PostgreSQL role \"vexa\" exists")));
    }
    const QMap<QString, QString> stored = rows();
    for (const QString &name : names)
        EXPECT_EQ(stored.value(name), QString::fromLatin1(kRootLevel)) << name.toStdString();
    // The extra row is root's, so a name stored twice or a row added by injected SQL changes the
    // count.
    EXPECT_EQ(stored.size(), names.size() + 1);
    // The SELECT only succeeds if vexa.bystander still exists, meaning the injected DROP did not
    // run.
    EXPECT_TRUE(server_->sql("zmt", "zmt", "SELECT count(*) FROM vexa.bystander")) << "a name ran as SQL";
}

TEST_F(PgsqlGrant, ANameThereInAnotherCaseIsNotAddedAgain)
{
    // "bob" must be added first, so the second call finds the same name in another letter case.
    ASSERT_TRUE(adminGrant::addCurrentUserAsAdminPgsql(QStringLiteral("bob"), access()).added);
    vlog::Capture log;
    const adminGrant::Outcome again = adminGrant::addCurrentUserAsAdminPgsql(QStringLiteral("Bob"), access());
    EXPECT_FALSE(again.added);
    EXPECT_TRUE(again.note.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("User 'Bob' already exists in the Vexa user database")));
    // Only "bob" is stored, so the check for a matching name ignores letter case.
    EXPECT_FALSE(rows().contains(QStringLiteral("Bob")));
}

TEST_F(PgsqlGrant, WithoutARootRowTheKnownAdminLevelIsUsed)
{
    // The deletion is not undone, so root's row stays absent for the rest of the suite.
    ASSERT_TRUE(server_->sql("vexa", "zmt", "DELETE FROM vexa.userinfo WHERE name = 'root'"));
    vlog::Capture log;
    EXPECT_TRUE(adminGrant::addCurrentUserAsAdminPgsql(QStringLiteral("carol"), access()).added);
    EXPECT_EQ(rows().value(QStringLiteral("carol")), QStringLiteral("1073741824"));
    bool warned = false;
    // Only the start of the message is fixed, so a prefix match is used.
    for (const QString &message : log.messages())
        warned |= message.startsWith(QStringLiteral("Could not determine root's admin level.  Using a known admin level. "));
    EXPECT_TRUE(warned) << log.messages().join('\n').toStdString();
}

TEST_F(PgsqlGrant, AFailedRoleCheckStopsTheGrant)
{
    psqlClient::Access wrongPort = access();
    // Points the client at a port other than the server's, so psql cannot connect and the role
    // check cannot run.
    wrongPort.port = QStringLiteral("50056");
    vlog::Capture log;
    const adminGrant::Outcome outcome = adminGrant::addCurrentUserAsAdminPgsql(QStringLiteral("dave"), wrongPort);
    EXPECT_FALSE(outcome.added);
    // A check that could not run logs both the FAILED line and the missing-role message.
    EXPECT_TRUE(log.contains(QStringLiteral("Role check for vexa FAILED...")));
    EXPECT_TRUE(log.contains(QStringLiteral("PostgreSQL role 'vexa' does not exist, it's likely that DB initialization "
                                            "has failed during supervisor installation")));
    EXPECT_FALSE(rows().contains(QStringLiteral("dave")));
}

TEST_F(PgsqlGrant, AMissingRoleStopsTheGrant)
{
    // The role check asks for "vexa": with it renamed away the check reads 0.
    ASSERT_TRUE(server_->sql("zmt", "postgres", "ALTER ROLE vexa RENAME TO vexa_gone"));
    vlog::Capture log;
    EXPECT_FALSE(adminGrant::addCurrentUserAsAdminPgsql(QStringLiteral("erin"), access()).added);
    EXPECT_TRUE(log.contains(QStringLiteral("PostgreSQL role 'vexa' does not exist, it's likely that DB initialization "
                                            "has failed during supervisor installation")));
    // Here the role query ran and returned no row, so there is no FAILED line. This separates it
    // from the unreachable-server case above.
    EXPECT_FALSE(log.contains(QStringLiteral("Role check for vexa FAILED...")));
    EXPECT_FALSE(rows().contains(QStringLiteral("erin")));
}

}  // namespace
