/*
 * Loads the MySQL/MariaDB client library lazily and caches the outcome, success or failure. The
 * first api() call tries each name in order through loadFrom, which accepts a library only when
 * every entry point resolves. Later calls return the cached result without trying again, until
 * setLibraryNamesForTesting clears it. The shared Api owns its QLibrary, so callers' copies keep
 * the library and its function pointers alive.
 */
#include "utils/services/mariadbClient.h"

#include "utils/base/log.h"

#include <QMutex>

namespace mariadbClient {

namespace {

QStringList defaultNames()
{
    return {QStringLiteral("mariadb:3"), QStringLiteral("mariadb"), QStringLiteral("libmariadb"),
            QStringLiteral("mysqlclient:21"), QStringLiteral("mysqlclient")};
}

// Guards names, loaded and tried, so concurrent first calls load the library only once.
QMutex mutex;
QStringList names = defaultNames();
std::shared_ptr<const Api> loaded;
// Set before the first attempt, so a failed search is not repeated; later calls return the null
// loaded.
bool tried = false;

template <typename Fn>
bool resolveInto(QLibrary &library, const char *name, Fn *target)
{
    *target = reinterpret_cast<Fn>(library.resolve(name));
    // A null pointer means the symbol is missing from this library.
    return *target != nullptr;
}

std::shared_ptr<const Api> loadFrom(const QString &entry)
{
    // "name:version" loads libname.so.version where versions apply.
    const int colon = entry.indexOf(QLatin1Char(':'));
    // For example, "mariadb:3" becomes QLibrary("mariadb", 3) and "libmariadb" a plain name.
    auto library = colon < 0 ? std::make_unique<QLibrary>(entry)
                             : std::make_unique<QLibrary>(entry.left(colon), entry.mid(colon + 1).toInt());
    if (!library->load())
        return nullptr;
    auto api = std::make_shared<Api>();
    QLibrary &l = *library;
    // The && chain stops at the first missing symbol; the partly filled Api and the library object
    // are then dropped.
    const bool all = resolveInto(l, "mysql_init", &api->init) && resolveInto(l, "mysql_options", &api->options)
        && resolveInto(l, "mysql_real_connect", &api->connect)
        && resolveInto(l, "mysql_set_character_set", &api->setCharacterSet)
        && resolveInto(l, "mysql_close", &api->close) && resolveInto(l, "mysql_error", &api->error)
        && resolveInto(l, "mysql_stmt_init", &api->stmtInit) && resolveInto(l, "mysql_stmt_prepare", &api->prepare)
        && resolveInto(l, "mysql_stmt_bind_param", &api->bindParam)
        && resolveInto(l, "mysql_stmt_execute", &api->execute)
        && resolveInto(l, "mysql_stmt_result_metadata", &api->resultMetadata)
        && resolveInto(l, "mysql_num_fields", &api->numFields) && resolveInto(l, "mysql_free_result", &api->freeResult)
        && resolveInto(l, "mysql_stmt_bind_result", &api->bindResult)
        && resolveInto(l, "mysql_stmt_store_result", &api->storeResult)
        && resolveInto(l, "mysql_stmt_fetch", &api->fetch)
        && resolveInto(l, "mysql_stmt_fetch_column", &api->fetchColumn)
        && resolveInto(l, "mysql_stmt_affected_rows", &api->affectedRows)
        && resolveInto(l, "mysql_stmt_error", &api->stmtError) && resolveInto(l, "mysql_stmt_close", &api->stmtClose);
    if (!all)
        return nullptr;
    // Moved into the Api so the library lives as long as any holder of this Api.
    api->library = std::move(library);
    return api;
}

}  // namespace

std::shared_ptr<const Api> api()
{
    QMutexLocker lock(&mutex);
    if (tried)
        return loaded;
    tried = true;
    for (const QString &name : qAsConst(names)) {
        // Overwritten on each attempt, so after a full failure it is null and later calls return
        // null.
        loaded = loadFrom(name);
        if (loaded)
            return loaded;
    }
    VLOG_WARNING(QStringLiteral("No MySQL/MariaDB client library could be loaded"));
    return nullptr;
}

void setLibraryNamesForTesting(const QStringList &newNames)
{
    QMutexLocker lock(&mutex);
    // This drops only this module's reference; Apis already handed out stay loaded.
    names = newNames.isEmpty() ? defaultNames() : newNames;
    loaded.reset();
    tried = false;
}

}  // namespace mariadbClient
