// Ctrl+C and SIGTERM for the headless run. POSIX delivers them as SIGINT and SIGTERM
// (interruptSignal_posix.cpp), a Windows console Ctrl+C and Ctrl+Break through its control handler
// (interruptSignal_win.cpp, both passed as SIGINT); either way the handler runs later on the event
// loop's thread, where logging and quitting the loop are safe.
#pragma once

#include <functional>

class QCoreApplication;

namespace interruptSignal {

// Calls onInterrupt with the signal (SIGINT or SIGTERM) on app's thread each time the process is
// interrupted or asked to end. Call once, after the application object exists.
void install(QCoreApplication &app, std::function<void(int signal)> onInterrupt);

}  // namespace interruptSignal
