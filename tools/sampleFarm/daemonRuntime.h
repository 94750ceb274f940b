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
// Prints a diagnostic line to standard error. Texts in it may come from peers (job names, command
// lines, host names), so control characters are escaped: one call is always one log line.
void logLine(const QString &line);
// The text with backslashes, control characters and Unicode line breaks written as escapes.
QString escapedForLog(const QString &text);

}  // namespace samplefarm
