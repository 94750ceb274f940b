/*
 * Wraps one client-library connection. open loads the library interface, connects with the
 * target's timeouts and switches to utf8mb4. run prepares, binds, executes and reads a statement
 * back as text rows, and reports not connected when no session is open. open, a failed connect and
 * the destructor all call close, which releases the handle once.
 */
#include "utils/cleanup/mysqlSession.h"

#include "utils/services/mariadbClient.h"

#include <vector>

namespace {

// An empty value is reported as null, so open passes a null pointer rather than an empty string:
// no password, no default database, or the library's default socket.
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
    // Kept while handle is set, since close calls through it.
    std::shared_ptr<const mariadbClient::Api> api;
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
    d->api = mariadbClient::api();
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
    // The same number of seconds bounds both connecting and each read.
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
        // The message is copied before close, because it is read from the handle being closed.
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
    // Resetting handle makes a second close do nothing, as when a failed open is followed by the
    // destructor.
    d->handle = nullptr;
}

MysqlSession::Result MysqlSession::run(const QString &statement, const QVariantList &parameters)
{
    Result result;
    if (!d->handle) {
        result.error = QStringLiteral("not connected");
        return result;
    }
    const mariadbClient::Api &a = *d->api;
    MYSQL_STMT *stmt = a.stmtInit(d->handle);
    if (!stmt) {
        result.error = QString::fromUtf8(a.error(d->handle));
        return result;
    }
    // Every failure after the statement exists comes here. It reads the statement's error, closes
    // the statement and returns a copy of result.
    auto fail = [&](Result &r) {
        r.ok = false;
        r.error = QString::fromUtf8(a.stmtError(stmt));
        a.stmtClose(stmt);
        return r;
    };
    const QByteArray text = statement.toUtf8();
    if (a.prepare(stmt, text.constData(), static_cast<unsigned long>(text.size())) != 0)
        return fail(result);

    // Both vectors are sized once and never grow, so the addresses stored in binds stay valid
    // through execute. Int and LongLong values go as MYSQL_TYPE_LONGLONG; anything else, such as a
    // QString name, is sent as its toString text.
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

    // Only statements that return columns have metadata; for an INSERT it is null and rows stays
    // empty. The metadata is freed at once, because only the column count is used.
    if (MYSQL_RES *metadata = a.resultMetadata(stmt)) {
        const unsigned int columns = a.numFields(metadata);
        a.freeResult(metadata);
        constexpr unsigned long kFirstBuffer = 1024;
        // Each column starts with a 1024-byte buffer. fetch still writes a value's full length
        // into lengths, so a 1500-byte value is noticed below and read again in full.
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
            // A truncated row returns neither MYSQL_NO_DATA nor 1, so the loop goes on and the
            // long columns are re-read.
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

// Backquotes inside the name are doubled, so a`b becomes `a``b` and cannot close the identifier
// early.
QString MysqlSession::quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}
