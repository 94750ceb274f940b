#include "utils/services/databaseConnection.h"

#include "utils/base/log.h"

#include <QLibrary>
#include <QMutex>
#include <QStringList>
#include <memory>

namespace databaseConnection {

namespace {

// The few entry points used, declared here so that nothing links against the library: its
// absence must not stop the program from starting.
struct MysqlHandle;
using InitFn = MysqlHandle *(*)(MysqlHandle *);
using OptionsFn = int (*)(MysqlHandle *, int, const void *);
using ConnectFn = MysqlHandle *(*)(MysqlHandle *, const char *, const char *, const char *, const char *,
                                   unsigned int, const char *, unsigned long);
using CloseFn = void (*)(MysqlHandle *);
using ErrorFn = const char *(*)(MysqlHandle *);
constexpr int kOptConnectTimeout = 0;  // MYSQL_OPT_CONNECT_TIMEOUT
constexpr int kOptReadTimeout = 11;    // MYSQL_OPT_READ_TIMEOUT

struct Client {
    std::unique_ptr<QLibrary> library;
    InitFn init = nullptr;
    OptionsFn options = nullptr;
    ConnectFn connect = nullptr;
    CloseFn close = nullptr;
    ErrorFn error = nullptr;
};

QStringList defaultNames()
{
    return {QStringLiteral("mariadb:3"), QStringLiteral("mariadb"), QStringLiteral("libmariadb"),
            QStringLiteral("mysqlclient:21"), QStringLiteral("mysqlclient")};
}

QMutex mutex;
QStringList names = defaultNames();
std::unique_ptr<Client> loaded;
bool tried = false;

// "name:version" loads libname.so.version where versions apply.
std::unique_ptr<QLibrary> openLibrary(const QString &entry)
{
    const int colon = entry.indexOf(QLatin1Char(':'));
    auto library = colon < 0 ? std::make_unique<QLibrary>(entry)
                             : std::make_unique<QLibrary>(entry.left(colon), entry.mid(colon + 1).toInt());
    if (!library->load())
        return nullptr;
    return library;
}

Client *client()
{
    if (tried)
        return loaded.get();
    tried = true;
    for (const QString &name : names) {
        std::unique_ptr<QLibrary> library = openLibrary(name);
        if (!library)
            continue;
        auto candidate = std::make_unique<Client>();
        candidate->init = reinterpret_cast<InitFn>(library->resolve("mysql_init"));
        candidate->options = reinterpret_cast<OptionsFn>(library->resolve("mysql_options"));
        candidate->connect = reinterpret_cast<ConnectFn>(library->resolve("mysql_real_connect"));
        candidate->close = reinterpret_cast<CloseFn>(library->resolve("mysql_close"));
        candidate->error = reinterpret_cast<ErrorFn>(library->resolve("mysql_error"));
        if (candidate->init && candidate->options && candidate->connect && candidate->close && candidate->error) {
            candidate->library = std::move(library);
            loaded = std::move(candidate);
            return loaded.get();
        }
    }
    VLOG_WARNING(QStringLiteral("No MySQL/MariaDB client library could be loaded"));
    return nullptr;
}

QByteArray orNull(const QString &text, bool *isNull)
{
    *isNull = text.isEmpty();
    return text.toUtf8();
}

}  // namespace

bool clientLibraryAvailable()
{
    QMutexLocker lock(&mutex);
    return client() != nullptr;
}

void setClientLibraryNamesForTesting(const QStringList &newNames)
{
    QMutexLocker lock(&mutex);
    names = newNames.isEmpty() ? defaultNames() : newNames;
    loaded.reset();
    tried = false;
}

Result tryConnect(const Target &target)
{
    QMutexLocker lock(&mutex);
    Client *api = client();
    if (!api)
        return {Outcome::NoClientLibrary, QStringLiteral("no MySQL/MariaDB client library")};
    MysqlHandle *handle = api->init(nullptr);
    if (!handle)
        return {Outcome::Failed, QStringLiteral("out of memory")};
    const unsigned int timeout = target.timeoutSeconds;
    api->options(handle, kOptConnectTimeout, &timeout);
    api->options(handle, kOptReadTimeout, &timeout);
    bool noPassword = false;
    bool noSocket = false;
    const QByteArray host = target.host.toUtf8();
    const QByteArray user = target.user.toUtf8();
    const QByteArray password = orNull(target.password, &noPassword);
    const QByteArray database = target.database.toUtf8();
    // MYSQL_UNIX_PORT is read at every call, not once per process as the library itself does.
    const QByteArray socket = orNull(target.socket.isEmpty() ? qEnvironmentVariable("MYSQL_UNIX_PORT") : target.socket,
                                     &noSocket);
    Result result;
    if (api->connect(handle, host.constData(), user.constData(), noPassword ? nullptr : password.constData(),
                     database.constData(), target.port, noSocket ? nullptr : socket.constData(), 0)) {
        result.outcome = Outcome::Connected;
    } else {
        result.outcome = Outcome::Failed;
        result.error = QString::fromUtf8(api->error(handle));
    }
    api->close(handle);
    return result;
}

}  // namespace databaseConnection
