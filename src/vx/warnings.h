// The library's warning channel: deprecated use and surprising behaviour are reported here, never
// as errors, and never stop an operation. By default a warning is printed on standard error as
// "file:line: DeprecationWarning: message"; a program or a test may install its own sink.
#pragma once

#include "vx/callSite.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace vx::warnings {

enum class Category { Deprecation, Runtime, Syntax };

// "DeprecationWarning", "RuntimeWarning", "SyntaxWarning".
QString categoryName(Category category);

struct Warning {
    Category category;
    QString message;
    QString file;  // where the library was called from, when known
    int line = 0;
};

using Sink = std::function<void(const Warning &)>;
// Replaces the destination of warnings; an empty function restores standard error.
void setSink(Sink sink);

// Reports a warning every time.
void warn(Category category, const QString &message, const CallSite &site = CallSite());
// Reports a warning once for each calling location (the same text from the same file and line is
// shown only the first time).
void warnOncePerLocation(Category category, const QString &message, const CallSite &site);

// Collects every warning reported while it lives (instead of the sink) and forgets which locations
// were already warned, so each test sees its own warnings. Restores the sink on destruction.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    QList<Warning> warnings() const;
    QStringList messages() const;
    bool contains(const QString &message) const;
    int count(const QString &message) const;
    void clear();

private:
    struct Private;
    Private *d;
};

}  // namespace vx::warnings
