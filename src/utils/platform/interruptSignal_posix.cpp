#include "utils/platform/interruptSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace interruptSignal {

namespace {

// The signal arrives on a pipe, so that the handler's real work runs on the event loop: only
// write() is safe inside a signal handler.
int sigintPipe[2] = {-1, -1};

extern "C" void onSigint(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(sigintPipe[1], &byte, 1);
}

}  // namespace

void install(QCoreApplication &app, std::function<void()> onInterrupt)
{
    if (::pipe(sigintPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(sigintPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [onInterrupt] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(sigintPipe[0], &byte, 1);
        onInterrupt();
    });
    struct sigaction action {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace interruptSignal
