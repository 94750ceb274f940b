/*
 * Provides the replaceable system hooks the service code calls through (farm settings, sleeping,
 * kernel release, write access, a user's home) and shared helpers for word matching, the process
 * list and stopping a launchd job. seams() holds one process-wide set, built from the real
 * defaults on first use. ScopedSeams swaps in only the hooks it is given and puts the whole
 * previous set back when destroyed. stopLaunchdJob_OSX waits through seams().sleep, so a test that
 * replaces it runs the wait loop without real delays.
 */
#include "utils/serviceUtilsInternal.h"

#include "utils/generalUtils.h"
#include "utils/log.h"
#include "utils/osPaths.h"
#include "utils/platform.h"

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

// The default hook reports no farm settings; verifyFilePermissions then stops with an error.
std::optional<WorkerFileSettings> noFarmApi()
{
    return std::nullopt;
}

// An empty string when uname fails or the build is not Unix; darwinMajorVersion then reads 0.
QString unameRelease()
{
#if defined(Q_OS_UNIX)
    struct utsname info {};
    if (uname(&info) == 0)
        return QString::fromLocal8Bit(info.release);
#endif
    return QString();
}

// On Unix access() with W_OK answers for the real user and group; elsewhere QFileInfo decides.
bool writableByUs(const QString &path)
{
#if defined(Q_OS_UNIX)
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
    s.localConfig = noFarmApi;
    s.sleep = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    s.systemRelease = unameRelease;
    s.isWritable = writableByUs;
    s.userHome = homeOf;
    return s;
}

}  // namespace

// Built once, on the first call; every caller gets the same object, so a change through the
// reference is seen everywhere.
Seams &seams()
{
    static Seams current = defaults();
    return current;
}

// previous_ copies the full set before anything is replaced; an empty std::function in
// replacements leaves that hook as it was, so a test may override only sleep.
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

// Restores the whole saved set, so nested ScopedSeams must end in reverse order to get the
// defaults back.
ScopedSeams::~ScopedSeams()
{
    seams() = previous_;
}

// Matches only where neither neighbour is a word character (Unicode-aware), with the word's regex
// characters escaped: "desktop" matches "worker --desktop" but not "desktopworker". An empty word
// never matches.
bool containsWord(const QString &line, const QString &word)
{
    if (word.isEmpty())
        return false;
    const QRegularExpression pattern(QStringLiteral("(?<![\\w])") + QRegularExpression::escape(word)
                                         + QStringLiteral("(?![\\w])"),
                                     QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(line).hasMatch();
}

// Includes ps's header line; empty when ps cannot run or fails.
QStringList processList()
{
    const std::optional<CommandResult> result =
        generalUtils::runSystemCommand(QStringList{QStringLiteral("ps"), QStringLiteral("-ef")});
    if (!result || !result->ok())
        return {};
    return result->out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Polls stillRunning up to 15 times two seconds apart plus once after the last sleep: 16 checks
// over about 30 s. A failed launchctl stop returns false without polling.
bool stopLaunchdJob_OSX(const QString &name, const QString &label, bool elevated,
                        const std::function<bool()> &stillRunning)
{
    // The label is one of the program's own (com.zemtrow.*), never outside input.
    const QString command = QStringLiteral("launchctl stop %1;").arg(label);
    const CommandResult result = elevated
        ? generalUtils::runSudoSystemCommand(command)
        : generalUtils::runSystemCommand(command).value_or(CommandResult{1, {}, {}});
    if (result.status != 0)
        return false;

    VLOG_DEBUG(QStringLiteral("Waiting for %1 to exit...").arg(name));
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
