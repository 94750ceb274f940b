#include "utils/cleanup/mysqlSession.h"

#include <QLibrary>
#include <QMutex>
#include <mysql.h>
#include <vector>

namespace {

// The entry points used, resolved from the loaded library; nothing links against it, so the
// installer starts on a machine without it. The header gives the types only.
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

template <typename Fn>
bool resolveInto(QLibrary &library, const char *name, Fn *target)
{
    *target = reinterpret_cast<Fn>(library.resolve(name));
    return *target != nullptr;
}

std::unique_ptr<Api> loadFrom(const QString &entry)
{
    // "name:version" loads libname.so.version where versions apply.
    const int colon = entry.indexOf(QLatin1Char(':'));
    auto library = colon < 0 ? std::make_unique<QLibrary>(entry)
                             : std::make_unique<QLibrary>(entry.left(colon), entry.mid(colon + 1).toInt());
    if (!library->load())
        return nullptr;
    auto api = std::make_unique<Api>();
    QLibrary &l = *library;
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
    api->library = std::move(library);
    return api;
}

QMutex apiMutex;

const Api *api()
{
    QMutexLocker lock(&apiMutex);
    static bool tried = false;
    static std::unique_ptr<Api> loaded;
    if (!tried) {
        tried = true;
        for (const QString &name : {QStringLiteral("mariadb:3"), QStringLiteral("mariadb"), QStringLiteral("libmariadb"),
                                    QStringLiteral("mysqlclient:21"), QStringLiteral("mysqlclient")}) {
            loaded = loadFrom(name);
            if (loaded)
                break;
        }
    }
    return loaded.get();
}

QByteArray nullableUtf8(const QString &text, bool *isNull)
{
    *isNull = text.isEmpty();
    return text.toUtf8();
}

// The buffers that one bound parameter points at while the statement runs.
struct BoundValue {
    QByteArray text;
    long long number = 0;
    unsigned long length = 0;
};

}  // namespace

struct MysqlSession::Private {
    const Api *api = nullptr;
    MYSQL *handle = nullptr;
};

MysqlSession::MysqlSession() : d(std::make_unique<Private>()) {}

MysqlSession::~MysqlSession()
{
    close();
}

bool MysqlSession::open(const databaseConnection::Target &target, QString *error)
{
    close();
    d->api = api();
    if (!d->api) {
        *error = QStringLiteral("no MySQL/MariaDB client library");
        return false;
    }
    d->handle = d->api->init(nullptr);
    if (!d->handle) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    const unsigned int timeout = target.timeoutSeconds;
    d->api->options(d->handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    d->api->options(d->handle, MYSQL_OPT_READ_TIMEOUT, &timeout);
    bool noPassword = false;
    bool noDatabase = false;
    bool noSocket = false;
    const QByteArray host = target.host.toUtf8();
    const QByteArray user = target.user.toUtf8();
    const QByteArray password = nullableUtf8(target.password, &noPassword);
    const QByteArray database = nullableUtf8(target.database, &noDatabase);
    const QByteArray socket = nullableUtf8(target.socket, &noSocket);
    if (!d->api->connect(d->handle, host.constData(), user.constData(), noPassword ? nullptr : password.constData(),
                         noDatabase ? nullptr : database.constData(), target.port,
                         noSocket ? nullptr : socket.constData(), 0)) {
        *error = QString::fromUtf8(d->api->error(d->handle));
        close();
        return false;
    }
    // Names are stored as the user typed them, whatever the server's default character set.
    d->api->setCharacterSet(d->handle, "utf8mb4");
    return true;
}

bool MysqlSession::isOpen() const
{
    return d->handle != nullptr;
}

void MysqlSession::close()
{
    if (d->handle)
        d->api->close(d->handle);
    d->handle = nullptr;
}

MysqlSession::Result MysqlSession::run(const QString &statement, const QVariantList &parameters)
{
    Result result;
    if (!d->handle) {
        result.error = QStringLiteral("not connected");
        return result;
    }
    const Api &a = *d->api;
    MYSQL_STMT *stmt = a.stmtInit(d->handle);
    if (!stmt) {
        result.error = QString::fromUtf8(a.error(d->handle));
        return result;
    }
    auto fail = [&](Result &r) {
        r.ok = false;
        r.error = QString::fromUtf8(a.stmtError(stmt));
        a.stmtClose(stmt);
        return r;
    };
    const QByteArray text = statement.toUtf8();
    if (a.prepare(stmt, text.constData(), static_cast<unsigned long>(text.size())) != 0)
        return fail(result);

    std::vector<BoundValue> values(static_cast<size_t>(parameters.size()));
    std::vector<MYSQL_BIND> binds(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        MYSQL_BIND &bind = binds[i];
        bind = MYSQL_BIND{};
        const QVariant &parameter = parameters.at(static_cast<int>(i));
        if (parameter.userType() == QMetaType::Int || parameter.userType() == QMetaType::LongLong) {
            values[i].number = parameter.toLongLong();
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &values[i].number;
        } else {
            values[i].text = parameter.toString().toUtf8();
            values[i].length = static_cast<unsigned long>(values[i].text.size());
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = values[i].text.data();
            bind.buffer_length = values[i].length;
            bind.length = &values[i].length;
        }
    }
    if (!binds.empty() && a.bindParam(stmt, binds.data()))
        return fail(result);
    if (a.execute(stmt) != 0)
        return fail(result);
    result.affectedRows = a.affectedRows(stmt);

    if (MYSQL_RES *metadata = a.resultMetadata(stmt)) {
        const unsigned int columns = a.numFields(metadata);
        a.freeResult(metadata);
        constexpr unsigned long kFirstBuffer = 1024;
        std::vector<QByteArray> buffers(columns, QByteArray(kFirstBuffer, '\0'));
        std::vector<unsigned long> lengths(columns, 0);
        std::vector<my_bool> nulls(columns, 0);
        std::vector<MYSQL_BIND> out(columns);
        for (unsigned int c = 0; c < columns; ++c) {
            out[c] = MYSQL_BIND{};
            out[c].buffer_type = MYSQL_TYPE_STRING;
            out[c].buffer = buffers[c].data();
            out[c].buffer_length = kFirstBuffer;
            out[c].length = &lengths[c];
            out[c].is_null = &nulls[c];
        }
        if (columns > 0 && (a.bindResult(stmt, out.data()) || a.storeResult(stmt) != 0))
            return fail(result);
        for (;;) {
            const int fetched = a.fetch(stmt);
            if (fetched == MYSQL_NO_DATA)
                break;
            if (fetched == 1)
                return fail(result);
            Row row;
            for (unsigned int c = 0; c < columns; ++c) {
                if (nulls[c]) {
                    row.append(std::nullopt);
                    continue;
                }
                if (lengths[c] <= kFirstBuffer) {
                    row.append(QString::fromUtf8(buffers[c].constData(), static_cast<int>(lengths[c])));
                    continue;
                }
                // A longer value: read the whole column again into a buffer of its size.
                QByteArray whole(static_cast<int>(lengths[c]), '\0');
                MYSQL_BIND again{};
                unsigned long wholeLength = 0;
                again.buffer_type = MYSQL_TYPE_STRING;
                again.buffer = whole.data();
                again.buffer_length = lengths[c];
                again.length = &wholeLength;
                if (a.fetchColumn(stmt, &again, c, 0) != 0)
                    return fail(result);
                row.append(QString::fromUtf8(whole));
            }
            result.rows.append(row);
        }
    }
    result.ok = true;
    a.stmtClose(stmt);
    return result;
}

QString MysqlSession::quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}
