/*
 * Holds the options both sample daemons accept and the helpers that turn their values into checked
 * settings. Each reader returns false after reporting a bad value through logLine, leaving the
 * daemon to stop. run performs the remaining start-up once the daemon listens and then blocks in
 * the event loop until a termination signal quits it.
 */
#include "daemonCommandLine.h"

#include <QCoreApplication>

#include "daemonRuntime.h"
#include "vx/core/farmSigning.h"

namespace samplefarm {

// Listen address and port take their defaults from the daemon; the key file defaults to the farm's
// standard key location, the connection limit to 64.
DaemonCommandLine::DaemonCommandLine(const QString &defaultListenAddress, quint16 defaultPort)
    : listen(QStringLiteral("listen"), QStringLiteral("IP address to listen on (default 127.0.0.1)."),
             QStringLiteral("address"), defaultListenAddress),
      port(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one (default %1).").arg(defaultPort),
           QStringLiteral("port"), QString::number(defaultPort)),
      pidFile(QStringLiteral("pidfile"), QStringLiteral("Write the process id to this file."), QStringLiteral("path")),
      logFile(QStringLiteral("logfile"), QStringLiteral("Append all output to this file."), QStringLiteral("path")),
      keyFile(QStringLiteral("key-file"),
              QStringLiteral("The farm key shared by supervisor, workers and submitters (default %1).")
                  .arg(vxfarm::defaultFarmKeyFile()),
              QStringLiteral("path"), vxfarm::defaultFarmKeyFile()),
      maxConnections(QStringLiteral("max-connections"), QStringLiteral("Connections served at once (default 64)."),
                     QStringLiteral("count"), QStringLiteral("64"))
{
}

bool DaemonCommandLine::redirectOutput(const QCommandLineParser &parser) const
{
    QString outputError;
    // If the log file cannot be opened, the streams are left alone, so this message still reaches
    // the original standard error.
    if (!DaemonRuntime::redirectOutput(parser.value(logFile), &outputError)) {
        logLine(QStringLiteral("cannot open the log file %1: %2").arg(parser.value(logFile), outputError));
        return false;
    }
    return true;
}

bool DaemonCommandLine::readPort(const QCommandLineParser &parser, quint16 *value) const
{
    bool portOk = false;
    // toUInt refuses signs and non-digits, so "-1" and "abc" fail; "70000" parses but exceeds
    // 65535 and fails too; "0" passes and lets the system pick a free port.
    const uint portValue = parser.value(port).toUInt(&portOk);
    if (!portOk || portValue > 65535) {
        logLine(QStringLiteral("invalid port: %1").arg(parser.value(port)));
        return false;
    }
    *value = static_cast<quint16>(portValue);
    return true;
}

bool DaemonCommandLine::readFarmKey(const QCommandLineParser &parser, QByteArray *key) const
{
    QString problem;
    *key = vxfarm::readFarmKey(parser.value(keyFile), &problem);
    // An empty key counts as failure; problem holds the reason readFarmKey gave.
    if (key->isEmpty()) {
        logLine(QStringLiteral("cannot start without the farm key: %1").arg(problem));
        return false;
    }
    return true;
}

bool DaemonCommandLine::readMaxConnections(const QCommandLineParser &parser, int *count) const
{
    bool ok = false;
    *count = parser.value(maxConnections).toInt(&ok);
    // "0" and "-3" parse but are refused as not positive; "abc" fails to parse at all.
    if (!ok || *count <= 0) {
        logLine(QStringLiteral("invalid --max-connections: %1").arg(parser.value(maxConnections)));
        return false;
    }
    return true;
}

int DaemonCommandLine::run(const QCommandLineParser &parser, const QString &listeningLine) const
{
    // The runtime lives until the event loop returns, and its destructor then removes the pid
    // file.
    DaemonRuntime runtime;
    QString error;
    if (!runtime.writePidFile(parser.value(pidFile), &error)) {
        logLine(QStringLiteral("cannot write the pid file %1: %2").arg(parser.value(pidFile), error));
        return 1;
    }
    // Signals are hooked only after the pid file exists, and the listening line comes last, so
    // whoever waits for that line finds the pid file already written.
    DaemonRuntime::quitOnTerminationSignals();
    announce(listeningLine);
    return QCoreApplication::exec();
}

}  // namespace samplefarm
