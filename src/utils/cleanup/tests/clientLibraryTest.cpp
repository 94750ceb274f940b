// The MySQL/MariaDB client library is loaded in one place for the connection test and the
// clean-up's sessions: one switch of the names makes it missing for both, and once loaded it is
// loaded for good with every entry point.
#include "utils/base/log.h"
#include "utils/cleanup/mysqlSession.h"
#include "utils/services/databaseConnection.h"
#include "utils/services/mariadbClient.h"

#include <gtest/gtest.h>

namespace {

// The usual names come back whatever the test does.
struct UsualNames {
    // Empty names bring back the usual list. As a destructor it runs even when an ASSERT ends the
    // test early.
    ~UsualNames() { mariadbClient::setLibraryNamesForTesting({}); }
};

TEST(ClientLibrary, MissingForTheConnectionTestAndTheSessionAlikeAndReportedOnce)
{
    UsualNames restore;
    mariadbClient::setLibraryNamesForTesting({QStringLiteral("vexa-no-such-client-library")});
    // The capture starts before the first load attempt, so the single failure message is seen.
    vlog::Capture capture;
    // The library is asked for four times: by api() itself, the availability check, a connection
    // attempt and a session open. All four must see it missing.
    EXPECT_EQ(mariadbClient::api(), nullptr);
    EXPECT_FALSE(databaseConnection::clientLibraryAvailable());
    EXPECT_EQ(databaseConnection::tryConnect({}).outcome, databaseConnection::Outcome::NoClientLibrary);
    MysqlSession session;
    QString error;
    EXPECT_FALSE(session.open({}, &error));
    // The session reports the missing library in its own words.
    EXPECT_EQ(error, QStringLiteral("no MySQL/MariaDB client library"));
    EXPECT_FALSE(session.isOpen());
    EXPECT_EQ(capture.messages().count(QStringLiteral("No MySQL/MariaDB client library could be loaded")), 1)
        << "the failed load is tried, and logged, once";
}

TEST(ClientLibrary, LoadedOnceWithEveryEntryPoint)
{
    UsualNames restore;
    // The first name cannot load, so the load has to fall through to the second.
    mariadbClient::setLibraryNamesForTesting(
        {QStringLiteral("vexa-no-such-client-library"), QStringLiteral("mariadb:3")});
    const std::shared_ptr<const mariadbClient::Api> api = mariadbClient::api();
    ASSERT_NE(api, nullptr) << "libmariadb3 is installed by scripts/install-deps.sh";
    EXPECT_TRUE(api->library && api->library->isLoaded());
    // Every entry point listed here must have resolved; the index in the message tells which one
    // did not.
    const bool resolved[] = {api->init != nullptr,          api->options != nullptr,
                             api->connect != nullptr,       api->setCharacterSet != nullptr,
                             api->close != nullptr,         api->error != nullptr,
                             api->stmtInit != nullptr,      api->prepare != nullptr,
                             api->bindParam != nullptr,     api->execute != nullptr,
                             api->resultMetadata != nullptr, api->numFields != nullptr,
                             api->freeResult != nullptr,    api->bindResult != nullptr,
                             api->storeResult != nullptr,   api->fetch != nullptr,
                             api->fetchColumn != nullptr,   api->affectedRows != nullptr,
                             api->stmtError != nullptr,     api->stmtClose != nullptr};
    for (size_t i = 0; i < std::size(resolved); ++i)
        EXPECT_TRUE(resolved[i]) << "entry point " << i;
    // The same shared pointer comes back, so the library was not loaded a second time.
    EXPECT_EQ(mariadbClient::api(), api) << "the second call finds the library already loaded";
    EXPECT_TRUE(databaseConnection::clientLibraryAvailable());
}

}  // namespace
