/*
 * Provides the helpers Service relies on, and the Seams table that routes side effects through
 * replaceable functions. Those side effects are the farm API's local config, sleeping, the uname
 * release, write access and users' home folders. seams() builds the real functions once;
 * ScopedSeams swaps in replacements for a scope and puts the whole previous table back afterwards.
 * Process detection reads ps -ef through processList, keeps the command column, and word-matches
 * the program with runsProgram and containsWord. stopLaunchdJob_OSX stops a launchd job and polls
 * a caller's check, sleeping through the seams.
 */
#include "utils/services/serviceUtilsInternal.h"

#include "utils/base/systemCommands.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "vx/configOperations.h"
#include "vx/constants.h"
#include "vx/nativeCore.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#if defined(Q_OS_UNIX)
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace serviceUtils {

namespace {

// A constant of the farm API; empty when the core does not define it.
QString apiConstant(QString (*constant)())
{
    // A core that throws for the constant gives an empty text rather than failing the whole
    // settings read.
    try {
        return constant();
    } catch (const std::exception &) {
        return QString();
    }
}

// Without a core of its own the installer uses the product's: the first of its installed Python
// API folders that exists.
bool loadFromInstalledApiFolder()
{
    // Only the first existing folder is tried; if loading from it fails, later folders are not
    // tried.
    for (const QString &folder : osPaths::installedApiFolders()) {
        if (QFileInfo(folder).isDir()) {
            VLOG_DEBUG(QStringLiteral("Looking for the farm API in '%1'").arg(folder));
            return vx::native::loadFromFolders({folder});
        }
    }
    return false;
}

std::optional<WorkerFileSettings> farmApiSettings()
{
    // The installed folder is tried only when vx is not already available.
    if (!vx::available() && !loadFromInstalledApiFolder()) {
        VLOG_DEBUG(QStringLiteral("Can't import vx module."));
        return std::nullopt;
    }
    WorkerFileSettings settings;
    try {
        const QVariantMap config = vx::localconfig();
        // Every config value is stored in its string form.
        for (auto it = config.cbegin(); it != config.cend(); ++it)
            settings.config.insert(it.key(), it.value().toString());
    } catch (const std::exception &error) {
        VLOG_DEBUG(QStringLiteral("Can't import vx module.") + QStringLiteral(" (%1)").arg(QString::fromUtf8(error.what())));
        return std::nullopt;
    }
    settings.defaultLogDir = apiConstant(vx::VX_SUPERVISOR_CONFIG_DEFAULT_LOGPATH);
    settings.defaultWorkerLogFile = apiConstant(vx::VX_WORKER_CONFIG_DEFAULT_LOGFILE);
    return settings;
}

QString unameRelease()
{
#if defined(Q_OS_UNIX)
    struct utsname info {};
    // Empty on non-Unix builds or when uname fails.
    if (uname(&info) == 0)
        return QString::fromLocal8Bit(info.release);
#endif
    return QString();
}

bool writableByUs(const QString &path)
{
#if defined(Q_OS_UNIX)
    // POSIX access with W_OK on Unix; Qt's isWritable elsewhere.
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
#else
    return QFileInfo(path).isWritable();
#endif
}

QString homeOf(const QString &user)
{
#if defined(Q_OS_UNIX)
    if (const passwd *entry = getpwnam(user.toLocal8Bit().constData()))
        return osPaths::resolve(QString::fromLocal8Bit(entry->pw_dir));
#endif
    // An account this machine does not know (macOS tests on another system): its usual place.
    return osPaths::resolve(QStringLiteral("/Users/") + user);
}

Seams defaults()
{
    Seams s;
    s.localConfig = farmApiSettings;
    s.sleep = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    s.systemRelease = unameRelease;
    s.isWritable = writableByUs;
    s.userHome = homeOf;
    return s;
}

}  // namespace

Seams &seams()
{
    // Built on first use and shared process-wide; replacements change its entries in place.
    static Seams current = defaults();
    return current;
}

// previous_ copies the whole table before any change. Only the functions set in replacements are
// swapped; the rest stay as they were.
ScopedSeams::ScopedSeams(const Seams &replacements)
    : previous_(seams())
{
    Seams &s = seams();
    if (replacements.localConfig)
        s.localConfig = replacements.localConfig;
    if (replacements.sleep)
        s.sleep = replacements.sleep;
    if (replacements.systemRelease)
        s.systemRelease = replacements.systemRelease;
    if (replacements.isWritable)
        s.isWritable = replacements.isWritable;
    if (replacements.userHome)
        s.userHome = replacements.userHome;
}

ScopedSeams::~ScopedSeams()
{
    // Restores the full table. Nested scopes must therefore end in reverse order of creation, or
    // an older table comes back.
    seams() = previous_;
}

bool containsWord(const QString &line, const QString &word)
{
    // An empty word never matches.
    if (word.isEmpty())
        return false;
    // The lookarounds act as word boundaries: the word must not touch a letter, digit or
    // underscore on either side. So "worker" matches in "/usr/bin/worker" but not in "myworker" or
    // "worker_2".
    const QRegularExpression pattern(QStringLiteral("(?<![\\w])") + QRegularExpression::escape(word)
                                         + QStringLiteral("(?![\\w])"),
                                     QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(line).hasMatch();
}

bool runsProgram(const QString &psLine, const QString &word)
{
    // ps -ef: UID PID PPID C STIME TTY TIME, then the command; its program (and the script an
    // interpreter runs) come before its first option.
    static const QRegularExpression command(QStringLiteral("^\\s*(?:\\S+\\s+){7}(.*)$"));
    static const QRegularExpression firstOption(QStringLiteral("\\s-"));
    // A line with fewer than seven fields before the command, such as an empty one, never matches.
    const QRegularExpressionMatch match = command.match(psLine);
    if (!match.hasMatch())
        return false;
    const QString text = match.captured(1);
    const QRegularExpressionMatch option = firstOption.match(text);
    // Only the text before the first " -" is searched, e.g. "python /opt/worker.py -v" searches
    // "python /opt/worker.py".
    return containsWord(option.hasMatch() ? text.left(option.capturedStart()) : text, word);
}

QStringList processList()
{
    const std::optional<CommandResult> result =
        generalUtils::runSystemCommand(QStringList{QStringLiteral("ps"), QStringLiteral("-ef")});
    // A failed or unrunnable ps gives an empty list, which callers read as nothing running.
    if (!result || !result->ok())
        return {};
    return result->out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool stopLaunchdJob_OSX(const QString &name, const QString &label, bool elevated,
                        const std::function<bool()> &stillRunning)
{
    // The label is one of the program's own (com.zemtrow.*), never outside input.
    const QString command = QStringLiteral("launchctl stop %1;").arg(label);
    // Without elevation, a command that could not run is treated as exit status 1.
    const CommandResult result = elevated
        ? generalUtils::runSudoSystemCommand(command)
        : generalUtils::runSystemCommand(command).value_or(CommandResult{1, {}, {}});
    if (result.status != 0)
        return false;

    VLOG_DEBUG(QStringLiteral("Waiting for %1 to exit...").arg(name));
    // Makes up to 15 checks, sleeping 2 s after each one that finds the job still running: about
    // 30 s in all.
    for (int check = 0; check < 15; ++check) {
        if (!stillRunning()) {
            VLOG_INFO(QStringLiteral("%1 has shut down.").arg(name));
            return true;
        }
        VLOG_DEBUG(QStringLiteral("%1 is still running, sleeping for 2s...").arg(name));
        seams().sleep(2000);
    }
    // One last look after the last sleep, so a job that ended meanwhile is not reported as stuck.
    if (!stillRunning()) {
        VLOG_INFO(QStringLiteral("%1 has shut down.").arg(name));
        return true;
    }
    VLOG_ERROR(QStringLiteral("%1 failed to shut down after 30s: (%2) %3; %4")
                   .arg(name)
                   .arg(result.status)
                   .arg(result.out, result.err));
    return false;
}

}  // namespace serviceUtils
