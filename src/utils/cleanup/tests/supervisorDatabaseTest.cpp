// The supervisor's version number that chooses PostgreSQL or MySQL, and where each is reached.
#include "utils/base/osPaths.h"
#include "utils/cleanup/supervisorDatabase.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// A version string with the number it should read as and whether that number selects PostgreSQL.
struct VersionCase {
    const char *name;
    const char *version;
    double number;
    bool postgres;
};

// Test names and failure messages show the case by its name.
void PrintTo(const VersionCase &c, std::ostream *os)
{
    *os << c.name;
}

class SupervisorVersion : public ::testing::TestWithParam<VersionCase> {};

// The number is checked together with the database choice, so a parsing error shows up in both
// checks.
TEST_P(SupervisorVersion, ReadsTheFirstTwoParts)
{
    const VersionCase &c = GetParam();
    EXPECT_DOUBLE_EQ(supervisorDatabase::versionNumber(QString::fromUtf8(c.version)), c.number);
    EXPECT_EQ(supervisorDatabase::usesPostgres(QString::fromUtf8(c.version)), c.postgres);
}

// The minor part is read as a decimal fraction, so "6.10-2" gives 6.1, which is below "6.99". A
// hyphen works as the separator in "6-9" (6.9), anything after the second part is ignored, and
// text that is not a number reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Versions, SupervisorVersion,
    ::testing::Values(VersionCase{"HyphenatedRelease", "7.5-0", 7.5, true},
                      VersionCase{"TwoDigitMinorReadAsDecimal", "6.10-2", 6.1, false},
                      VersionCase{"ExactlySeven", "7.0-1", 7.0, true},
                      VersionCase{"ThreeParts", "8.2.4", 8.2, true},
                      VersionCase{"HyphenOnly", "6-9", 6.9, false},
                      VersionCase{"MajorOnly", "7", 7.0, true},
                      VersionCase{"JustBelowSeven", "6.99", 6.99, false},
                      VersionCase{"NotANumber", "beta", 0.0, false},
                      VersionCase{"Empty", "", 0.0, false}),
    [](const ::testing::TestParamInfo<VersionCase> &info) { return std::string(info.param.name); });

TEST(SupervisorDatabase, PlacesByPlatform)
{
    using platform::Os;
    // On Windows the folder is written with forward slashes and a capital drive letter.
    EXPECT_EQ(supervisorDatabase::productDir(Os::Linux), QStringLiteral("/usr/local/zmt"));
    EXPECT_EQ(supervisorDatabase::productDir(Os::MacOS), QStringLiteral("/Applications/zmt"));
    EXPECT_EQ(supervisorDatabase::productDir(Os::Windows), QStringLiteral("C:/Program Files/zmt"));

    const psqlClient::Access pg = supervisorDatabase::postgresAccess(Os::Linux);
    EXPECT_EQ(pg.program, QStringLiteral("/usr/local/zmt/pgsql/bin/psql"));
    EXPECT_EQ(pg.port, QStringLiteral("50055"));
    EXPECT_EQ(pg.database, QStringLiteral("zmt"));

    // Windows connects over TCP port 3300 with no socket, root as the user and an empty password.
    const databaseConnection::Target windows = supervisorDatabase::mysqlTarget(QStringLiteral("vexa"), Os::Windows);
    EXPECT_EQ(windows.port, 3300u);
    EXPECT_TRUE(windows.socket.isEmpty());
    EXPECT_EQ(windows.user, QStringLiteral("root"));
    EXPECT_TRUE(windows.password.isEmpty());
    EXPECT_EQ(windows.database, QStringLiteral("vexa"));
    const databaseConnection::Target mac = supervisorDatabase::mysqlTarget(QString(), Os::MacOS);
    EXPECT_EQ(mac.socket, QStringLiteral("/tmp/mysql.sock"));
    EXPECT_TRUE(mac.database.isEmpty());
    // On Linux the port is 0, while macOS is reached through /tmp/mysql.sock.
    EXPECT_EQ(supervisorDatabase::mysqlTarget(QString(), Os::Linux).port, 0u);
}

TEST(PsqlClient, ValuesTravelAsVariablesNeverInTheStatement)
{
    psqlClient::Access access;
    access.program = QStringLiteral("/opt/psql");
    // A name shaped to turn a WHERE clause true, which must travel only as a variable value.
    const QString name = QStringLiteral("x' OR '1'='1");
    const QStringList args = psqlClient::arguments(access, QStringLiteral("vexa"), {{QStringLiteral("username"), name}});
    EXPECT_TRUE(args.contains(QStringLiteral("username=") + name));
    EXPECT_TRUE(args.contains(QStringLiteral("ON_ERROR_STOP=1")));
    // No -c argument, so the statement text is never built from the value.
    EXPECT_FALSE(args.contains(QStringLiteral("-c")));
    const int user = args.indexOf(QStringLiteral("-U"));
    ASSERT_GE(user, 0);
    EXPECT_EQ(args.value(user + 1), QStringLiteral("vexa"));
    // Only the program is set, so the port and database come from the Access defaults, 50055 and
    // "zmt".
    EXPECT_EQ(args.value(args.indexOf(QStringLiteral("-p")) + 1), QStringLiteral("50055"));
    EXPECT_EQ(args.value(args.indexOf(QStringLiteral("-d")) + 1), QStringLiteral("zmt"));
}

TEST(PsqlClient, AClientThatCannotBeStartedIsAFailure)
{
    psqlClient::Access access;
    access.program = QStringLiteral("/nonexistent/vexa/psql");
    // The program path does not exist, so psql never starts. This counts as not run and not
    // succeeded, not as an empty success.
    const psqlClient::Result result = psqlClient::run(access, QStringLiteral("vexa"), QStringLiteral("SELECT 1;"));
    EXPECT_FALSE(result.ran);
    EXPECT_FALSE(result.succeeded());
}

}  // namespace
