/*
 * Keeps one mutex-guarded State shared by every call: the style, an optional sink, the capture
 * lists and the terminal hold. write formats a record in the current style, hands it to any live
 * Capture whatever its level, drops it below the style's lowest level, then passes it to the sink,
 * or else holds it or writes it to standard error. Captures nest by saving the pointers they
 * replace and putting them back, and ending a hold flushes the held lines in order.
 */
#include "utils/base/log.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <cstdio>

namespace vlog {

namespace {

struct State {
    QMutex mutex;
    Style style = Style::Default;
    Sink sink;
    // While a Capture lives, every record is captured whatever the level.
    QStringList *capturedLines = nullptr;
    QStringList *capturedMessages = nullptr;
    // While a full-screen display owns the terminal, lines for standard error wait here.
    bool holding = false;
    QByteArray held;
};

// A function-local static, so the state is built on first use even when a log line is written
// during other static initialisation.
State &state()
{
    static State s;
    return s;
}

// Default falls to Info; Quiet hides Debug and Info and shows Warning (30) and above.
Level lowestLevel(Style style)
{
    switch (style) {
    case Style::Debug: return Level::Debug;
    case Style::Quiet: return Level::Warning;
    case Style::Default: break;
    }
    return Level::Info;
}

// Static initialisation runs on the main thread, before any application object exists.
const Qt::HANDLE mainThreadId = QThread::currentThreadId();

// A thread without an object name is named by its QThread pointer in hex, which stays the same for
// that thread's life.
QString threadName()
{
    if (QThread::currentThreadId() == mainThreadId)
        return QStringLiteral("MainThread");
    QThread *thread = QThread::currentThread();
    if (thread && !thread->objectName().isEmpty())
        return thread->objectName();
    return QStringLiteral("Thread-%1").arg(reinterpret_cast<quintptr>(thread), 0, 16);
}

}  // namespace

QString levelName(Level level)
{
    switch (level) {
    case Level::Debug: return QStringLiteral("DEBUG");
    case Level::Info: return QStringLiteral("INFO");
    case Level::Warning: return QStringLiteral("WARNING");
    case Level::Error: return QStringLiteral("ERROR");
    case Level::Critical: return QStringLiteral("CRITICAL");
    }
    return QStringLiteral("NOTSET");
}

QString runningMessage(const QString &owner, const QString &operation)
{
    return QStringLiteral("%1 running %2.").arg(owner, operation);
}

QString runningMessage(const QString &owner, const QString &operation, const QString &detail)
{
    return QStringLiteral("%1 running %2 (%3).").arg(owner, operation, detail);
}

void configure(Style style)
{
    QMutexLocker lock(&state().mutex);
    state().style = style;
}

Style style()
{
    QMutexLocker lock(&state().mutex);
    return state().style;
}

// Levels compare by their values, 10 to 50, so under Default a Debug record (10) is below Info
// (20) and disabled.
bool isEnabled(Level level)
{
    return level >= lowestLevel(style());
}

QString formatLine(Style style, Level level, const char *file, const char *function,
                   const QString &message)
{
    switch (style) {
    case Style::Debug:
        return QStringLiteral("%1 (%2:%3): %4 (%5)")
            .arg(levelName(level), QFileInfo(QString::fromUtf8(file)).completeBaseName(),
                 QString::fromUtf8(function), message, threadName());
    case Style::Quiet:
        return QStringLiteral("%1 %2: %3")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")),
                 levelName(level), message);
    case Style::Default: break;
    }
    return QStringLiteral("%1: %2").arg(levelName(level), message);
}

void write(Level level, const char *file, const char *function, const QString &message)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    const QString line = formatLine(s.style, level, file, function, message);
    // Capture sees each record before the level filter, so a test can check debug lines while the
    // quiet style is in force.
    if (s.capturedLines) {
        s.capturedLines->append(line);
        s.capturedMessages->append(message);
    }
    if (level < lowestLevel(s.style))
        return;
    // A sink takes precedence over the hold, so lines given to a sink are never held back.
    if (s.sink) {
        s.sink(level, line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (s.holding) {
        s.held += bytes;
        return;
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void holdTerminalLines(bool hold)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.holding = hold;
    // Starting a hold, or ending one with nothing held, writes nothing; the flush runs under the
    // lock, so no new line can slip in ahead of the held ones.
    if (hold || s.held.isEmpty())
        return;
    std::fwrite(s.held.constData(), 1, size_t(s.held.size()), stderr);
    std::fflush(stderr);
    s.held.clear();
}

void setSink(Sink sink)
{
    QMutexLocker lock(&state().mutex);
    state().sink = std::move(sink);
}

struct Capture::Private {
    QStringList lines;
    QStringList messages;
    QStringList *previousLines = nullptr;
    QStringList *previousMessages = nullptr;
};

// Saving the earlier capture's lists and putting this one's in their place lets captures nest: the
// inner one takes the lines while it lives, and the outer resumes after.
Capture::Capture() : d(new Private)
{
    QMutexLocker lock(&state().mutex);
    d->previousLines = state().capturedLines;
    d->previousMessages = state().capturedMessages;
    state().capturedLines = &d->lines;
    state().capturedMessages = &d->messages;
}

Capture::~Capture()
{
    {
        QMutexLocker lock(&state().mutex);
        state().capturedLines = d->previousLines;
        state().capturedMessages = d->previousMessages;
    }
    delete d;
}

QStringList Capture::lines() const
{
    // Read under the lock because write may be appending from another thread.
    QMutexLocker lock(&state().mutex);
    return d->lines;
}

QStringList Capture::messages() const
{
    QMutexLocker lock(&state().mutex);
    return d->messages;
}

bool Capture::contains(const QString &message) const
{
    return messages().contains(message);
}

}  // namespace vlog
