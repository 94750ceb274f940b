#include "daemonCommandLine.h"

#include <QCoreApplication>

#include "daemonRuntime.h"

namespace samplefarm {

DaemonCommandLine::DaemonCommandLine(const QString &defaultListenAddress, quint16 defaultPort)
    : listen(QStringLiteral("listen"), QStringLiteral("IP address to listen on (default 127.0.0.1)."),
             QStringLiteral("address"), defaultListenAddress),
      port(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one (default %1).").arg(defaultPort),
           QStringLiteral("port"), QString::number(defaultPort)),
      pidFile(QStringLiteral("pidfile"), QStringLiteral("Write the process id to this file."), QStringLiteral("path")),
      logFile(QStringLiteral("logfile"), QStringLiteral("Append all output to this file."), QStringLiteral("path"))
{
}

bool DaemonCommandLine::redirectOutput(const QCommandLineParser &parser) const
{
    QString outputError;
    if (!DaemonRuntime::redirectOutput(parser.value(logFile), &outputError)) {
        logLine(QStringLiteral("cannot open the log file %1: %2").arg(parser.value(logFile), outputError));
        return false;
    }
    return true;
}

bool DaemonCommandLine::readPort(const QCommandLineParser &parser, quint16 *value) const
{
    bool portOk = false;
    const uint portValue = parser.value(port).toUInt(&portOk);
    if (!portOk || portValue > 65535) {
        logLine(QStringLiteral("invalid port: %1").arg(parser.value(port)));
        return false;
    }
    *value = static_cast<quint16>(portValue);
    return true;
}

int DaemonCommandLine::run(const QCommandLineParser &parser, const QString &listeningLine) const
{
    DaemonRuntime runtime;
    QString error;
    if (!runtime.writePidFile(parser.value(pidFile), &error)) {
        logLine(QStringLiteral("cannot write the pid file %1: %2").arg(parser.value(pidFile), error));
        return 1;
    }
    DaemonRuntime::quitOnTerminationSignals();
    announce(listeningLine);
    return QCoreApplication::exec();
}

}  // namespace samplefarm
