// Ctrl+C for the headless run. POSIX delivers it as SIGINT (interruptSignal_posix.cpp), a Windows
// console through its control handler (interruptSignal_win.cpp); either way the handler runs later
// on the event loop's thread, where logging and quitting the loop are safe.
#pragma once

#include <functional>

class QCoreApplication;

namespace interruptSignal {

// Calls onInterrupt on app's thread each time the user interrupts the process. Call once, after
// the application object exists.
void install(QCoreApplication &app, std::function<void()> onInterrupt);

}  // namespace interruptSignal
