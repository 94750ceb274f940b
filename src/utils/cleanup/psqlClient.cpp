/*
 * Builds psql command lines and runs them as child processes. arguments and runCommand put their
 * own options around the shared connection flags, and execute starts the program, writes standard
 * input, waits and gathers the outcome into a Result. run feeds the statement on standard input
 * with its values as psql variables; runCommand passes the statement as a -c argument and writes
 * no input.
 */
#include "utils/cleanup/psqlClient.h"

#include "utils/base/log.h"

#include <QProcess>

namespace psqlClient {

namespace {

// The host flag is left out when empty so psql uses its own default. Port, database and user are
// always passed, each value as a separate argument with no shell quoting.
QStringList connectionArguments(const Access &access, const QString &databaseUser)
{
    QStringList args;
    if (!access.host.isEmpty())
        args << QStringLiteral("-h") << access.host;
    args << QStringLiteral("-p") << access.port << QStringLiteral("-d") << access.database << QStringLiteral("-U")
         << databaseUser;
    return args;
}

Result execute(const QString &program, const QStringList &args, const QByteArray &input)
{
    VLOG_DEBUG(QStringLiteral("running command: %1").arg((QStringList{program} + args).join(QLatin1Char(' '))));
    Result result;
    QProcess process;
    // Names travel as UTF-8 whatever the locale the installer runs in.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    process.setProcessEnvironment(environment);
    process.start(program, args);
    if (!process.waitForStarted(30000)) {
        result.error = process.errorString();
        return result;
    }
    // Closing the write channel gives psql end of input, so it exits after the last statement
    // instead of waiting for more.
    process.write(input);
    process.closeWriteChannel();
    // On a timeout or a crash the process is killed and briefly awaited so no child is left
    // behind. Its output is then not read, and ran stays false.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        result.error = QStringLiteral("the client did not finish");
        return result;
    }
    result.ran = true;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // Standard error is kept even on success, so error may be non-empty while succeeded() is true.
    result.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return result;
}

}  // namespace

QStringList arguments(const Access &access, const QString &databaseUser, const QMap<QString, QString> &variables)
{
    // -X: no start-up file of the account running us may change the output read back.
    QStringList args{QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-q")};
    args << connectionArguments(access, databaseUser);
    // ON_ERROR_STOP=1 makes psql stop at the first failing statement with a non-zero exit status,
    // which is how run reports failure.
    args << QStringLiteral("-v") << QStringLiteral("ON_ERROR_STOP=1");
    // QMap iterates in key order, so the -v pairs come out sorted by name.
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        args << QStringLiteral("-v") << it.key() + QLatin1Char('=') + it.value();
    return args;
}

Result run(const Access &access, const QString &databaseUser, const QString &statement,
           const QMap<QString, QString> &variables)
{
    // The statement is sent as UTF-8, matching PGCLIENTENCODING, and ends with a newline.
    return execute(access.program, arguments(access, databaseUser, variables), statement.toUtf8() + '\n');
}

Result runCommand(const Access &access, const QString &databaseUser, const QString &statement)
{
    QStringList args{QStringLiteral("-X"), QStringLiteral("-At")};
    args << connectionArguments(access, databaseUser) << QStringLiteral("-c") << statement;
    return execute(access.program, args, QByteArray());
}

}  // namespace psqlClient
