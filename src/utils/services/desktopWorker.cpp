/*
 * Starts, stops, checks and sets autostart for the worker run in desktop user mode, one variant
 * per platform. On macOS it is a launchd agent whose property list sits in the installing user's
 * LaunchAgents folder; on Windows the tray program starts it and a Startup-folder shortcut makes
 * it autostart; on Linux the worker is launched directly with --desktop. Paths come from VXDIR or
 * the platform's default install folder, and the user's home and kernel release come through
 * serviceUtils::seams(), so tests can replace them. Because the installer may run as root while
 * the agent folder and log files belong to the user, links at those paths are refused, files are
 * replaced rather than written in place, and ownership is handed back afterwards.
 */
#include "utils/services/desktopWorker.h"

#include "utils/base/fileOwnership.h"
#include "utils/platform/generalUtils.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/systemCommands.h"
#include "utils/platform/windowsFolders.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/services/plistFile.h"
#include "utils/services/serviceUtils.h"
#include "utils/services/serviceUtilsInternal.h"
#include "utils/platform/windowsApi.h"
#include "utils/platform/windowsResults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

using generalUtils::runSystemCommand;
using generalUtils::shellQuote;
using platform::Os;

namespace desktopWorker {

namespace {

// Process and shortcut names the Windows functions match and create; kOldShortcut is only ever
// checked or deleted, never created.
const QString kWorkerExe = QStringLiteral("worker.exe");
const QString kTrayExe = QStringLiteral("workertray.exe");
const QString kTrayShortcut = QStringLiteral("Vexa WorkerTray.lnk");
const QString kOldShortcut = QStringLiteral("DesktopWorker.lnk");
const QString kTrayDescription =
    QStringLiteral("System Tray utility to start/stop the Vexa worker in Desktop User mode");

void logEntry(const char *operation)
{
    VLOG_RUNNING(QStringLiteral("desktopWorker"), QLatin1String(operation));
}

// Windows paths in tests live below the osPaths root; elsewhere paths are already the host's.
QString onHost(const QString &path)
{
    return platform::current() == Os::Windows ? osPaths::resolve(path) : path;
}

// An empty path counts as missing before any lookup, so a shortcut path left empty when no Startup
// folder is found never exists.
bool existsOnHost(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(onHost(path));
}

// Folds separators and "."/".." parts into backslash form: "C:/vx//sbin/../sbin\worker" gives
// "C:\vx\sbin\worker".
QString windowsNormPath(const QString &path)
{
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')))
        .replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Either variable set and non-empty makes asUser and resetOwnership act for
// generalUtils::installingUser() even when no user is passed.
bool installerUserVariableSet()
{
    return !qEnvironmentVariable("SUDO_USER").isEmpty()
        || !qEnvironmentVariable("VEXA_INSTALLER_USER").isEmpty();
}

// A launchctl command text run as the user (su user -c text) when the installer was started for
// someone else, else plainly through the shell.
CommandResult asUser(const QString &commandText, const QString &user = QString())
{
    std::optional<CommandResult> result;
    // The account is the given user, else installingUser(); a command that cannot run comes back
    // as status 1.
    if (!user.isEmpty() || installerUserVariableSet()) {
        const QString account = user.isEmpty() ? generalUtils::installingUser() : user;
        result = runSystemCommand(QStringList{QStringLiteral("su"), account, QStringLiteral("-c"), commandText});
    } else {
        result = runSystemCommand(commandText);
    }
    return result.value_or(CommandResult{1, {}, {}});
}

// Gives a path to a user, leaving its group; a link at the path is refused, never followed.
bool giveToUser(const QString &path, const QString &user, QString *error)
{
    return fileOwnership::giveToUser(path, user, error);
}

// Windows junctions count as links too, so they are refused like symbolic links.
bool isLink(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction();
}

// A property list in the user's folders, read only when it is a file of its own: root never reads
// what a link planted there points at.
std::optional<QVariantMap> readUserPlist(const QString &path)
{
    if (isLink(path))
        return std::nullopt;
    return plistFile::read(path);
}

// The agent file's folder, made when missing (mode 0755, owned by the installing user).
bool ensureAgentFolder(const QString &folder)
{
    // The folder is the user's: a link there would lead root's writes into another folder.
    if (isLink(folder)) {
        VLOG_WARNING(QStringLiteral("Cannot create directory \"%1\". Error: %1 is a link").arg(folder));
        return false;
    }
    // An existing folder is taken as it is; its mode and owner are left unchanged.
    if (QFileInfo::exists(folder))
        return true;
    VLOG_DEBUG(QStringLiteral("Creating directory '%1'").arg(folder));
    QString error;
    // mkpath also makes missing parents, but only the last folder gets mode 0755 and the user as
    // owner; whichever step fails first sets error and the result is false.
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot make the folder");
    } else if (fileOwnership::setMode(folder, 0755, &error)
               && giveToUser(folder, generalUtils::installingUser(), &error)) {
        return true;
    }
    VLOG_WARNING(QStringLiteral("Cannot create directory \"%1\". Error: %2").arg(folder, error));
    return false;
}

// The agent file is replaced, never written in place: the folder is the user's, and a link standing
// at the agent's path must not lead root's write elsewhere.
bool writeAgentFile(const QString &path, const QVariantMap &dict)
{
    QString error;
    // The file gets mode 0644 here; its owner is changed afterwards by the callers through
    // resetOwnership.
    if (fileOwnership::replaceFile(path, plistFile::toXml(dict), 0644, &error))
        return true;
    VLOG_WARNING(QStringLiteral("Cannot write to startup file \"%1\". Error: %2").arg(path, error));
    return false;
}

// The owner of the path itself; a link's own owner, not its target's.
QString ownerName(const QString &path)
{
    return fileOwnership::ownerOf(path);
}

}  // namespace

// Used as the agent's file name, its default Label key and the label given to launchctl stop.
QString agentLabel()
{
    return QStringLiteral("com.zemtrow.DesktopWorker");
}

// --- paths

QString workerProgramPath()
{
    const Os os = platform::current();
    QString folder;
    // VXDIR counts only when, once cleaned, it names something that exists on the host; otherwise
    // the platform's default install folder is used.
    const QString vxdir = qEnvironmentVariable("VXDIR").trimmed();
    if (!vxdir.isEmpty()) {
        const QString normalised = os == Os::Windows ? windowsNormPath(vxdir) : QDir::cleanPath(vxdir);
        if (existsOnHost(normalised))
            folder = normalised;
    }
    if (folder.isEmpty()) {
        switch (os) {
        case Os::Windows: folder = osPaths::defaultInstallDir_Windows(); break;
        case Os::MacOS: folder = osPaths::defaultInstallDir_OSX(); break;
        case Os::Linux:
        case Os::Other: folder = osPaths::defaultInstallDir_Linux(); break;
        }
    }
    // On Windows ".exe" is added, and when that file is missing but the same path with every
    // "Files" turned into "Files (x86)" exists, that one is taken: "C:\Program Files\..." becomes
    // "C:\Program Files (x86)\...".
    QString path = folder + QStringLiteral("/sbin/worker");
    if (os == Os::Windows) {
        path = windowsNormPath(path + QStringLiteral(".exe"));
        const QString x86 = QString(path).replace(QStringLiteral("Files"), QStringLiteral("Files (x86)"));
        if (!existsOnHost(path) && existsOnHost(x86))
            path = x86;
    }
    VLOG_DEBUG(QStringLiteral("Worker executable '%1'").arg(path));
    return path;
}

QString trayProgramPath()
{
    const QString worker = workerProgramPath();
    // The last separator of either kind splits off the folder, so the tray program is looked for
    // beside the worker executable.
    const int slash = std::max(worker.lastIndexOf(QLatin1Char('\\')), worker.lastIndexOf(QLatin1Char('/')));
    return generalUtils::joinWindowsPath(worker.left(slash), kTrayExe);
}

QString agentFilePath()
{
    // The home comes from the userHome hook, by default the password database with /Users/<user>
    // as the fallback.
    return serviceUtils::seams().userHome(generalUtils::installingUser())
        + QStringLiteral("/Library/LaunchAgents/") + agentLabel() + QStringLiteral(".plist");
}

// The ".start.plist" file is only read, unloaded and deleted, in setAutostart_OSX.
QString oldAgentFilePath()
{
    return serviceUtils::seams().userHome(generalUtils::installingUser())
        + QStringLiteral("/Library/LaunchAgents/") + agentLabel() + QStringLiteral(".start.plist");
}

int darwinMajorVersion()
{
    // Takes the first run of digits after any leading non-digits: "19.6.0" gives 19; an empty or
    // digitless release gives 0, which agentDictionary treats as a release before 9.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^\\D*(\\d+)")).match(serviceUtils::seams().systemRelease());
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QVariantMap agentDictionary(bool runAtLoad, int darwinMajor)
{
    QVariantMap dict;
    dict.insert(QStringLiteral("Label"), agentLabel());
    // The worker's path is resolved when the dictionary is built and stored in the file.
    dict.insert(QStringLiteral("ProgramArguments"),
                QVariantList{workerProgramPath(), QStringLiteral("--desktop")});
    dict.insert(QStringLiteral("RunAtLoad"), runAtLoad);
    // Darwin 9 and later get KeepAlive false and LimitLoadToSessionType Aqua, so the agent is not
    // restarted and loads only in a graphical login session; earlier releases get the OnDemand key
    // instead.
    if (darwinMajor >= 9) {
        dict.insert(QStringLiteral("KeepAlive"), false);
        dict.insert(QStringLiteral("LimitLoadToSessionType"), QStringLiteral("Aqua"));
    } else {
        dict.insert(QStringLiteral("OnDemand"), false);
    }
    return dict;
}

QString trayShortcutPath(bool allUsers)
{
    // An empty path when the Startup folder cannot be found; existsOnHost and deleteStartupFiles
    // then treat it as missing.
    const std::optional<QString> folder = generalUtils::getWindowsStartupFolder(QString(), allUsers);
    return folder ? generalUtils::joinWindowsPath(*folder, kTrayShortcut) : QString();
}

QString oldShortcutPath()
{
    const std::optional<QString> folder = generalUtils::getWindowsStartupFolder();
    return folder ? generalUtils::joinWindowsPath(*folder, kOldShortcut) : QString();
}

// Missing paths are skipped; a failed removal is logged and makes the result false, but the
// remaining paths are still tried.
bool deleteStartupFiles(const QStringList &paths)
{
    bool ok = true;
    for (const QString &path : paths) {
        if (!existsOnHost(path))
            continue;
        VLOG_DEBUG(QStringLiteral("Deleting '%1'").arg(path));
        QFile file(onHost(path));
        if (!file.remove()) {
            VLOG_WARNING(QStringLiteral("Cannot remove shortcut startup file \"%1\". Error: %2")
                             .arg(path, file.errorString()));
            ok = false;
        }
    }
    return ok;
}

// --- ownership and permissions

bool resetOwnership(const QString &path, const QString &user)
{
    // Mode 0644 comes first; the owner changes only when a user is given or the installer runs for
    // another account, and then both the file and its parent folder go to that user. Any failure
    // is logged and returns false.
    QString error;
    if (!fileOwnership::setMode(path, 0644, &error)) {
        VLOG_WARNING(error);
        return false;
    }
    if (user.isEmpty() && !installerUserVariableSet())
        return true;
    const QString owner = user.isEmpty() ? generalUtils::installingUser() : user;
    if (!giveToUser(path, owner, &error) || !giveToUser(QFileInfo(path).absolutePath(), owner, &error)) {
        VLOG_WARNING(error);
        return false;
    }
    return true;
}

bool verifyFilePermissions()
{
    logEntry("verifyFilePermissions");
    // Without farm settings from the localConfig hook nothing can be checked, so the result is
    // false.
    const std::optional<serviceUtils::WorkerFileSettings> settings = serviceUtils::seams().localConfig();
    if (!settings) {
        VLOG_ERROR(QStringLiteral("No vx module.  Can't verify permissions for desktop worker."));
        return false;
    }
    // When vx.conf leaves them empty, the journal is worker.jnl in the default log folder and the
    // log file is the configured default.
    QString journal = settings->config.value(QStringLiteral("worker_journal_location"));
    if (journal.isEmpty() && !settings->defaultLogDir.isEmpty())
        journal = QDir(settings->defaultLogDir).filePath(QStringLiteral("worker.jnl"));
    QString logFile = settings->config.value(QStringLiteral("worker_logfile"));
    if (logFile.isEmpty())
        logFile = settings->defaultWorkerLogFile;

    // The journal, the log and its rotated copies (every path beginning with the log's path), and
    // the log's folder. A path the configuration does not give is left out, never taken relative to
    // the current folder (an empty log path would otherwise match every file there).
    QStringList paths;
    if (!journal.isEmpty())
        paths.append(journal);
    if (!logFile.isEmpty()) {
        const QFileInfo logInfo(logFile);
        const QDir logDir = logInfo.dir();
        // Hidden and system entries are listed too; every entry whose full path starts with the
        // log path counts, so for /var/log/worker.log that is the log itself plus worker.log.1,
        // worker.log.2.gz and the like.
        for (const QString &entry : logDir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                     | QDir::NoDotAndDotDot)) {
            const QString candidate = logDir.filePath(entry);
            if (candidate.startsWith(logFile))
                paths.append(candidate);
        }
        paths.append(logInfo.absolutePath());
    }
    // Sorting gives the chmod and chown argument lists, and the log output, a fixed order.
    paths.sort();

    const Os os = platform::current();
    const QString user = generalUtils::installingUser();
    QStringList wrongOwner;
    QStringList readOnly;
    QStringList readOnlyLinks;
    for (const QString &path : qAsConst(paths)) {
        if (!QFileInfo::exists(path))
            continue;
        // Ownership is not checked on Windows; elsewhere any existing path not owned by the
        // installing user is queued for chown.
        if (os != Os::Windows && ownerName(path) != user)
            wrongOwner.append(path);
        // The isWritable hook decides; a non-writable link is kept apart so it is reported but
        // never passed to chmod.
        if (serviceUtils::seams().isWritable(path))
            VLOG_DEBUG(QStringLiteral("Confirmed worker file '%1' is writable by user.").arg(path));
        else if (isLink(path))
            readOnlyLinks.append(path);
        else
            readOnly.append(path);
    }

    // The worker's files sit in folders the user can write, so any of them may be a link planted
    // to a file of another account: links are never opened to everyone, and ownership changes
    // (chown -h, chmod -h where the system has it) act on the link itself.
    bool writable = true;
    for (const QString &link : qAsConst(readOnlyLinks)) {
        VLOG_ERROR(QStringLiteral("Worker file '%1' is a link to a file the user cannot write; "
                                  "its permissions are left alone.")
                       .arg(link));
        writable = false;
    }
    // Non-link read-only paths are opened to every user with one sudo chmod a+rw call; on Windows
    // any such path ends the check with false before ownership is looked at.
    if (!readOnly.isEmpty()) {
        if (os == Os::Windows) {
            VLOG_ERROR(QStringLiteral("Cannot change permissions for desktop worker files on Windows."));
            return false;
        }
        const QString chmod = os == Os::MacOS ? QStringLiteral("chmod -h a+rw ") : QStringLiteral("chmod a+rw ");
        // writable stays false when a read-only link was found above, even if chmod succeeds.
        writable = generalUtils::runSudoSystemCommand(chmod + generalUtils::shellJoin(readOnly)).ok()
                   && writable;
    }
    bool owned = true;
    if (!wrongOwner.isEmpty()) {
        // One sudo chown -h call covers all paths, with the user and each path shell-quoted.
        owned = generalUtils::runSudoSystemCommand(QStringLiteral("chown -h ") + shellQuote(user)
                                                   + QLatin1Char(' ') + generalUtils::shellJoin(wrongOwner))
                    .ok();
    }
    if (!writable)
        VLOG_ERROR(QStringLiteral("Desktop Worker file permissions incorrect."));
    if (!owned)
        VLOG_ERROR(QStringLiteral("Desktop Worker file ownership incorrect."));
    // True when nothing needed changing, or each needed sudo command succeeded and no read-only
    // link was found.
    return writable && owned;
}

// --- running

bool isRunning_Windows()
{
    // Any worker.exe whose command line contains "desktop" at index 1 or later counts as the
    // desktop worker.
    for (const windowsApi::Process &process : windowsApi::windowsApi().processesNamed(kWorkerExe)) {
        if (process.commandLine.indexOf(QStringLiteral("desktop"), 1) >= 0)
            return true;
    }
    return false;
}

bool isRunning_Unix(const QString &name)
{
    for (const QString &line : serviceUtils::processList()) {
        // A line counts when it runs the named program, has "desktop" as a whole word, and
        // contains neither "grep" nor "vks".
        if (serviceUtils::runsProgram(line, name) && serviceUtils::containsWord(line, QStringLiteral("desktop"))
            && !line.contains(QStringLiteral("grep")) && !line.contains(QStringLiteral("vks")))
            return true;
    }
    return false;
}

// --- start

bool start_Windows(const std::function<bool()> &isRunningAnyMode)
{
    logEntry("start_Windows");
    // The tray program is launched without waiting, in the environment from
    // environmentWithoutPython; then isRunningAnyMode is polled up to 10 times a second apart. A
    // launch that throws, or no worker after the last poll, gives false.
    generalUtils::RunOptions options;
    options.nowait = true;
    options.alternate = true;
    options.env = generalUtils::environmentWithoutPython();
    bool started = true;
    try {
        runSystemCommand(QStringList{trayProgramPath()}, options);
    } catch (const std::exception &error) {
        VLOG_DEBUG(QString::fromLocal8Bit(error.what()));
        started = false;
    }
    if (started) {
        for (int check = 0; check < 10; ++check) {
            if (isRunningAnyMode()) {
                VLOG_DEBUG(QStringLiteral("Desktop worker running"));
                return true;
            }
            VLOG_DEBUG(QStringLiteral("Polling desktop worker...."));
            serviceUtils::seams().sleep(1000);
        }
    }
    VLOG_ERROR(QStringLiteral("Desktop worker not started."));
    return false;
}

bool start_OSX()
{
    logEntry("start_OSX");
    // Permissions are checked first, so a worker whose log or journal the user cannot write is not
    // started.
    if (!verifyFilePermissions()) {
        VLOG_ERROR(QStringLiteral("Invalid file permissions.  Not able to start Desktop Worker."));
        return false;
    }
    const QString agent = agentFilePath();
    // The agent file is written only when missing or a link; an existing file is used as it is,
    // RunAtLoad included.
    if (!QFileInfo::exists(agent) || isLink(agent)) {
        // Not an autostart: the first start leaves RunAtLoad false. A link where the agent file
        // belongs is replaced by a file of its own.
        if (ensureAgentFolder(QFileInfo(agent).absolutePath())
            && writeAgentFile(agent, agentDictionary(false, darwinMajorVersion()))
            && installerUserVariableSet())
            resetOwnership(agent);
    }
    // readUserPlist refuses a link, so if the replacement above failed, a link left there stops
    // the start here.
    const std::optional<QVariantMap> dict = readUserPlist(agent);
    if (!dict) {
        VLOG_DEBUG(QStringLiteral("Could not read plist file '%1'").arg(agent));
        return false;
    }
    // The Label stored in the file wins, falling back to agentLabel().
    const QString label = dict->value(QStringLiteral("Label"), agentLabel()).toString();
    // The agent is loaded into the Aqua session only when launchctl list does not know the label;
    // the load's own status is ignored and only the start's result counts.
    if (asUser(QStringLiteral("/bin/launchctl list %1 > /dev/null").arg(shellQuote(label))).status != 0)
        asUser(QStringLiteral("/bin/launchctl load -S Aqua %1").arg(shellQuote(agent)));
    const CommandResult result = asUser(QStringLiteral("/bin/launchctl start %1").arg(shellQuote(label)));
    VLOG_DEBUG(QStringLiteral("Desktop worker start status: %1").arg(result.status));
    return result.ok();
}

bool start_Linux()
{
    logEntry("start_Linux");
    generalUtils::RunOptions options;
    options.nowait = true;
    options.alternate = true;
    options.env = generalUtils::environmentWithoutPython();
    // Only an exception counts as failure, so true says the worker was launched, not that it is
    // running.
    try {
        runSystemCommand(QStringList{workerProgramPath(), QStringLiteral("--desktop")}, options);
    } catch (const std::exception &error) {
        VLOG_ERROR(QStringLiteral("Cannot start the desktop worker: %1").arg(QString::fromLocal8Bit(error.what())));
        return false;
    }
    return true;
}

// --- stop

bool stop_Windows()
{
    logEntry("stop_Windows");
    try {
        windowsApi::WindowsApi &api = windowsApi::windowsApi();
        // Both worker.exe and workertray.exe processes are ended; with none running the result is
        // true at once.
        const QList<windowsApi::Process> workers = api.processesNamed(kWorkerExe);
        const QList<windowsApi::Process> trays = api.processesNamed(kTrayExe);
        if (workers.isEmpty() && trays.isEmpty())
            return true;
        // A process the installer may not end is still running: that is a failure.
        const auto terminated = [&api](const windowsApi::Process &process) {
            // A process counts as ended when the code is non-negative; access denied is logged and
            // counts as failure.
            const int code = api.terminateProcess(process.processId);
            if (windowsResults::processAccessDenied(code)) {
                VLOG_ERROR(QStringLiteral("Access denied to end process %1 (%2)").arg(process.processId).arg(process.name));
                return false;
            }
            return code >= 0;
        };
        bool ok = true;
        for (const windowsApi::Process &process : workers) {
            VLOG_DEBUG(QStringLiteral("Terminating worker process..."));
            // terminated is called before && ok, so every process is still tried after an earlier
            // failure.
            ok = terminated(process) && ok;
        }
        for (const windowsApi::Process &process : trays) {
            VLOG_DEBUG(QStringLiteral("Terminating workertray process..."));
            ok = terminated(process) && ok;
        }
        return ok;
    } catch (const std::exception &error) {
        VLOG_ERROR(QString::fromLocal8Bit(error.what()));
        return false;
    }
}

bool stop_OSX(const QString &name, const std::function<bool()> &isRunning)
{
    logEntry("stop_OSX");
    // launchctl stop runs as the current user (elevated false), then isRunning is polled for about
    // 30 s.
    return serviceUtils::stopLaunchdJob_OSX(name, agentLabel(), false, isRunning);
}

bool stop_Linux(const QString &name)
{
    logEntry("stop_Linux");
    // killall matches by process name alone and sends SIGABRT; the result is false when killall
    // fails or cannot run.
    const std::optional<CommandResult> result =
        runSystemCommand(QStringList{QStringLiteral("killall"), QStringLiteral("-ABRT"), name});
    return result && result->ok();
}

// --- autostart

QString isAutostart_Windows()
{
    // The all-users tray shortcut gives kDesktopAll; the per-user tray shortcut or the old
    // shortcut gives kDesktop; none gives an empty string.
    if (existsOnHost(trayShortcutPath(true)))
        return serviceUtils::kDesktopAll;
    if (existsOnHost(oldShortcutPath()) || existsOnHost(trayShortcutPath(false)))
        return serviceUtils::kDesktop;
    return QString();
}

QString isAutostart_OSX()
{
    const QString agent = agentFilePath();
    // No agent file, or one that is a link or unreadable, means no autostart; otherwise RunAtLoad
    // decides, false when the key is absent.
    if (!QFileInfo::exists(agent))
        return QString();
    const std::optional<QVariantMap> dict = readUserPlist(agent);
    if (!dict) {
        VLOG_DEBUG(QStringLiteral("Could not read plist file '%1'").arg(agent));
        return QString();
    }
    return dict->value(QStringLiteral("RunAtLoad"), false).toBool() ? serviceUtils::kDesktop : QString();
}

bool setAutostart_Windows(const QString &state)
{
    logEntry("setAutostart_Windows");
    const QString oldShortcut = oldShortcutPath();
    const QString userTray = trayShortcutPath(false);
    const QString allTray = trayShortcutPath(true);
    VLOG_DEBUG(QStringLiteral("Desktop Worker startup shortcut: %1").arg(oldShortcut));
    VLOG_DEBUG(QStringLiteral("Desktop Worker Tray startup shortcut: %1").arg(userTray));
    const QStringList startupFiles{userTray, allTray, oldShortcut};
    // A non-desktop state removes all three shortcuts and reports whether every removal worked.
    if (!serviceUtils::isDesktopState(state))
        return deleteStartupFiles(startupFiles);

    // "desktop-all": one shortcut for every user; the installer's own per-user ones go.
    deleteStartupFiles(startupFiles);
    // All three shortcuts were removed first, so switching between per-user and all-users leaves
    // one; a state containing "all" picks the all-users folder. Removal failures in that step are
    // not checked.
    const QString shortcut = state.contains(QStringLiteral("all")) ? allTray : userTray;
    if (!generalUtils::createWindowsShortcut(onHost(shortcut), trayProgramPath(), QString(), QString(),
                                             kTrayDescription))
        return false;
    VLOG_DEBUG(QStringLiteral("Shortcut '%1' created.").arg(shortcut));
    // The old shortcut is tried once more, in case the earlier removal left it.
    if (existsOnHost(oldShortcut)) {
        deleteStartupFiles({oldShortcut});
        VLOG_DEBUG(QStringLiteral("Deleted old shortcut path"));
    }
    return true;
}

bool setAutostart_OSX(const QString &state)
{
    logEntry("setAutostart_OSX");
    const bool on = serviceUtils::isDesktopState(state);
    // Permissions are checked only when turning autostart on.
    if (on && !verifyFilePermissions()) {
        VLOG_ERROR(QStringLiteral("Invalid file permissions.  Not able to autostart Desktop Worker."));
        return false;
    }
    const QString agent = agentFilePath();
    if (!ensureAgentFolder(QFileInfo(agent).absolutePath()))
        return false;

    const QString oldAgent = oldAgentFilePath();
    // The old ".start.plist" agent is removed and its label unloaded whether autostart goes on or
    // off; a link there yields no label but is itself removed.
    if (QFileInfo::exists(oldAgent) || isLink(oldAgent)) {
        const QString label = readUserPlist(oldAgent).value_or(QVariantMap()).value(QStringLiteral("Label")).toString();
        if (!QFile::remove(oldAgent))
            VLOG_WARNING(QStringLiteral("Unable to remove %1").arg(oldAgent));
        if (!label.isEmpty())
            asUser(QStringLiteral("/bin/launchctl remove %1").arg(shellQuote(label)));
    }

    QVariantMap dict;
    // Turning on writes a fresh dictionary with RunAtLoad true; turning off keeps an existing
    // readable file's keys and only sets RunAtLoad false, or writes a fresh one.
    if (on) {
        dict = agentDictionary(true, darwinMajorVersion());
    } else {
        const std::optional<QVariantMap> existing = readUserPlist(agent);
        dict = existing ? *existing : agentDictionary(false, darwinMajorVersion());
        dict.insert(QStringLiteral("RunAtLoad"), false);
    }
    if (!writeAgentFile(agent, dict))
        return false;
    // Ownership is reset on every write here, unlike start_OSX; the owner still changes only when
    // a user is set for the installer, and the result is not checked.
    resetOwnership(agent);
    VLOG_DEBUG(on ? QStringLiteral("Successfully enabled desktop worker autostart")
                  : QStringLiteral("Successfully disabled desktop worker autostart"));
    return true;
}

bool setAutostart_Linux(const QString &state)
{
    // On Linux a desktop state is refused with false; any other state succeeds with nothing done.
    if (serviceUtils::isDesktopState(state)) {
        VLOG_WARNING(QStringLiteral("Cannot automatically enable dekstop user on Linux"));
        return false;
    }
    return true;
}

}  // namespace desktopWorker
