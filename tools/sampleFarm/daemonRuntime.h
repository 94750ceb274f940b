// What both sample daemons need around their work: a pid file for init scripts, removed again at
// exit, and a clean quit of the event loop on SIGTERM and SIGINT.
#pragma once

#include <QString>

namespace samplefarm {

class DaemonRuntime {
public:
    DaemonRuntime() = default;
    ~DaemonRuntime();
    DaemonRuntime(const DaemonRuntime &) = delete;
    DaemonRuntime &operator=(const DaemonRuntime &) = delete;

    // Writes the process id; an empty path writes nothing.
    bool writePidFile(const QString &path, QString *error);
    // Sends standard output and standard error to the end of this file (daemons started by init
    // scripts have no terminal); an empty path changes nothing.
    static bool redirectOutput(const QString &path, QString *error);
    // Quits the application's event loop when SIGTERM or SIGINT arrives.
    static void quitOnTerminationSignals();

private:
    QString m_pidFile;
};

// Prints a line to standard output at once (tests and init scripts read the listening line).
void announce(const QString &line);
// Prints a diagnostic line to standard error.
void logLine(const QString &line);

}  // namespace samplefarm
