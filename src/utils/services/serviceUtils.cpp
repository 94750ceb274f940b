/*
 * Starts, stops and queries the worker and supervisor as system services on Windows, macOS and
 * Linux. The worker can also run as a desktop worker in a user's session. Most public Service
 * calls switch on platform::current() and hand off to a private per-platform method: WMI and sc on
 * Windows, launchctl and the plist on macOS, and dpkg/rpm, init scripts, update-rc.d or chkconfig
 * on Linux. Desktop mode goes to the desktopWorker helpers. Status and autostart travel as the
 * texts kService, kDesktop or empty; isRunning keeps its last answer in runningCache_, and start,
 * stop and the wait loops read status again through it. WMI-backed calls act only when the
 * constructor could initialise COM and find WMI.
 */
#include "utils/services/serviceUtils.h"

#include "utils/platform/commonUtils.h"
#include "utils/services/desktopWorker.h"
#include "utils/platform/generalUtils.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/systemCommands.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/services/plistFile.h"
#include "utils/services/serviceUtilsInternal.h"
#include "utils/platform/windowsApi.h"
#include "utils/platform/windowsResults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

using generalUtils::runSudoSystemCommand;
using generalUtils::runSystemCommand;
using generalUtils::shellQuote;
using platform::Os;

namespace serviceUtils {

// True for both kDesktop and kDesktopAll, because the test is a substring match; an empty state is
// false.
bool isDesktopState(const QString &state)
{
    return state.contains(kDesktop);
}

}  // namespace serviceUtils

namespace {

// Short names as held in name_ after the constructor strips "vexa-"; serviceName() maps them to
// each platform's own name.
const QString kWorker = QStringLiteral("worker");
const QString kSupervisor = QStringLiteral("supervisor");
// Returned by serviceName() on Windows and macOS for any name other than worker or supervisor.
const QString kUnknown = QStringLiteral("UNKNOWN");

// Logs which public operation was entered, under the "Service" tag.
void logEntry(const char *operation)
{
    VLOG_RUNNING(QStringLiteral("Service"), QLatin1String(operation));
}

// Returns false so a caller can use it directly as its own failure result after logging.
bool logUnreadablePlist(const QString &path)
{
    VLOG_DEBUG(QStringLiteral("Could not read plist file '%1'").arg(path));
    return false;
}

// The plist's mode still lets group or others write it.
bool writableByOthers(const QString &path)
{
    // Only the group and other write bits count and the owner's is ignored, so a file at mode 0644
    // reads as not writable by others.
    const QFile::Permissions perms = QFileInfo(path).permissions();
    return perms & (QFileDevice::WriteGroup | QFileDevice::WriteOther);
}

}  // namespace

// Per-object Windows state: whether this instance's comInitialize call succeeded, and whether WMI
// is usable on top of it. Both stay false on other platforms.
struct Service::Private {
    bool wmi = false;
    bool comInitialized = false;
};

// Every occurrence of "vexa-" is removed, so "vexa-worker" becomes "worker". wmi is set only when
// COM initialisation succeeded and WMI then reports itself available. Each WMI-backed method
// checks it through hasWmi.
Service::Service(const QString &name)
    : name_(QString(name).remove(QStringLiteral("vexa-")))
    , d(std::make_unique<Private>())
{
    if (platform::current() == Os::Windows) {
        VLOG_DEBUG(QStringLiteral("coInitializing COM for Windows (%1)").arg(name_));
        d->comInitialized = windowsApi::windowsApi().comInitialize();
        d->wmi = d->comInitialized && windowsApi::windowsApi().wmiAvailable();
    }
}

// Copying is deleted, so each successful comInitialize gets exactly one matching uninitialise.
Service::~Service()
{
    // Balances this object's own COM initialisation; the thread keeps any of its own.
    if (d->comInitialized)
        windowsApi::windowsApi().comUninitialize();
}

// Linux uses the short name itself. Windows and macOS know only worker and supervisor and give
// kUnknown for anything else, e.g. "core" gives "UNKNOWN". Os::Other yields an empty string.
QString Service::serviceName() const
{
    switch (platform::current()) {
    case Os::Windows:
        if (name_ == kWorker)
            return QStringLiteral("vexaworker");
        if (name_ == kSupervisor)
            return QStringLiteral("vexasupervisor");
        return kUnknown;
    case Os::MacOS:
        if (name_ == kWorker)
            return QStringLiteral("com.zemtrow.worker");
        if (name_ == kSupervisor)
            return QStringLiteral("com.zemtrow.supervisor");
        return kUnknown;
    case Os::Linux:
        return name_;
    case Os::Other:
        break;
    }
    return QString();
}

// The launch daemons directory plus serviceName() plus ".plist"; for an unknown name the file name
// becomes UNKNOWN.plist.
QString Service::servicePlistPath() const
{
    return osPaths::launchDaemonsDir() + QLatin1Char('/') + serviceName() + QStringLiteral(".plist");
}

// The init directory plus serviceName(), e.g. <initDir>/worker for the worker on Linux.
QString Service::initScriptPath() const
{
    return osPaths::initDir() + QLatin1Char('/') + serviceName();
}

// Gate for every WMI call: it logs an error and returns false when the constructor could not
// initialise COM or find WMI.
bool Service::hasWmi(const char *operation) const
{
    if (d->wmi)
        return true;
    VLOG_ERROR(QStringLiteral("No wmi module defined in this Service intance '%1'").arg(name_));
    Q_UNUSED(operation)
    return false;
}

// Windows start, stop and autostart queries act only on the worker and supervisor, whose Windows
// names are known; any other name is refused with a debug log instead of addressing the UNKNOWN
// service.
bool Service::knownOnWindows() const
{
    if (name_ == kWorker || name_ == kSupervisor)
        return true;
    VLOG_DEBUG(QStringLiteral("'%1' is neither the worker nor the supervisor service").arg(name_));
    return false;
}

// --- installed

bool Service::isInstalled()
{
    logEntry("isInstalled");
    // An unrecognised platform counts as not installed.
    switch (platform::current()) {
    case Os::Windows: return isInstalled_Windows();
    case Os::MacOS: return isInstalled_OSX();
    case Os::Linux: return isInstalled_Linux();
    case Os::Other: break;
    }
    return false;
}

bool Service::isInstalled_Windows()
{
    if (!hasWmi("isInstalled"))
        return false;
    // Installed means WMI lists at least one service under the Windows name.
    return !windowsApi::windowsApi().servicesNamed(serviceName()).isEmpty();
}

bool Service::isInstalled_OSX()
{
    // On macOS the presence of the plist alone counts as installed.
    return QFileInfo::exists(servicePlistPath());
}

bool Service::isInstalled_Linux()
{
    // The package name puts back the prefix the constructor removed, e.g. "vexa-worker".
    const QString package = QStringLiteral("vexa-") + name_;
    if (commonUtils::usesDpkg()) {
        // dpkg's packages: installed (not merely known with its configuration left behind), and
        // the package really ships a service.
        const std::optional<CommandResult> result = runSystemCommand(QStringList{
            QStringLiteral("dpkg-query"), QStringLiteral("-W"), QStringLiteral("-f=${Status}"), package});
        // ${Status} is three words such as "install ok installed". The third must be exactly
        // "installed", so "deinstall ok config-files" gives false. A missing package fails the
        // command or yields fewer words, and value(2) then gives an empty string.
        const bool packageInstalled = result && result->ok()
            && result->out.trimmed().split(QLatin1Char(' ')).value(2) == QStringLiteral("installed");
        // An installed package counts only if its init script exists too.
        return packageInstalled && QFileInfo::exists(initScriptPath());
    }
    const std::optional<CommandResult> result =
        runSystemCommand(QStringList{QStringLiteral("rpm"), QStringLiteral("-q"), package});
    // rpm -q exits zero only for an installed package; an empty result from a command that could
    // not run counts as not installed.
    return result && result->ok();
}

// --- running

QString Service::isRunning(bool cache)
{
    logEntry("isRunning");
    // The cache is read only on request. Every uncached call overwrites it, including with the
    // empty answer, so a later cached call can report "not running" without checking.
    if (cache && runningCache_) {
        VLOG_DEBUG(QStringLiteral("Returning running status of '%1' from cached value").arg(name_));
        return *runningCache_;
    }
    QString status;
    // Desktop is checked first, so when both a desktop worker and the service are detected the
    // status reads kDesktop.
    if (isRunningDesktop())
        status = serviceUtils::kDesktop;
    else if (isRunningService())
        status = serviceUtils::kService;
    runningCache_ = status;
    return status;
}

bool Service::isRunningDesktop()
{
    // Only the worker has a desktop mode; for the supervisor this is always false.
    if (name_ != kWorker)
        return false;
    switch (platform::current()) {
    case Os::Windows: return hasWmi("isRunningDesktop") && desktopWorker::isRunning_Windows();
    case Os::MacOS:
    case Os::Linux: return desktopWorker::isRunning_Unix(name_);
    case Os::Other: break;
    }
    return false;
}

bool Service::isRunningService()
{
    switch (platform::current()) {
    case Os::Windows: return isRunningService_Windows();
    case Os::MacOS: return isRunningService_OSX();
    case Os::Linux: return isRunningService_Linux();
    case Os::Other: break;
    }
    return false;
}

bool Service::isRunningService_Windows()
{
    if (!hasWmi("isRunningService"))
        return false;
    const QList<windowsApi::Service> services = windowsApi::windowsApi().servicesNamed(serviceName());
    // Only the first matching service is looked at. Its state must be exactly "Running", so "Start
    // Pending" or "Stopped" both count as not running.
    return !services.isEmpty() && services.first().state == QStringLiteral("Running");
}

bool Service::isRunningService_OSX()
{
    // The daemon is found the same way as on Linux, by scanning ps -ef output.
    return isRunningService_Linux();
}

bool Service::isRunningService_Linux()
{
    // ps -ef | grep -w name | grep -v desktop | grep -v grep | grep -v vks, filtered here so the
    // name never reaches a shell; the name must be the program's, not one of its arguments.
    for (const QString &line : serviceUtils::processList()) {
        // A line counts when the short name is a word in the program part before the first option,
        // and the line mentions none of desktop, grep or vks. For example, "/opt/app/worker
        // --foreground" matches worker. "tail -f worker.log" does not, since only "tail" precedes
        // the first option.
        if (serviceUtils::runsProgram(line, name_) && !line.contains(QStringLiteral("desktop"))
            && !line.contains(QStringLiteral("grep")) && !line.contains(QStringLiteral("vks")))
            return true;
    }
    return false;
}

// Linux only, and only when the init script exists. The status action's exit code is returned as
// is; the result is empty when the command could not be run.
std::optional<int> Service::initScriptStatus()
{
    logEntry("initScriptStatus");
    if (platform::current() != Os::Linux || !QFileInfo::exists(initScriptPath()))
        return std::nullopt;
    const std::optional<CommandResult> result =
        runSystemCommand(QStringList{initScriptPath(), QStringLiteral("status")});
    if (!result)
        return std::nullopt;
    return result->status;
}

// --- start

bool Service::start(const QString &method)
{
    logEntry("start");
    // Both "desktop" and "desktop-all" request desktop mode. They are compared with the running
    // status as kDesktop, because isRunning never reports "desktop-all".
    const bool desktop = serviceUtils::isDesktopState(method);
    const QString mode = desktop ? serviceUtils::kDesktop : method;
    if (desktop && name_ == kSupervisor) {
        VLOG_WARNING(QStringLiteral("The supervisor cannot run as a desktop worker; not starting it"));
        return false;
    }
    // Used only in logs: the desktop target is serviceName() with "worker" replaced, e.g.
    // "vexaworker" becomes "vexaDesktopWorker" on Windows.
    const QString target = desktop ? QString(serviceName()).replace(kWorker, QStringLiteral("DesktopWorker"))
                                   : name_;
    VLOG_DEBUG(QStringLiteral("Starting '%1' with method '%2'").arg(target, method));

    // Uses a fresh, uncached status. Already running in the requested mode returns true without a
    // restart. Running in the other mode is stopped first: method "desktop" while the status is
    // "service" stops the service, then starts the desktop worker.
    const QString status = isRunning();
    if (status == mode) {
        VLOG_DEBUG(QStringLiteral("Service '%1' already running as requested").arg(target));
        return true;
    }
    if (!status.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("Serice '%1' running, but not as requested.  Stopping.").arg(target));
        stop();
    }

    if (desktop)
        return startDesktop();
    switch (platform::current()) {
    case Os::Windows: return startService_Windows();
    case Os::MacOS: return startService_OSX();
    case Os::Linux: return startService_Linux();
    case Os::Other: break;
    }
    return false;
}

bool Service::startDesktop()
{
    if (name_ != kWorker)
        return false;
    switch (platform::current()) {
    case Os::Windows:
        // The callback lets the desktop helper check running status again through this object,
        // which also refreshes runningCache_.
        return hasWmi("startDesktop")
            && desktopWorker::start_Windows([this] { return !isRunning().isEmpty(); });
    case Os::MacOS: return desktopWorker::start_OSX();
    case Os::Linux: return desktopWorker::start_Linux();
    case Os::Other: break;
    }
    return false;
}

// Shared by start and stop, so both treat a rights refusal the same way; access denial is checked
// before the sign test.
bool Service::deliveredOnWindows(const char *action, int code) const
{
    if (windowsResults::serviceAccessDenied(code)) {
        VLOG_ERROR(QStringLiteral("Access denied to %1 the service '%2'").arg(QLatin1String(action), name_));
        return false;
    }
    return code >= 0;
}

bool Service::startService_Windows()
{
    if (!hasWmi("startService") || !knownOnWindows())
        return false;
    // Any other non-negative code means the request was delivered; a refusal for want of rights
    // means it was not.
    return deliveredOnWindows("start", windowsApi::windowsApi().startService(serviceName()));
}

bool Service::startService_OSX()
{
    // The daemon must not inherit the installer's own runtime settings.
    const generalUtils::EnvironmentCache saved = generalUtils::environ_pop(
        {QStringLiteral("PYTHONHOME"), QStringLiteral("PYTHONPATH"), QStringLiteral("ARGVZERO"),
         QStringLiteral("EXECUTABLEPATH"), QStringLiteral("RESOURCESPATH")});
    // Restore puts the popped variables back whenever the function returns, including the early
    // returns below.
    struct Restore {
        const generalUtils::EnvironmentCache &cache;
        ~Restore() { generalUtils::environ_push(cache); }
    } restore{saved};

    const QString plist = servicePlistPath();
    if (!QFileInfo::exists(plist)) {
        VLOG_ERROR(QStringLiteral("No plist file for '%1'").arg(name_));
        return false;
    }
    const std::optional<QVariantMap> dict = plistFile::read(plist);
    if (!dict)
        return logUnreadablePlist(plist);
    // The launchctl job is named by the plist's Label, not by serviceName(). A missing Label gives
    // an empty string, which is still quoted and passed on.
    const QString label = dict->value(QStringLiteral("Label")).toString();
    const CommandResult result =
        runSudoSystemCommand(QStringLiteral("/bin/launchctl start ") + shellQuote(label));
    VLOG_DEBUG(QStringLiteral("OSX Service start return status: %1").arg(result.status));
    // Success is launchctl's exit status alone; nothing waits for the job to be running.
    return result.ok();
}

bool Service::startService_Linux()
{
    // Quoting the path keeps a space in the init directory from splitting the command run through
    // sudo.
    return runSudoSystemCommand(shellQuote(initScriptPath()) + QStringLiteral(" start")).ok();
}

// --- stop

bool Service::stop(bool wait)
{
    logEntry("stop");
    if (platform::current() == Os::Other)
        return false;
    // A fresh status picks the route. Not running counts as already stopped and returns true. A
    // desktop worker goes to stopDesktop; otherwise the platform's service stop runs.
    const QString status = isRunning();
    if (status.isEmpty())
        return true;
    if (status == serviceUtils::kDesktop)
        return stopDesktop();
    switch (platform::current()) {
    case Os::Windows: return stopService_Windows(wait);
    case Os::MacOS: return stopService_OSX();
    case Os::Linux: return stopService_Linux();
    case Os::Other: break;
    }
    return false;
}

bool Service::stopDesktop()
{
    if (name_ != kWorker)
        return false;
    switch (platform::current()) {
    case Os::Windows: return hasWmi("stopDesktop") && desktopWorker::stop_Windows();
    case Os::MacOS:
        return desktopWorker::stop_OSX(name_, [this] { return !isRunning().isEmpty(); });
    case Os::Linux: return desktopWorker::stop_Linux(name_);
    case Os::Other: break;
    }
    return false;
}

bool Service::stopService_Windows(bool wait)
{
    if (!hasWmi("stopService") || !knownOnWindows())
        return false;
    const int code = windowsApi::windowsApi().stopService(serviceName());
    if (wait) {
        // Polls up to 10 times, one second apart, and ends early once isRunning reports empty. The
        // result still comes from the stop call's code, not from whether the service actually
        // stopped.
        for (int remaining = 10; remaining > 0; --remaining) {
            VLOG_INFO(QStringLiteral("waiting for service to stop... %1").arg(remaining));
            if (isRunning().isEmpty())
                break;
            serviceUtils::seams().sleep(1000);
        }
    }
    return deliveredOnWindows("stop", code);
}

bool Service::stopService_OSX()
{
    // Stops through launchctl with elevation, using serviceName() as the label, then waits with
    // isRunning as the still-running check.
    return serviceUtils::stopLaunchdJob_OSX(name_, serviceName(), true,
                                            [this] { return !isRunning().isEmpty(); });
}

bool Service::stopService_Linux()
{
    return runSudoSystemCommand(shellQuote(initScriptPath()) + QStringLiteral(" stop")).ok();
}

// --- autostart query

QString Service::isAutostart()
{
    logEntry("isAutostart");
    // The system-service autostart wins. Only when it is off is the desktop autostart asked, and
    // that is empty for anything but the worker.
    bool service = false;
    switch (platform::current()) {
    case Os::Windows: service = isAutostartService_Windows(); break;
    case Os::MacOS: service = isAutostartService_OSX(); break;
    case Os::Linux: service = isAutostartService_Linux(); break;
    case Os::Other: return QString();
    }
    if (service)
        return serviceUtils::kService;
    return isAutostartDesktop();
}

QString Service::isAutostartDesktop()
{
    if (name_ != kWorker)
        return QString();
    switch (platform::current()) {
    case Os::Windows: return hasWmi("isAutostartDesktop") ? desktopWorker::isAutostart_Windows() : QString();
    case Os::MacOS: return desktopWorker::isAutostart_OSX();
    case Os::Linux:
    case Os::Other: break;
    }
    return QString();
}

bool Service::isAutostartService_Windows()
{
    if (!hasWmi("isAutostartService") || !knownOnWindows())
        return false;
    const QList<windowsApi::Service> services = windowsApi::windowsApi().servicesNamed(serviceName());
    // The start mode must be exactly "Auto"; "Manual" or "Disabled" count as off.
    return !services.isEmpty() && services.first().startMode == QStringLiteral("Auto");
}

bool Service::isAutostartService_OSX()
{
    const QString plist = servicePlistPath();
    if (!QFileInfo::exists(plist))
        return false;
    const std::optional<QVariantMap> dict = plistFile::read(plist);
    if (!dict)
        return logUnreadablePlist(plist);
    // A Disabled key set to true overrides RunAtLoad; with no RunAtLoad key the default false
    // applies.
    if (dict->contains(QStringLiteral("Disabled")) && dict->value(QStringLiteral("Disabled")).toBool())
        return false;
    return dict->value(QStringLiteral("RunAtLoad"), false).toBool();
}

bool Service::isAutostartService_Linux()
{
    if (commonUtils::usesDpkg()) {
        // Some /etc/rc*.d/S*<name>: a start link in any runlevel.
        const QDir etc(osPaths::etcDir());
        // Only directories matching rc*.d directly under etcDir are searched.
        const QStringList runlevelDirs =
            etc.entryList({QStringLiteral("rc*.d")}, QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &dir : runlevelDirs) {
            const QStringList links = QDir(etc.filePath(dir)).entryList(QDir::AllEntries | QDir::System
                                                                        | QDir::NoDotAndDotDot);
            for (const QString &link : links) {
                // For example, "S20worker" in rc2.d counts and "K01worker" does not. The length
                // test keeps a link that is exactly the name from matching when the name itself
                // starts with S.
                if (link.startsWith(QLatin1Char('S')) && link.size() > name_.size()
                    && link.endsWith(name_))
                    return true;
            }
        }
        return false;
    }
    // chkconfig --list | grep name | grep 5:on
    const std::optional<CommandResult> result = runSystemCommand(
        QStringList{QStringLiteral("/sbin/chkconfig"), QStringLiteral("--list")});
    if (!result)
        return false;
    for (const QString &line : result->out.split(QLatin1Char('\n'))) {
        // Plain substring tests: the line must mention the name anywhere and show runlevel 5 as
        // on.
        if (line.contains(name_) && line.contains(QStringLiteral("5:on")))
            return true;
    }
    return false;
}

// --- autostart setting

bool Service::setAutostart(const QString &state)
{
    logEntry("setAutostart");
    if (platform::current() == Os::Other)
        return false;
    const bool desktop = serviceUtils::isDesktopState(state);
    if (desktop && name_ == kSupervisor) {
        VLOG_WARNING(QStringLiteral("The supervisor cannot run as a desktop worker; not setting '%1'")
                         .arg(state));
        return false;
    }
    // Desktop states must pass the desktop worker's file-permission check before anything is
    // changed.
    if (desktop && !verifyFilePermissionsForDesktopWorker()) {
        VLOG_ERROR(QStringLiteral("Invalid file permissions.  Not able to autostart Desktop Worker."));
        return false;
    }
    // The desktop step runs first for every state, including "service" and empty, so the worker's
    // desktop autostart is updated to match. A failure there stops before the service setting is
    // touched.
    if (!setAutostartDesktop(state)) {
        VLOG_DEBUG(QStringLiteral("setAutostart - you should never see me"));
        return false;
    }
    // Only exactly "service" turns the system service on. "desktop", "desktop-all" and empty all
    // turn it off, so choosing a desktop state also switches the service's own autostart off.
    const bool on = state == serviceUtils::kService;
    switch (platform::current()) {
    case Os::Windows: return setAutostartService_Windows(on);
    case Os::MacOS: return setAutostartService_OSX(on, state);
    case Os::Linux: return setAutostartService_Linux(on);
    case Os::Other: break;
    }
    return false;
}

bool Service::setAutostartDesktop(const QString &state)
{
    // The desktop step acts for the worker only; for other services it counts as success.
    if (name_ != kWorker)
        return true;
    switch (platform::current()) {
    case Os::Windows: return hasWmi("setAutostartDesktop") && desktopWorker::setAutostart_Windows(state);
    case Os::MacOS: return desktopWorker::setAutostart_OSX(state);
    case Os::Linux: return desktopWorker::setAutostart_Linux(state);
    case Os::Other: break;
    }
    return false;
}

bool Service::setAutostartService_Windows(bool on)
{
    if (!hasWmi("setAutostartService"))
        return false;
    // start=auto for on, and start=demand (manual start) for off.
    const QStringList command{QStringLiteral("sc"), QStringLiteral("config"), serviceName(),
                              QStringLiteral("start="),
                              on ? QStringLiteral("auto") : QStringLiteral("demand")};
    const std::optional<CommandResult> result = runSystemCommand(command);
    const bool ok = result && result->ok();
    if (!ok) {
        // Once more through the command interpreter, uncaptured, so the user sees what sc says;
        // its answer is not looked at. Every word is the installer's own constant.
        generalUtils::RunOptions shown;
        shown.alternate = true;
        // A failure of the repeat is only logged; the result still comes from the first, captured
        // run.
        try {
            runSystemCommand(command.join(QLatin1Char(' ')), shown);
        } catch (const std::exception &error) {
            VLOG_ERROR(QStringLiteral("Could not run sc again: %1").arg(QString::fromLocal8Bit(error.what())));
        }
    }
    return ok;
}

bool Service::setAutostartService_OSX(bool on, const QString &state)
{
    const QString plist = servicePlistPath();
    if (!QFileInfo::exists(plist))
        return false;
    std::optional<QVariantMap> dict = plistFile::read(plist);
    if (!dict)
        return logUnreadablePlist(plist);
    // Disabled is dropped so it cannot override the new RunAtLoad value that
    // isAutostartService_OSX reads.
    dict->remove(QStringLiteral("Disabled"));
    dict->insert(QStringLiteral("RunAtLoad"), on);

    VLOG_DEBUG(QStringLiteral("Setting %1 permissions to read/write").arg(plist));
    // The plist is opened to everyone through sudo just for this write; if that fails, nothing has
    // changed and false is returned.
    if (!runSudoSystemCommand(QStringLiteral("chmod a+w ") + shellQuote(plist)).ok()) {
        VLOG_ERROR(QStringLiteral("Could not open permissions on plist file for writing: '%1'").arg(plist));
        return false;
    }
    // launchd refuses a daemon whose definition group or others can write.
    const QString readOnly = QStringLiteral("chmod a-w ") + shellQuote(plist);
    QString error;
    if (!plistFile::writeXml(plist, *dict, &error)) {
        VLOG_ERROR(QStringLiteral("Could not write to plist file\n\t%1").arg(error));
        // It was opened for this write only: a definition left writable would stop the daemon.
        VLOG_DEBUG(QStringLiteral("Setting %1 permissions to read-only").arg(plist));
        runSudoSystemCommand(readOnly);
        return false;
    }

    VLOG_DEBUG(QStringLiteral("Setting %1 permissions to read-only").arg(plist));
    // A failed chmod back is retried only while writableByOthers still sees group or other write
    // bits. The budget runs from 5 down to 0, so there are at most six more attempts, and the last
    // status decides the result.
    int status = runSudoSystemCommand(readOnly).status;
    if (status != 0) {
        const QString warning = QStringLiteral("%1 MUST be set back to read-only in order for the %2 "
                                               "service to start correctly, we're going to keep trying...")
                                    .arg(plist, serviceName());
        VLOG_ERROR(warning);
        int budget = 5;
        while (writableByOthers(plist) && budget >= 0) {
            VLOG_ERROR(warning);
            status = runSudoSystemCommand(readOnly).status;
            --budget;
        }
    }
    // An empty state is logged as "False".
    VLOG_DEBUG(QStringLiteral("Done with set autostart service %1, status: %2")
                   .arg(state.isEmpty() ? QStringLiteral("False") : state)
                   .arg(status));
    return status == 0;
}

bool Service::setAutostartService_Linux(bool on)
{
    CommandResult result;
    if (commonUtils::usesDpkg()) {
        // On dpkg systems, update-rc.d enables or disables the service under its name.
        result = runSudoSystemCommand(QStringLiteral("/usr/sbin/update-rc.d ") + shellQuote(serviceName())
                                      + (on ? QStringLiteral(" enable") : QStringLiteral(" disable")));
    } else {
        const std::optional<CommandResult> listing = runSystemCommand(
            QStringList{QStringLiteral("/sbin/chkconfig"), QStringLiteral("--list")});
        QStringList known;
        if (listing) {
            // The first whitespace-separated field of each chkconfig line is a service name, e.g.
            // "worker  0:off ... 5:on" gives "worker".
            for (const QString &line : listing->out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                known.append(line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).value(0));
        }
        // A service that chkconfig does not list is not an error: there is nothing to change, so
        // the result is true.
        if (!known.contains(serviceName())) {
            VLOG_DEBUG(QStringLiteral("No service called '%1'.  Nothing to start/stop").arg(serviceName()));
            return true;
        }
        result = runSudoSystemCommand(QStringLiteral("/sbin/chkconfig ") + shellQuote(serviceName())
                                      + (on ? QStringLiteral(" on") : QStringLiteral(" off")));
    }
    return result.ok();
}

// --- desktop worker permissions and the recorded states

bool Service::verifyFilePermissionsForDesktopWorker()
{
    logEntry("verifyFilePermissionsForDesktopWorker");
    if (platform::current() == Os::Other)
        return false;
    // All the checking belongs to desktopWorker; only Os::Other is refused here.
    return desktopWorker::verifyFilePermissions();
}

ServiceStates Service::states()
{
    // Runs installed, autostart, then running. Running is uncached, so this also refreshes
    // runningCache_.
    ServiceStates states;
    states.serviceName = name_;
    states.installed = isInstalled();
    states.autostart = isAutostart();
    states.running = isRunning();
    return states;
}
