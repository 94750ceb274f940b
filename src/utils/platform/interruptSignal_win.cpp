#include "utils/platform/interruptSignal.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <csignal>
#include <windows.h>

namespace interruptSignal {

namespace {

// The console calls its control handler on a thread of its own; the handler only posts the work to
// the application's thread.
std::atomic<QCoreApplication *> application{nullptr};
std::function<void(int)> handler;

BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;  // closing the console or logging off keeps the system's default
    if (QCoreApplication *app = application.load())
        QMetaObject::invokeMethod(app, [] { handler(SIGINT); }, Qt::QueuedConnection);
    return TRUE;
}

}  // namespace

void install(QCoreApplication &app, std::function<void(int signal)> onInterrupt)
{
    handler = std::move(onInterrupt);
    application.store(&app);
    QObject::connect(&app, &QObject::destroyed, [] {
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
        application.store(nullptr);
    });
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

}  // namespace interruptSignal
