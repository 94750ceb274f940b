// One session with a MySQL/MariaDB server through the client library (MariaDB Connector/C, loaded
// when first needed by utils/services/mariadbClient, as for the connection test). Values reach
// the server only as bound parameters of prepared statements, so a user name or a path never
// becomes part of a statement's text.
#pragma once

#include "utils/services/databaseConnection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class MysqlSession {
public:
    using Row = QList<std::optional<QString>>;  // nothing for SQL NULL

    struct Result {
        bool ok = false;
        QString error;           // the server's or library's message when not ok
        QList<Row> rows;         // every column read as text
        quint64 affectedRows = 0;
    };

    MysqlSession();
    ~MysqlSession();
    MysqlSession(const MysqlSession &) = delete;
    MysqlSession &operator=(const MysqlSession &) = delete;

    // An empty target database means no default database. The error is the library's message
    // (it names the user, never the password).
    bool open(const databaseConnection::Target &target, QString *error);
    bool isOpen() const;
    void close();

    // Prepares the statement, binds each parameter (text or integer) to its '?' and runs it.
    Result run(const QString &statement, const QVariantList &parameters = {});

    // A name as an SQL identifier in backquotes (backquotes doubled), for the statements that
    // take a name where no parameter may stand (DROP DATABASE).
    static QString quoteIdentifier(const QString &name);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
