// Pieces shared by Service (serviceUtils.cpp) and the desktop worker (desktopWorker.cpp): the
// process-list checks, the launchd stop routine, and the seams tests replace (sleeping, the farm
// API's local configuration, the Darwin release, file writability, users' home folders).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace serviceUtils {

// What the desktop worker's permission check reads through the farm API.
struct WorkerFileSettings {
    QMap<QString, QString> config;  // localconfig(): the settings of vx.conf
    QString defaultLogDir;          // the API's default log folder
    QString defaultWorkerLogFile;   // the API's default worker log file
};

struct Seams {
    // The farm API's local configuration; nothing when the API is not available.
    std::function<std::optional<WorkerFileSettings>()> localConfig;
    std::function<void(int milliseconds)> sleep;
    // The system's release text (uname -r); its first number is the Darwin major version on macOS.
    std::function<QString()> systemRelease;
    // Whether the installer's own account can write the path.
    std::function<bool(const QString &path)> isWritable;
    // A user's home folder, as seen on this machine (below the osPaths root in tests).
    std::function<QString(const QString &user)> userHome;
};

// The seams in force; every member is set.
Seams &seams();

// Replaces some seams for the lifetime of the object (tests); unset members keep their defaults.
class ScopedSeams {
public:
    explicit ScopedSeams(const Seams &replacements);
    ~ScopedSeams();
    ScopedSeams(const ScopedSeams &) = delete;
    ScopedSeams &operator=(const ScopedSeams &) = delete;

private:
    Seams previous_;
};

// Whether a line contains a word the way grep -w finds it: not preceded or followed by a letter,
// digit or underscore.
bool containsWord(const QString &line, const QString &word);

// Whether a line of ps -ef runs the program named by a word: the word is in the command before its
// first option (the program, or an interpreter and its script). Options and their values do not
// count, so a worker started with "--supervisor host" is not the supervisor.
bool runsProgram(const QString &psLine, const QString &word);

// The lines of the full process list (ps -ef); empty when ps fails.
QStringList processList();

// The launchd stop routine shared by services and the desktop worker's agent: "launchctl stop
// <label>;" (elevated for a service, plainly for the agent), then up to 15 checks 2 s apart while
// stillRunning answers true.
// name is the service's name for the log lines.
bool stopLaunchdJob_OSX(const QString &name, const QString &label, bool elevated,
                        const std::function<bool()> &stillRunning);

}  // namespace serviceUtils
