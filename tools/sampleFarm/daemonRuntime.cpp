/*
 * Process plumbing for the sample daemons: a pid file written atomically and removed by the
 * destructor, both output streams redirected to the end of a log, and SIGTERM and SIGINT turned
 * into an orderly event-loop quit. The signal handler only writes one byte into a socket pair; a
 * notifier on the other end reads it inside the event loop and calls quit. logLine stamps each
 * diagnostic and escapes it so one call gives exactly one line.
 */
#include "daemonRuntime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace samplefarm {

namespace {

// Ends of the socket pair: the handler writes to [1], the notifier reads [0]; both stay -1 until
// quitOnTerminationSignals creates them.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the event loop picks the byte up.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

DaemonRuntime::~DaemonRuntime()
{
    // m_pidFile is set only after a successful commit, so only a file this object wrote gets
    // removed.
    if (!m_pidFile.isEmpty())
        QFile::remove(m_pidFile);
}

bool DaemonRuntime::writePidFile(const QString &path, QString *error)
{
    if (path.isEmpty())
        return true;
    // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees a
    // half-written pid.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    m_pidFile = path;
    return true;
}

bool DaemonRuntime::redirectOutput(const QString &path, QString *error)
{
    if (path.isEmpty())
        return true;
    // O_CLOEXEC keeps this extra descriptor out of child processes; the dup2 copies below are the
    // ones that stay open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Flushing first sends anything still buffered to the old destination instead of into the log.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    return true;
}

void DaemonRuntime::quitOnTerminationSignals()
{
    // When the pair cannot be made nothing is installed, and the signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char byte = 0;
        // Reads the byte so the notifier does not fire again for it.
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void announce(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString escapedForLog(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            escaped += QLatin1String("\\t");
        else if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0) || code == 0x2028 || code == 0x2029)
            escaped += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

void logLine(const QString &line)
{
    // Local time in ISO form, a space, then the escaped text.
    const QString stamped =
        QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + escapedForLog(line);
    std::fputs(stamped.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace samplefarm
