// The host platform as a runtime value. Every operation that differs by OS dispatches on
// platform::current() to its _Linux, _OSX or _Windows variant, so every variant compiles and is
// reachable from a test on any host.
#pragma once

#include <QString>

namespace platform {

enum class Os { Linux, MacOS, Windows, Other };

// Detected once from the build host; a test override wins while it is set.
Os current();
void setOverride(Os os);
void clearOverride();

// Python-style platform names used in log lines: "Linux", "Darwin", "Windows", "Other".
QString name(Os os);

// Whether the running program is a 64-bit program.
bool is64BitProgram();

// Sets the platform for the lifetime of the object (tests).
class ScopedOverride {
public:
    explicit ScopedOverride(Os os);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride &) = delete;
    ScopedOverride &operator=(const ScopedOverride &) = delete;

private:
    bool hadOverride_;
    Os previous_;
};

}  // namespace platform
