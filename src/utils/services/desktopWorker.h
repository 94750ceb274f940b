// The desktop worker: the farm's worker run with "--desktop" in a logged-in user's session instead
// of as a system service. These are the desktop-mode variants that Service dispatches to for the
// worker: a launchd agent in the user's Library/LaunchAgents on macOS, the worker tray program and
// its Startup shortcuts on Windows, a background process on Linux.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace desktopWorker {

// The agent's label on macOS and the desktop worker's name in log lines.
QString agentLabel();  // "com.zemtrow.DesktopWorker"

// The worker program: VXDIR when it names an existing path, else the default install folder,
// followed by /sbin/worker (Windows: worker.exe, also looked for under "Program Files (x86)").
QString workerProgramPath();
// Windows: the tray program beside the worker program.
QString trayProgramPath();

// macOS: the installing user's agent file and the old one (".start.plist"), which is removed
// whenever autostart is set.
QString agentFilePath();
QString oldAgentFilePath();
// The Darwin major version: the first number of the system's release text (0 when unknown).
int darwinMajorVersion();
// The agent's definition: KeepAlive and LimitLoadToSessionType from Darwin 9 on, OnDemand before.
QVariantMap agentDictionary(bool runAtLoad, int darwinMajor);

// Windows: the Startup shortcuts.
QString trayShortcutPath(bool allUsers);
QString oldShortcutPath();
// Deletes the existing paths; false when one could not be deleted.
bool deleteStartupFiles(const QStringList &paths);

// Mode 0644 and, when SUDO_USER or VEXA_INSTALLER_USER is set or a user is given, that user (else
// the installing user) as owner of the file and its folder, groups unchanged.
bool resetOwnership(const QString &path, const QString &user = QString());

// The worker's journal, log files and log folder must be writable by and belong to the installing
// user; repairs them with elevated chmod and chown.
bool verifyFilePermissions();

// Desktop running check (worker only).
bool isRunning_Windows();
bool isRunning_Unix(const QString &name);  // macOS and Linux

// Desktop start. isRunningAnyMode asks the Service afresh (Windows polls it).
bool start_Windows(const std::function<bool()> &isRunningAnyMode);
bool start_OSX();
bool start_Linux();

// Desktop stop. isRunning asks the Service afresh (macOS waits on it).
bool stop_Windows();
bool stop_OSX(const QString &name, const std::function<bool()> &isRunning);
bool stop_Linux(const QString &name);

// Desktop autostart query: "desktop-all", "desktop" or empty.
QString isAutostart_Windows();
QString isAutostart_OSX();

// Desktop autostart setting: on for a desktop state, off for every other state.
bool setAutostart_Windows(const QString &state);
bool setAutostart_OSX(const QString &state);
bool setAutostart_Linux(const QString &state);

}  // namespace desktopWorker
