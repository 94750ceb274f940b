// Replacing the running installer by another program (the relaunch of a new installer on Linux and
// macOS). The real replacement is an exec and returns only when it failed; tests put a recorder in
// its place, since an exec would replace the test runner.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace processReplacement {

// Replaces the process by `program` (a full path) with `arguments`. Returns only on failure, with
// the reason.
QString replaceProcess(const QString &program, const QStringList &arguments);

// The exec itself (one implementation per OS family).
QString replaceProcessNative(const QString &program, const QStringList &arguments);

using Replacer = std::function<QString(const QString &program, const QStringList &arguments)>;

// Puts `replacer` in place of the exec while it lives (tests).
class ScopedReplacer {
public:
    explicit ScopedReplacer(Replacer replacer);
    ~ScopedReplacer();
    ScopedReplacer(const ScopedReplacer &) = delete;
    ScopedReplacer &operator=(const ScopedReplacer &) = delete;

private:
    Replacer previous_;
};

}  // namespace processReplacement
