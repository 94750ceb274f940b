// The seam behind runSystemCommand: every command the installer runs goes through the current
// CommandRunner. The real runner starts processes; tests install a recording runner that keeps the
// exact argument lists and answers with scripted results.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

// Exit status, standard output text, standard error text. Status 0 is success.
struct CommandResult {
    int status = 0;
    QString out;
    QString err;
    bool ok() const { return status == 0; }
    bool operator==(const CommandResult &o) const
    {
        return status == o.status && out == o.out && err == o.err;
    }
};

// Either an argument list (program first) or one command text.
struct Command {
    QStringList args;
    QString text;
    bool isText = false;

    static Command fromArgs(QStringList args) { return Command{std::move(args), {}, false}; }
    static Command fromText(QString text) { return Command{{}, std::move(text), true}; }
    QString display() const;  // the text, or the arguments joined by blanks, for log lines
};

struct CommandRequest {
    Command command;
    bool nowait = false;
    bool shell = true;
    std::optional<QProcessEnvironment> env;  // a complete environment for the child
    bool alternate = false;                   // direct, uncaptured run
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs one request. Returns nothing for a nowait run. A direct (alternate) or nowait run of a
    // program that cannot be started throws std::runtime_error; a captured one reports it as the
    // shell would: status 127 and a message on standard error.
    virtual std::optional<CommandResult> run(const CommandRequest &request) = 0;
};

// The runner in force: the process runner unless a test installed another.
CommandRunner &commandRunner();
// Installs a runner (not owned); nullptr restores the process runner.
void setCommandRunner(CommandRunner *runner);

// Installs a runner for the lifetime of the object and restores the one before it (tests).
class ScopedRunner {
public:
    explicit ScopedRunner(CommandRunner &runner);
    ~ScopedRunner();
    ScopedRunner(const ScopedRunner &) = delete;
    ScopedRunner &operator=(const ScopedRunner &) = delete;

private:
    CommandRunner *previous_;
};

// The real runner, usable directly by tests that need real processes.
class ProcessCommandRunner : public CommandRunner {
public:
    std::optional<CommandResult> run(const CommandRequest &request) override;
};
