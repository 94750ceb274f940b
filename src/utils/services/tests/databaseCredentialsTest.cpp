// The database settings read from vx.conf: defaults, comments, blanks and later lines.
#include "tests/support/tempRoot.h"
#include "utils/services/databaseCredentials.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One table row: the vx.conf text to write (nullptr writes nothing) and the host, user, password
// and port that read must return, all compared as strings.
struct CredentialsCase {
    const char *name;
    const char *file;  // nullptr: no vx.conf
    const char *host;
    const char *user;
    const char *password;
    const char *port;
};

class DatabaseCredentials : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(DatabaseCredentials, ReadFromVxConf)
{
    const CredentialsCase &c = GetParam();
    QTemporaryDir dir;
    // The path is built even when no file is written, so read is given a path to a missing file;
    // the NoFile row expects localhost, root, an empty password and 3306 in that case.
    QString path = QDir(dir.path()).filePath(QStringLiteral("vx.conf"));
    if (c.file)
        path = testsupport::writeFile(dir, QStringLiteral("vx.conf"), c.file);
    const databaseCredentials::Credentials credentials = databaseCredentials::read(path);
    EXPECT_EQ(credentials.host, c.host);
    EXPECT_EQ(credentials.user, c.user);
    EXPECT_EQ(credentials.password, c.password);
    EXPECT_EQ(credentials.port, c.port);
}

// The lambda turns each row's name into the test's suffix. For example, AllFour expects the
// password "p=w", so only the first '=' splits key from value. EmptyValueClearsTheEntry expects
// user "" rather than the default root.
INSTANTIATE_TEST_SUITE_P(
    Table, DatabaseCredentials,
    ::testing::Values(
        CredentialsCase{"NoFile", nullptr, "localhost", "root", "", "3306"},
        CredentialsCase{"AllFour", "database_host = db.farm\ndatabase_user = vx\ndatabase_password = p=w\n"
                                   "database_port = 3307\n",
                        "db.farm", "vx", "p=w", "3307"},
        CredentialsCase{"CommentedLinesAreSkipped", "  # database_user = nobody\n#database_host=x\n", "localhost",
                        "root", "", "3306"},
        CredentialsCase{"BlanksAroundTrimmed", "\tdatabase_host   =   db.farm   \n", "db.farm", "root", "", "3306"},
        CredentialsCase{"LaterLineWins", "database_user = a\ndatabase_user=b\n", "localhost", "b", "", "3306"},
        CredentialsCase{"OtherKeysAndLinesIgnored",
                        "[vexa]\ndatabase_username = x\nvx_domain = farm\nnot a setting\n", "localhost", "root", "",
                        "3306"},
        CredentialsCase{"EmptyValueClearsTheEntry", "database_user =\n", "localhost", "", "", "3306"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
