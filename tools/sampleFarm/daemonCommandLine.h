// What the command lines of both sample daemons share: where to listen, the pid file and the log
// file, and the start-up steps around them.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

namespace samplefarm {

struct DaemonCommandLine {
    DaemonCommandLine(const QString &defaultListenAddress, quint16 defaultPort);

    // After QCommandLineParser::process: sends all output to --logfile; false (said on standard
    // error) when it cannot be opened.
    bool redirectOutput(const QCommandLineParser &parser) const;
    // --port as a port number; false (said on standard error) when it is not one.
    bool readPort(const QCommandLineParser &parser, quint16 *port) const;
    // The farm key from --key-file; false (said on standard error) when it cannot be read: a daemon
    // without the key would have to trust anyone who reaches its port.
    bool readFarmKey(const QCommandLineParser &parser, QByteArray *key) const;
    // --max-connections as a positive number; false (said on standard error) otherwise.
    bool readMaxConnections(const QCommandLineParser &parser, int *count) const;
    // Once the daemon listens: writes --pidfile, quits on SIGTERM and SIGINT, announces the listening
    // line and runs the event loop. The exit status of the daemon.
    int run(const QCommandLineParser &parser, const QString &listeningLine) const;

    const QCommandLineOption listen;
    const QCommandLineOption port;
    const QCommandLineOption pidFile;
    const QCommandLineOption logFile;
    const QCommandLineOption keyFile;
    const QCommandLineOption maxConnections;
};

}  // namespace samplefarm
