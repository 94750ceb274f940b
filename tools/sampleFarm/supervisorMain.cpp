// vexa-sample-supervisor: the sample farm's supervisor daemon (a test peer and the demo's farm).
#include <QCommandLineParser>
#include <QCoreApplication>

#include "daemonRuntime.h"
#include "sampleSupervisor.h"
#include "vx/core/farmProtocol.h"

using namespace samplefarm;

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
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("IP address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("address"), options.listenAddress);
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one (default 45280)."),
                                  QStringLiteral("port"), QString::number(options.port));
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Address to report in ping replies."),
                                     QStringLiteral("address"));
    const QCommandLineOption domain(QStringLiteral("domain"), QStringLiteral("The farm domain, vx_domain (default vexa)."),
                                    QStringLiteral("domain"), options.domain);
    const QCommandLineOption hostTimeout(QStringLiteral("host-timeout"),
                                         QStringLiteral("Milliseconds of silence after which a worker is down (default 10000)."),
                                         QStringLiteral("ms"), QString::number(options.hostTimeoutMs));
    const QCommandLineOption pidFile(QStringLiteral("pidfile"), QStringLiteral("Write the process id to this file."),
                                     QStringLiteral("path"));
    const QCommandLineOption logFile(QStringLiteral("logfile"), QStringLiteral("Append all output to this file."),
                                     QStringLiteral("path"));
    parser.addOptions({listen, port, address, domain, hostTimeout, pidFile, logFile});
    parser.process(app);
    QString outputError;
    if (!DaemonRuntime::redirectOutput(parser.value(logFile), &outputError)) {
        logLine(QStringLiteral("cannot open the log file %1: %2").arg(parser.value(logFile), outputError));
        return 1;
    }

    bool portOk = false;
    const uint portValue = parser.value(port).toUInt(&portOk);
    if (!portOk || portValue > 65535) {
        logLine(QStringLiteral("invalid port: %1").arg(parser.value(port)));
        return 2;
    }
    options.listenAddress = parser.value(listen);
    options.port = static_cast<quint16>(portValue);
    options.reportedAddress = parser.value(address);
    options.domain = parser.value(domain);
    options.hostTimeoutMs = qMax(100, parser.value(hostTimeout).toInt());

    SampleSupervisor supervisor(options);
    QString error;
    if (!supervisor.start(&error)) {
        logLine(QStringLiteral("cannot listen on %1:%2: %3").arg(options.listenAddress).arg(options.port).arg(error));
        return 1;
    }
    DaemonRuntime runtime;
    if (!runtime.writePidFile(parser.value(pidFile), &error)) {
        logLine(QStringLiteral("cannot write the pid file %1: %2").arg(parser.value(pidFile), error));
        return 1;
    }
    DaemonRuntime::quitOnTerminationSignals();
    announce(QStringLiteral("vexa-sample-supervisor listening on %1:%2").arg(options.listenAddress).arg(supervisor.port()));
    return app.exec();
}
