/*
 * Starts throwaway MariaDB and PostgreSQL servers for tests and runs SQL on them through each
 * server's command-line client. Each server is confined to its own temporary folder and is reached
 * only through a Unix socket. Every external program goes through runToEnd, which counts only a
 * clean zero exit as success. start() returns an empty string on success or a readable reason, and
 * stop(), which the destructors also run, may be called more than once. sharedMariadb and
 * sharedPostgres create each server once per test program and remember a failed start's reason,
 * and a registered GoogleTest environment destroys both after the last test.
 */
#include "tests/support/databaseServers.h"

#include "tests/support/tempRoot.h"
#include "utils/services/databaseConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <algorithm>
#include <pwd.h>
#include <unistd.h>

namespace {

QString findProgram(const QString &name)
{
    // Searches only these four folders, not PATH; an empty result means the program is not there,
    // which start() reports as not installed.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin")});
}

// The newest server of the distribution's packages (/usr/lib/postgresql/<major>/bin).
QString postgresBin()
{
    QStringList majors = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Sorts the version folder names as numbers, so for folders 9, 13 and 15 the last one is 15; a
    // text sort would put 9 last.
    std::sort(majors.begin(), majors.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    // With no version folder a fixed path is returned, and the later check for initdb then reports
    // the server as not installed.
    return majors.isEmpty() ? QStringLiteral("/usr/lib/postgresql/15/bin/")
                            : QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(majors.last());
}

// Computed once, when the program starts; every PostgreSQL program path is this folder plus the
// program name, which is why it ends in a slash.
const QString kPostgresBin = postgresBin();

// Runs the program to completion with stdout and stderr merged into output, waiting at most two
// minutes. Output is read even on failure, so callers can show the program's own messages.
bool runToEnd(QProcess &process, const QString &program, const QStringList &args, QString *output)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool finished = process.waitForFinished(120000);
    *output = QString::fromUtf8(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

QString fromHex(const QString &hex)
{
    // QByteArray::fromHex skips characters that are not hex digits; the decoded bytes are read as
    // UTF-8.
    return QString::fromUtf8(QByteArray::fromHex(hex.toLatin1()));
}

// --- MariaDB

MariadbServer::~MariadbServer()
{
    // Stopping here ends the server process before the members are destroyed, including the
    // temporary folder that holds its data and socket.
    stop();
}

QString MariadbServer::socket() const
{
    return dir_.filePath(QStringLiteral("db.sock"));
}

QString MariadbServer::start()
{
    const QString installDb = findProgram(QStringLiteral("mariadb-install-db"));
    const QString server = findProgram(QStringLiteral("mariadbd"));
    // Both the data-folder initialiser and the server must be found; otherwise nothing has been
    // started and the message says how to install them.
    if (installDb.isEmpty() || server.isEmpty())
        return QStringLiteral("mariadb-server is not installed (scripts/install-deps.sh installs it)");
    const QString data = dir_.filePath(QStringLiteral("data"));
    const QString tmp = dir_.filePath(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    // --no-defaults keeps option files on the machine from changing these servers' settings.
    QStringList common{QStringLiteral("--no-defaults")};
    // The server refuses to run as root unless that account is named explicitly, so runs as root
    // pass --user=root to both programs.
    if (::geteuid() == 0)
        common << QStringLiteral("--user=root");
    const QStringList options{QStringLiteral("--tmpdir=") + tmp};
    QProcess install;
    QString output;
    if (!runToEnd(install, installDb,
                  QStringList(common) << QStringLiteral("--datadir=") + data
                                      << QStringLiteral("--auth-root-authentication-method=normal")
                                      << QStringLiteral("--skip-test-db") << options,
                  &output))
        return QStringLiteral("mariadb-install-db failed: ") + output;
    server_.setProcessChannelMode(QProcess::MergedChannels);
    // With networking off, clients can reach the server only through the socket in the private
    // folder.
    server_.start(server, QStringList(common) << QStringLiteral("--datadir=") + data
                              << QStringLiteral("--socket=") + socket() << QStringLiteral("--skip-networking")
                              << QStringLiteral("--pid-file=") + dir_.filePath(QStringLiteral("db.pid"))
                              << QStringLiteral("--log-error=") + dir_.filePath(QStringLiteral("db.err"))
                              << QStringLiteral("--innodb-buffer-pool-size=8M") << options);
    if (!server_.waitForStarted(10000))
        return QStringLiteral("mariadbd did not start");
    // Polls up to 600 times with a 100 ms pause, about a minute plus connection time, and gives up
    // early once the server process has exited.
    for (int i = 0; i < 600; ++i) {
        databaseConnection::Target target;
        target.socket = socket();
        if (databaseConnection::tryConnect(target).outcome == databaseConnection::Outcome::Connected)
            return QString();
        if (server_.state() == QProcess::NotRunning)
            break;
        QThread::msleep(100);
    }
    // Reached on timeout or early exit; the server's error log holds its own reason.
    return QStringLiteral("mariadbd did not answer: ") + QString::fromUtf8(testsupport::readFile(dir_.filePath("db.err")));
}

bool MariadbServer::sql(const QString &statement, QStringList *rows)
{
    QProcess client;
    QString output;
    // -N drops column headers and -B prints one tab-separated row per line, so rows hold only the
    // result lines.
    const bool ok = runToEnd(client, findProgram(QStringLiteral("mariadb")),
                             {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socket(),
                              QStringLiteral("-uroot"), QStringLiteral("-N"), QStringLiteral("-B"),
                              QStringLiteral("-e"), statement},
                             &output);
    // rows are filled even when the client fails; because the channels are merged, they then hold
    // its error text.
    if (rows)
        *rows = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return ok;
}

void MariadbServer::stop()
{
    // A server that never started or has already exited needs nothing, which makes a second stop
    // harmless.
    if (server_.state() == QProcess::NotRunning)
        return;
    // Asks for a clean shutdown first and kills the process only if it takes longer than a minute.
    server_.terminate();
    if (!server_.waitForFinished(60000)) {
        server_.kill();
        server_.waitForFinished(10000);
    }
}

// --- PostgreSQL

PostgresServer::~PostgresServer()
{
    stop();
}

QString PostgresServer::clientProgram()
{
    return kPostgresBin + QStringLiteral("psql");
}

QStringList PostgresServer::asServerAccount(const QString &program, const QStringList &args) const
{
    // The returned list starts with the program to run; callers remove it with takeFirst and pass
    // the rest as arguments. As root the command becomes runuser -u postgres -- program args.
    if (::geteuid() != 0)
        return QStringList{program} + args;
    return QStringList{findProgram(QStringLiteral("runuser")), QStringLiteral("-u"), QStringLiteral("postgres"),
                       QStringLiteral("--"), program} + args;
}

QString PostgresServer::start()
{
    if (!QFileInfo::exists(kPostgresBin + QStringLiteral("initdb")))
        return QStringLiteral("postgresql is not installed (scripts/install-deps.sh installs it)");
    // As root, initdb runs as the postgres account, which must be able to write into the temporary
    // folder, so the folder is handed to that account first.
    if (::geteuid() == 0) {
        const struct passwd *account = ::getpwnam("postgres");
        if (!account)
            return QStringLiteral("the postgres account is missing");
        if (::chown(QFile::encodeName(dir_.path()).constData(), account->pw_uid, account->pw_gid) != 0)
            return QStringLiteral("cannot hand the folder to postgres");
    }
    const QString data = dir_.filePath(QStringLiteral("data"));
    QString output;
    // Creates the cluster with a named first superuser, trusted local logins and UTF-8 encoding;
    // --no-sync skips flushing to disk.
    QStringList init = asServerAccount(kPostgresBin + QStringLiteral("initdb"),
                                       {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("zmt"),
                                        QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                        QStringLiteral("--no-sync")});
    QProcess initdb;
    if (!runToEnd(initdb, init.takeFirst(), init, &output))
        return QStringLiteral("initdb failed: ") + output;
    // No TCP at all: the port only names the socket in the private folder.
    QStringList ctl = asServerAccount(
        kPostgresBin + QStringLiteral("pg_ctl"),
        {QStringLiteral("-D"), data, QStringLiteral("-w"), QStringLiteral("-l"), dir_.filePath(QStringLiteral("server.log")),
         QStringLiteral("-o"),
         QStringLiteral("-k %1 -p %2 -c listen_addresses= -c fsync=off").arg(dir_.path(), port()),
         QStringLiteral("start")});
    // -w makes pg_ctl wait until the server accepts connections, so a zero exit means it is ready;
    // -k puts the socket in the private folder.
    QProcess pgctl;
    if (!runToEnd(pgctl, ctl.takeFirst(), ctl, &output))
        return QStringLiteral("pg_ctl start failed: ") + output +
               QString::fromUtf8(testsupport::readFile(dir_.filePath(QStringLiteral("server.log"))));
    // Set only after a successful start, so stop() runs pg_ctl only for a cluster that came up.
    started_ = true;
    return QString();
}

bool PostgresServer::sql(const QString &user, const QString &database, const QString &statement, QStringList *rows)
{
    QProcess client;
    QString output;
    // -h with a folder path makes psql use the socket in that folder, -X skips the user's startup
    // file, -At prints bare unaligned rows, and ON_ERROR_STOP=1 turns an SQL error into a false
    // result.
    const bool ok = runToEnd(client, clientProgram(),
                             {QStringLiteral("-X"), QStringLiteral("-At"), QStringLiteral("-h"), socketDir(),
                              QStringLiteral("-p"), port(), QStringLiteral("-U"), user, QStringLiteral("-d"), database,
                              QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), statement},
                             &output);
    if (rows)
        *rows = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return ok;
}

void PostgresServer::stop()
{
    if (!started_)
        return;
    // Cleared first, so repeated calls, the destructor's among them, stop the cluster only once.
    started_ = false;
    // Immediate mode ends the server without a clean shutdown; the data folder is removed with the
    // object anyway, and the result is ignored.
    QStringList ctl = asServerAccount(kPostgresBin + QStringLiteral("pg_ctl"),
                                      {QStringLiteral("-D"), dir_.filePath(QStringLiteral("data")), QStringLiteral("-w"),
                                       QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")});
    QProcess pgctl;
    QString output;
    runToEnd(pgctl, ctl.takeFirst(), ctl, &output);
}

// --- Shared for the whole test program

namespace {

// Holds both shared servers and the start result of each; a null pointer means that server has not
// been asked for yet.
struct Shared {
    std::unique_ptr<MariadbServer> mariadb;
    QString mariadbError;
    std::unique_ptr<PostgresServer> postgres;
    QString postgresError;
};

Shared &shared()
{
    // Created on first use, so it exists whenever a test first asks for a server, whatever the
    // order of static initialisation.
    static Shared servers;
    return servers;
}

// Stops the servers while the Qt application object still exists, after the last test.
class StopSharedServers : public ::testing::Environment {
public:
    void TearDown() override
    {
        // Resetting runs each server's destructor, which stops it and removes its folder.
        shared().mariadb.reset();
        shared().postgres.reset();
    }
};

::testing::Environment *const stopSharedServers = ::testing::AddGlobalTestEnvironment(new StopSharedServers);

}  // namespace

MariadbServer *sharedMariadb(QString *error)
{
    Shared &s = shared();
    // Only the first call starts the server; later calls get the same object and result, so a
    // failed start is not retried. The pointer is returned even on failure, so callers check error
    // first.
    if (!s.mariadb) {
        s.mariadb = std::make_unique<MariadbServer>();
        s.mariadbError = s.mariadb->start();
    }
    *error = s.mariadbError;
    return s.mariadb.get();
}

PostgresServer *sharedPostgres(QString *error)
{
    Shared &s = shared();
    // Same one-time start and remembered error as sharedMariadb.
    if (!s.postgres) {
        s.postgres = std::make_unique<PostgresServer>();
        s.postgresError = s.postgres->start();
    }
    *error = s.postgresError;
    return s.postgres.get();
}
