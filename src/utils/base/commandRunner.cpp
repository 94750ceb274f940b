#include "utils/base/commandRunner.h"

#include "utils/base/shellQuoting.h"

#include <QProcess>
#include <atomic>
#include <stdexcept>

QString Command::display() const
{
    return isText ? text : args.join(QLatin1Char(' '));
}

namespace {

std::atomic<CommandRunner *> installedRunner{nullptr};

ProcessCommandRunner &processRunner()
{
    static ProcessCommandRunner runner;
    return runner;
}

QString decodeOutput(const QByteArray &bytes)
{
    // Undecodable bytes become U+FFFD instead of failing the whole command. The pointer-and-size
    // form keeps NUL bytes, where the QByteArray form would stop at the first.
#if defined(Q_OS_WIN)
    return QString::fromLocal8Bit(bytes.constData(), bytes.size());
#else
    return QString::fromUtf8(bytes.constData(), bytes.size());
#endif
}

// The program and arguments that a request starts; a command text without a shell, and every
// direct run, is split into words by POSIX rules.
void programAndArguments(const CommandRequest &request, QProcess &process)
{
    QStringList words;
    const Command &command = request.command;
    if (!command.isText) {
        words = command.args;
    } else if (request.shell && !request.alternate) {
#if defined(Q_OS_WIN)
        // /s: cmd.exe removes exactly the outer pair of quotes, so a text that itself begins
        // with a quoted program path keeps its own quotes.
        process.setProgram(qEnvironmentVariable("COMSPEC", QStringLiteral("cmd.exe")));
        process.setNativeArguments(QStringLiteral("/s /c \"") + command.text + QLatin1Char('"'));
        return;
#else
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments({QStringLiteral("-c"), command.text});
        return;
#endif
    } else {
        words = generalUtils::shellSplit(command.text);
    }
    if (words.isEmpty())
        throw std::runtime_error("empty command");
    process.setProgram(words.takeFirst());
    process.setArguments(words);
}

[[noreturn]] void throwNotStarted(const QProcess &process)
{
    throw std::runtime_error(QStringLiteral("cannot run '%1': %2")
                                 .arg(process.program(), process.errorString())
                                 .toStdString());
}

int exitStatus(const QProcess &process)
{
    // A program killed by a signal has no exit code of its own; report a failure.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

CommandRunner &commandRunner()
{
    CommandRunner *runner = installedRunner.load();
    return runner ? *runner : processRunner();
}

void setCommandRunner(CommandRunner *runner)
{
    installedRunner.store(runner);
}

ScopedRunner::ScopedRunner(CommandRunner &runner)
    : previous_(installedRunner.exchange(&runner))
{
}

ScopedRunner::~ScopedRunner()
{
    installedRunner.store(previous_);
}

std::optional<CommandResult> ProcessCommandRunner::run(const CommandRequest &request)
{
    QProcess process;
    programAndArguments(request, process);
    if (request.env)
        process.setProcessEnvironment(*request.env);

    if (request.nowait) {
        // Detached: not captured, its output goes to the installer's own streams.
        if (!process.startDetached())
            throwNotStarted(process);
        return std::nullopt;
    }

    if (request.alternate) {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
        process.start();
        if (!process.waitForStarted(-1))
            throwNotStarted(process);
        process.waitForFinished(-1);
        return CommandResult{exitStatus(process), QString(), QString()};
    }

    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) {
        // Reported the way the shell reports a program it cannot run.
        return CommandResult{127, QString(),
                             QStringLiteral("%1: %2\n").arg(process.program(), process.errorString())};
    }
    process.waitForFinished(-1);
    return CommandResult{exitStatus(process), decodeOutput(process.readAllStandardOutput()),
                         decodeOutput(process.readAllStandardError())};
}
