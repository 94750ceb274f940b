#include "utils/services/databaseConnection.h"

#include "utils/services/mariadbClient.h"

#include <QMutex>

namespace databaseConnection {

namespace {

// Connections one at a time: the library initialises itself on the first mysql_init, which is not
// safe from two threads at once.
QMutex mutex;

QByteArray orNull(const QString &text, bool *isNull)
{
    *isNull = text.isEmpty();
    return text.toUtf8();
}

}  // namespace

bool clientLibraryAvailable()
{
    return mariadbClient::api() != nullptr;
}

void setClientLibraryNamesForTesting(const QStringList &newNames)
{
    mariadbClient::setLibraryNamesForTesting(newNames);
}

Result tryConnect(const Target &target)
{
    QMutexLocker lock(&mutex);
    const std::shared_ptr<const mariadbClient::Api> api = mariadbClient::api();
    if (!api)
        return {Outcome::NoClientLibrary, QStringLiteral("no MySQL/MariaDB client library")};
    MYSQL *handle = api->init(nullptr);
    if (!handle)
        return {Outcome::Failed, QStringLiteral("out of memory")};
    const unsigned int timeout = target.timeoutSeconds;
    api->options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    api->options(handle, MYSQL_OPT_READ_TIMEOUT, &timeout);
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
