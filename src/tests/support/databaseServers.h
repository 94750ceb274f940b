// Private database servers for the tests: a MariaDB and a PostgreSQL server, each with its data
// and its socket in a temporary folder of its own and no TCP port, stopped and removed when the
// object goes.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class MariadbServer {
public:
    ~MariadbServer();
    QString socket() const;
    // Empty on success, else why the server could not be started.
    QString start();
    // Runs SQL as root through the server's own client; the output rows, tab-separated.
    bool sql(const QString &statement, QStringList *rows = nullptr);
    void stop();

private:
    QTemporaryDir dir_{QStringLiteral("/tmp/vexa-db-XXXXXX")};
    QProcess server_;
};

class PostgresServer {
public:
    ~PostgresServer();
    // The folder of the socket, given to the client as its host.
    QString socketDir() const { return dir_.path(); }
    QString port() const { return QStringLiteral("50055"); }
    static QString clientProgram();
    // Empty on success. The cluster's first superuser is "zmt"; every local login is trusted.
    QString start();
    // Runs one statement with psql -At as the database user in the database; the output lines.
    bool sql(const QString &user, const QString &database, const QString &statement, QStringList *rows = nullptr);
    void stop();

private:
    // The server refuses to run as root: as root it runs as the postgres account.
    QStringList asServerAccount(const QString &program, const QStringList &args) const;
    QTemporaryDir dir_{QStringLiteral("/tmp/vexa-pg-XXXXXX")};
    bool started_ = false;
};

// Text from the hexadecimal digits a server printed for it.
QString fromHex(const QString &hex);

// The servers shared by every suite of the test program: each is started when first asked for and
// stopped when the program's tests end. The error is empty when the server runs.
MariadbServer *sharedMariadb(QString *error);
PostgresServer *sharedPostgres(QString *error);
