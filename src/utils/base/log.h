// The installer's own log. It writes to standard error (which --stderr may point at a file) and never
// goes through Qt's message handler, because the graphical run discards every Qt message.
//
//   VLOG_INFO(QStringLiteral("Upgrade using '%1'").arg(path));
//
// Levels and layouts follow the three styles of the command line: debug, quiet and default.
#pragma once

#include <QString>
#include <functional>

namespace vlog {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };
enum class Style { Default, Debug, Quiet };

// Sets the lowest level shown and the line layout; the default style is in force until called.
void configure(Style style);
Style style();
bool isEnabled(Level level);

// Formats one record in the current layout and hands it to the sink (standard error by default).
void write(Level level, const char *file, const char *function, const QString &message);

// Formats a record without writing it; exposed for tests of the layouts.
QString formatLine(Style style, Level level, const char *file, const char *function,
                   const QString &message);

QString levelName(Level level);

// The line that many operations write at debug on entry, naming their class (or module) and
// themselves: "Service running isRunning.", or with a detail "Program running install (a.deb).".
QString runningMessage(const QString &owner, const QString &operation);
QString runningMessage(const QString &owner, const QString &operation, const QString &detail);
// While held, lines bound for standard error are kept back and written, in order, when the hold
// ends: a curses screen owns the terminal, and a line written over it would wreck its rows.
void holdTerminalLines(bool hold);

// Replaces the destination of finished lines (without line end); an empty function restores
// standard error. Tests use this to read what was logged.
using Sink = std::function<void(Level, const QString &line)>;
void setSink(Sink sink);

// Captures every line logged while it lives, whatever the configured level; restores on destruction.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    QStringList lines() const;           // the formatted lines, in order
    QStringList messages() const;        // the bare messages, in order
    bool contains(const QString &message) const;  // some message equals it exactly

private:
    struct Private;
    Private *d;
};

}  // namespace vlog

#define VLOG_DEBUG(msg) ::vlog::write(::vlog::Level::Debug, __FILE__, __func__, (msg))
#define VLOG_INFO(msg) ::vlog::write(::vlog::Level::Info, __FILE__, __func__, (msg))
#define VLOG_WARNING(msg) ::vlog::write(::vlog::Level::Warning, __FILE__, __func__, (msg))
#define VLOG_ERROR(msg) ::vlog::write(::vlog::Level::Error, __FILE__, __func__, (msg))
#define VLOG_CRITICAL(msg) ::vlog::write(::vlog::Level::Critical, __FILE__, __func__, (msg))

// VLOG_RUNNING(owner, operation[, detail]): the entry line of an operation at debug. A macro, so
// that the debug layout names the caller's module and function as every other line does.
#define VLOG_RUNNING(...) VLOG_DEBUG(::vlog::runningMessage(__VA_ARGS__))
