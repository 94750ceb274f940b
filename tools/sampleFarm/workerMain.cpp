// vexa-sample-worker: the sample farm's worker daemon (a test peer and the demo's farm).
#include <QCommandLineParser>
#include <QCoreApplication>

#include "daemonCommandLine.h"
#include "daemonRuntime.h"
#include "sampleWorker.h"

using namespace samplefarm;

// Exit codes follow the supervisor daemon's: 1 for output, key or listen failures, 2 for bad
// numbers or a malformed --config setting.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexa-sample-worker"));
    QCoreApplication::setApplicationVersion(vxfarm::productVersion());

    // Settings left empty here, such as the name and the reported address, are filled in later by
    // SampleWorker itself: the name in its constructor and the address in start.
    WorkerOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sample Vexa worker: registers with the supervisor and runs "
                                                    "the command lines of the jobs it is given."));
    parser.addHelpOption();
    parser.addVersionOption();
    const DaemonCommandLine common(options.listenAddress, options.port);
    const QCommandLineOption supervisor(QStringLiteral("supervisor"),
                                        QStringLiteral("The supervisor, host or host:port (default 127.0.0.1:45280)."),
                                        QStringLiteral("host[:port]"), options.supervisor);
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Host name to register as (default: this machine's)."),
                                  QStringLiteral("name"));
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Address to report in pings and to the supervisor."),
                                     QStringLiteral("address"));
    const QCommandLineOption mode(QStringLiteral("worker-mode"), QStringLiteral("host.worker_mode: service or desktop (default service)."),
                                  QStringLiteral("mode"), options.workerMode);
    const QCommandLineOption property(QStringLiteral("property"), QStringLiteral("Extra host property key=value; repeatable."),
                                      QStringLiteral("key=value"));
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Worker setting key=value shown by workerconfig; repeatable."),
                                    QStringLiteral("key=value"));
    const QCommandLineOption heartbeat(QStringLiteral("heartbeat"), QStringLiteral("Milliseconds between registrations (default 2000)."),
                                       QStringLiteral("ms"), QString::number(options.heartbeatMs));
    const QCommandLineOption shell(QStringLiteral("shell"), QStringLiteral("Shell that runs job command lines (default /bin/sh)."),
                                   QStringLiteral("path"), options.shell);
    const QCommandLineOption maxJobs(QStringLiteral("max-jobs"),
                                     QStringLiteral("Jobs run at once; the others wait (default %1).").arg(options.maxJobs),
                                     QStringLiteral("count"), QString::number(options.maxJobs));
    const QCommandLineOption jobAccount(QStringLiteral("job-account"),
                                        QStringLiteral("Account for jobs whose user is root or unknown (default %1).")
                                            .arg(options.jobAccount),
                                        QStringLiteral("name"), options.jobAccount);
    parser.addOptions({common.listen, common.port, supervisor, name, address, mode, property, config, heartbeat, shell,
                       maxJobs, jobAccount, common.keyFile, common.maxConnections, common.pidFile, common.logFile});
    parser.process(app);
    if (!common.redirectOutput(parser))
        return 1;
    // Port and connection-limit errors return 2, while output and key errors return 1, so a caller
    // can tell bad arguments from a failed setup.
    if (!common.readPort(parser, &options.port) || !common.readMaxConnections(parser, &options.maxConnections))
        return 2;
    if (!common.readFarmKey(parser, &options.farmKey))
        return 1;
    options.listenAddress = parser.value(common.listen);
    options.supervisor = parser.value(supervisor);
    options.name = parser.value(name);
    options.reportedAddress = parser.value(address);
    options.workerMode = parser.value(mode);
    options.properties = parser.values(property);
    // The heartbeat is clamped to at least 100 ms and the job limit to at least 1. For example,
    // --max-jobs 0 or --max-jobs x both run one job at a time.
    options.heartbeatMs = qMax(100, parser.value(heartbeat).toInt());
    options.shell = parser.value(shell);
    options.maxJobs = qMax(1, parser.value(maxJobs).toInt());
    // The default job account is passed through unchanged when the flag is absent, because it is
    // the option's default value.
    options.jobAccount = parser.value(jobAccount);
    // These two settings are always present in workerconfig answers unless a --config setting with
    // the same key replaces them.
    options.config = QJsonObject{{QStringLiteral("proxy_execution_mode"), QStringLiteral("user")},
                                 {QStringLiteral("proxy_account"), QStringLiteral("vexaproxy")}};
    // Settings are applied in the order given. A later key overwrites an earlier one or a default,
    // and every value is stored as a string.
    for (const QString &setting : parser.values(config)) {
        const int equals = setting.indexOf(QLatin1Char('='));
        // The text before the first '=' must not be empty. "=x" and "flag" both stop startup with
        // code 2.
        if (equals <= 0) {
            logLine(QStringLiteral("invalid --config %1: expected key=value").arg(setting));
            return 2;
        }
        // Key and value are trimmed. For example, " mode = fast " is stored as mode with the value
        // "fast".
        options.config.insert(setting.left(equals).trimmed(), setting.mid(equals + 1).trimmed());
    }

    // The worker must stay alive for the whole event loop that common.run starts, so it lives on
    // main's stack.
    SampleWorker worker(options);
    QString error;
    if (!worker.start(&error)) {
        logLine(QStringLiteral("cannot listen on %1:%2: %3").arg(options.listenAddress).arg(options.port).arg(error));
        return 1;
    }
    return common.run(parser,
                      QStringLiteral("vexa-sample-worker listening on %1:%2").arg(options.listenAddress).arg(worker.port()));
}
