// Starting a downloaded installer in place of the running one, by platform: on Linux the tar archive
// is unpacked (safely) and its program replaces this process; on macOS the disk image is attached
// with hdiutil and its application bundle replaces this process through /usr/bin/open; on Windows the
// zip archive is unpacked beside itself and its program is started as a process of its own (the
// caller then quits).
#pragma once

#include <QString>
#include <optional>

namespace installerRelaunch {

struct Outcome {
    std::optional<QString> error;  // what to report; nothing when all went as planned
    QString program;               // the program started (or that would have been)
    bool started = false;          // Windows: the new installer runs, so the caller quits
};

// Dispatches on the platform; any other platform reports that it cannot relaunch.
Outcome relaunch(const QString &savedPath);

Outcome relaunchLinux(const QString &savedPath);
Outcome relaunchOSX(const QString &savedPath);
Outcome relaunchWindows(const QString &savedPath);

// The program of an unpacked Linux installer: in every top-level folder the first entry (by name)
// not ending in "txt"; the last one so found. Empty when there is none.
QString linuxProgramIn(const QString &directory);

}  // namespace installerRelaunch
