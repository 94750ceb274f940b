// vexa-sample-supervisor: the sample farm's supervisor daemon (a test peer and the demo's farm).
#include <QCommandLineParser>
#include <QCoreApplication>

#include "daemonCommandLine.h"
#include "daemonRuntime.h"
#include "sampleSupervisor.h"
#include "vx/core/farmProtocol.h"

using namespace samplefarm;

// Exit codes: 0 or whatever common.run returns once running; 1 when the output redirect, the farm
// key or listening fails; 2 for a bad port, connection limit or pipeline variable.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexa-sample-supervisor"));
    QCoreApplication::setApplicationVersion(vxfarm::productVersion());

    SupervisorOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sample Vexa supervisor: answers pings, keeps the worker list "
                                                    "and runs \"cmdline\" jobs on the workers."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The shared options are built from the SupervisorOptions defaults, so those defaults appear
    // as the listen and port values when no flag is given.
    const DaemonCommandLine common(options.listenAddress, options.port);
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Address to report in ping replies."),
                                     QStringLiteral("address"));
    const QCommandLineOption domain(QStringLiteral("domain"), QStringLiteral("The farm domain, vx_domain (default vexa)."),
                                    QStringLiteral("domain"), options.domain);
    const QCommandLineOption hostTimeout(QStringLiteral("host-timeout"),
                                         QStringLiteral("Milliseconds of silence after which a worker is down (default 10000)."),
                                         QStringLiteral("ms"), QString::number(options.hostTimeoutMs));
    const QCommandLineOption jobTableSize(QStringLiteral("job-table-size"),
                                          QStringLiteral("Jobs kept at most; finished ones age out first (default %1).")
                                              .arg(options.jobTableSize),
                                          QStringLiteral("count"), QString::number(options.jobTableSize));
    const QCommandLineOption admin(QStringLiteral("admin"),
                                   QStringLiteral("A farm administrator, with every permission (repeatable; default root)."),
                                   QStringLiteral("user"));
    const QCommandLineOption pipelineVariable(QStringLiteral("pipeline-variable"),
                                              QStringLiteral("A pipeline variable, key=value (repeatable)."),
                                              QStringLiteral("key=value"));
    parser.addOptions({common.listen, common.port, address, domain, hostTimeout, jobTableSize, common.keyFile,
                       common.maxConnections, common.pidFile, common.logFile, admin, pipelineVariable});
    parser.process(app);
    // Output is redirected before any other step, so later errors already go to the chosen log.
    if (!common.redirectOutput(parser))
        return 1;
    if (!common.readPort(parser, &options.port) || !common.readMaxConnections(parser, &options.maxConnections))
        return 2;
    if (!common.readFarmKey(parser, &options.farmKey))
        return 1;
    options.listenAddress = parser.value(common.listen);
    options.reportedAddress = parser.value(address);
    options.domain = parser.value(domain);
    // Values are clamped rather than rejected. For example, --host-timeout abc parses as 0 and
    // becomes 100, and --job-table-size 0 becomes 1.
    options.hostTimeoutMs = qMax(100, parser.value(hostTimeout).toInt());
    options.jobTableSize = qMax(1, parser.value(jobTableSize).toInt());
    // The administrators are replaced only when --admin is given at least once. Otherwise the
    // SupervisorOptions default list stands.
    if (parser.isSet(admin))
        options.administrators = parser.values(admin);
    for (const QString &variable : parser.values(pipelineVariable)) {
        // The variable is split at the first '='. For example, "k=a=b" gives key k and value
        // "a=b". "=x" (equals 0) and "k" (no '=') are refused. Neither part is trimmed.
        const int equals = variable.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            logLine(QStringLiteral("--pipeline-variable needs key=value, not '%1'").arg(variable));
            return 2;
        }
        options.pipelineVariables.append({variable.left(equals), variable.mid(equals + 1)});
    }

    SampleSupervisor supervisor(options);
    QString error;
    // The server must be listening before common.run takes over the event loop. A failure ends the
    // process with code 1.
    if (!supervisor.start(&error)) {
        logLine(QStringLiteral("cannot listen on %1:%2: %3").arg(options.listenAddress).arg(options.port).arg(error));
        return 1;
    }
    // The startup message shows supervisor.port(), the port the server reports, rather than the
    // option value.
    return common.run(parser,
                      QStringLiteral("vexa-sample-supervisor listening on %1:%2").arg(options.listenAddress).arg(supervisor.port()));
}
