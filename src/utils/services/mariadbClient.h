// The MySQL/MariaDB client library (MariaDB Connector/C, or libmysqlclient), loaded at run time the
// first time something needs it: nothing links against it, so a machine without it still runs the
// installer. Its header gives the types only. The connection test and the clean-up's sessions both
// use it through here.
#pragma once

#include <QLibrary>
#include <QStringList>
#include <memory>
#include <mysql.h>

namespace mariadbClient {

// The entry points the installer calls, resolved from the loaded library.
struct Api {
    std::unique_ptr<QLibrary> library;
    decltype(&::mysql_init) init = nullptr;
    decltype(&::mysql_options) options = nullptr;
    decltype(&::mysql_real_connect) connect = nullptr;
    decltype(&::mysql_set_character_set) setCharacterSet = nullptr;
    decltype(&::mysql_close) close = nullptr;
    decltype(&::mysql_error) error = nullptr;
    decltype(&::mysql_stmt_init) stmtInit = nullptr;
    decltype(&::mysql_stmt_prepare) prepare = nullptr;
    decltype(&::mysql_stmt_bind_param) bindParam = nullptr;
    decltype(&::mysql_stmt_execute) execute = nullptr;
    decltype(&::mysql_stmt_result_metadata) resultMetadata = nullptr;
    decltype(&::mysql_num_fields) numFields = nullptr;
    decltype(&::mysql_free_result) freeResult = nullptr;
    decltype(&::mysql_stmt_bind_result) bindResult = nullptr;
    decltype(&::mysql_stmt_store_result) storeResult = nullptr;
    decltype(&::mysql_stmt_fetch) fetch = nullptr;
    decltype(&::mysql_stmt_fetch_column) fetchColumn = nullptr;
    decltype(&::mysql_stmt_affected_rows) affectedRows = nullptr;
    decltype(&::mysql_stmt_error) stmtError = nullptr;
    decltype(&::mysql_stmt_close) stmtClose = nullptr;
};

// The first library of the usual names (mariadb 3, mariadb, libmariadb, mysqlclient 21,
// mysqlclient) that loads with every entry point; nothing (and a warning logged) when none does.
// Loaded once and kept; a holder keeps its library loaded even after a test changes the names.
std::shared_ptr<const Api> api();

// Tests make the library look missing (file names that do not load) or restore the usual names
// (an empty list); the next api() loads again.
void setLibraryNamesForTesting(const QStringList &names);

}  // namespace mariadbClient
