#include "utils/platform/interruptSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace interruptSignal {

namespace {

// The signal arrives on a pipe as one byte naming it, so that the handler's real work runs on the
// event loop: only write() is safe inside a signal handler.
int sigintPipe[2] = {-1, -1};

extern "C" void onSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(sigintPipe[1], &byte, 1);
}

}  // namespace

void install(QCoreApplication &app, std::function<void(int signal)> onInterrupt)
{
    if (::pipe(sigintPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(sigintPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [onInterrupt] {
        char byte = 0;
        if (::read(sigintPipe[0], &byte, 1) == 1)
            onInterrupt(int(byte));
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace interruptSignal
