/*
 * Implements the warning channel around one process-wide Channel, which holds a mutex-guarded sink
 * and a set of keys for locations already shown. warn and warnOncePerLocation build a Warning from
 * the call site; the latter first records a key and drops repeats. deliver then hands the warning
 * to the installed sink or to standard error. Capture swaps in its own collecting sink and clears
 * the shown set for its lifetime, then puts the previous sink back and clears the set again when
 * destroyed.
 */
#include "vx/warnings.h"

#include <QSet>
#include <cstdio>
#include <mutex>

namespace vx::warnings {

namespace {

struct Channel {
    std::mutex mutex;
    Sink sink;
    // message, file and line of the warnings already shown once per location
    QSet<QString> shown;
};

Channel &channel()
{
    static Channel instance;
    return instance;
}

void writeToStandardError(const Warning &warning)
{
    const QString line = QStringLiteral("%1:%2: %3: %4\n")
                             .arg(warning.file.isEmpty() ? QStringLiteral("<unknown>") : warning.file)
                             .arg(warning.line)
                             .arg(categoryName(warning.category), warning.message);
    std::fputs(line.toLocal8Bit().constData(), stderr);
}

void deliver(const Warning &warning)
{
    // The sink is copied under the lock and called after the lock is released. A sink that itself
    // warns or calls setSink therefore does not block on the non-recursive mutex.
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(channel().mutex);
        sink = channel().sink;
    }
    if (sink)
        sink(warning);
    else
        writeToStandardError(warning);
}

Warning make(Category category, const QString &message, const CallSite &site)
{
    // A null file pointer becomes an empty string, which writeToStandardError prints as
    // "<unknown>".
    return Warning{category, message, QString::fromUtf8(site.file ? site.file : ""), site.line};
}

}  // namespace

QString categoryName(Category category)
{
    switch (category) {
    case Category::Deprecation:
        return QStringLiteral("DeprecationWarning");
    case Category::Runtime:
        return QStringLiteral("RuntimeWarning");
    case Category::Syntax:
        return QStringLiteral("SyntaxWarning");
    }
    return QStringLiteral("Warning");
}

void setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(channel().mutex);
    channel().sink = std::move(sink);
}

void warn(Category category, const QString &message, const CallSite &site)
{
    deliver(make(category, message, site));
}

void warnOncePerLocation(Category category, const QString &message, const CallSite &site)
{
    const Warning warning = make(category, message, site);
    const QString key = QStringLiteral("%1\n%2\n%3").arg(warning.message, warning.file).arg(warning.line);
    {
        std::lock_guard<std::mutex> lock(channel().mutex);
        if (channel().shown.contains(key))
            return;
        channel().shown.insert(key);
    }
    deliver(warning);
}

struct Capture::Private {
    std::mutex mutex;
    QList<Warning> warnings;
    Sink previous;
};

Capture::Capture() : d(new Private)
{
    std::lock_guard<std::mutex> lock(channel().mutex);
    d->previous = channel().sink;
    // The shown set is cleared so that locations already warned before the capture warn again
    // inside it.
    channel().shown.clear();
    Private *p = d;
    // The lambda captures the Private pointer; its warnings list is guarded by Private's own
    // mutex, separate from the channel's.
    channel().sink = [p](const Warning &warning) {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->warnings << warning;
    };
}

Capture::~Capture()
{
    {
        std::lock_guard<std::mutex> lock(channel().mutex);
        // The previous sink is restored under the channel lock before d is deleted.
        channel().sink = d->previous;
        channel().shown.clear();
    }
    delete d;
}

QList<Warning> Capture::warnings() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->warnings;
}

QStringList Capture::messages() const
{
    QStringList result;
    // warnings() returns a copy taken under the lock, so messages, contains and count work on a
    // snapshot.
    for (const Warning &warning : warnings())
        result << warning.message;
    return result;
}

bool Capture::contains(const QString &message) const
{
    return messages().contains(message);
}

int Capture::count(const QString &message) const
{
    return messages().count(message);
}

void Capture::clear()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->warnings.clear();
}

}  // namespace vx::warnings
