/*
 * Runs the machine's self-test as a fixed sequence of checks. Each check appends Check rows of a
 * name, a result and a detail. First come the component versions and the supervisor and worker
 * services. Then come the farm checks, in order: supervisor ping, worker ping, whether the
 * supervisor knows this machine, and a test job that is submitted and watched up to a time bound.
 * FarmState carries what the later steps need: whether the worker is installed, which pings
 * answered, and the farm host name. It also carries a reason that skips every farm check when
 * nothing of the product is here. Because of this, run must keep the order of the calls. run logs
 * each row. anyFailed and workerAddress are helpers for callers.
 */
#include "utils/selfTest/selfTest.h"

#include "utils/base/log.h"
#include "utils/discovery/jobWatcher.h"
#include "utils/discovery/testJobs.h"
#include "utils/selfTest/noAnswer.h"
#include "utils/services/serviceUtils.h"
#include "vx/controlOperations.h"
#include "vx/configOperations.h"
#include "vx/errors.h"
#include "vx/jobOperations.h"
#include "vx/nativeCore.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <limits>

namespace selfTest {

namespace {

// Service names used both as row prefixes and as the arguments to the Machine service queries.
const QString kSupervisor = QStringLiteral("supervisor");
const QString kWorker = QStringLiteral("worker");

// What the later checks need to know of the earlier ones.
struct FarmState {
    // Set from checkService's return value for the worker. The worker ping, known-host and
    // test-job checks skip when it is false.
    bool workerInstalled = false;
    // Set only by a ping that got a non-empty answer. checkWorkerKnown and checkTestJob require
    // it.
    bool supervisorAnswered = false;
    // Required by checkTestJob only. checkWorkerKnown runs without it.
    bool workerAnswered = false;
    // The name under which the supervisor lists this machine. It is set by checkWorkerKnown, and
    // the test job is submitted to it.
    std::optional<QString> farmHost;
    // Set when nothing of the product is on this machine: why the farm checks are skipped.
    QString notInstalled;
};

// A vx::Error gives its own message. Any other exception gives its what() text, decoded as UTF-8.
QString errorText(const std::exception &error)
{
    if (const auto *vxError = dynamic_cast<const vx::Error *>(&error))
        return vxError->message();
    return QString::fromUtf8(error.what());
}

// One row per manifest component for settings.osKey. Every component is compared with the single
// manifest version, not a version of its own.
void checkVersions(const Settings &settings, const Machine &machine, QList<Check> &checks)
{
    const QString rowName = QStringLiteral("component versions");
    // Without a manifest, or with no components for this OS, a single skipped row stands in for
    // the per-component rows.
    if (!settings.manifest) {
        checks << Check{rowName, kSkipped, QStringLiteral("no manifest given")};
        return;
    }
    const QList<moduleUtils::Component> components = settings.manifest->componentRecords(settings.osKey);
    if (components.isEmpty()) {
        checks << Check{rowName, kSkipped, QStringLiteral("the manifest has no components for %1").arg(settings.osKey)};
        return;
    }
    const QString wanted = settings.manifest->version();
    for (const moduleUtils::Component &component : components) {
        const QString name = component.name + QStringLiteral(" version");
        const std::optional<QString> installed = machine.installedVersion(component.name);
        // A component that is not installed is skipped, not failed, so a partial install passes on
        // the parts that are present.
        if (!installed)
            checks << Check{name, kSkipped, QStringLiteral("not installed")};
        else if (*installed == wanted)
            checks << Check{name, kPassed, *installed};
        else
            checks << Check{name, kFailed, QStringLiteral("installed %1, the manifest has %2").arg(*installed, wanted)};
    }
}

// Whether a start-up state starts the service in the given running mode.
bool startsAs(const QString &autostart, const QString &mode)
{
    // For a desktop mode, any autostart state that is also a desktop state counts as a match. For
    // any other mode, only kService matches.
    if (serviceUtils::isDesktopState(mode))
        return serviceUtils::isDesktopState(autostart);
    return autostart == serviceUtils::kService;
}

// What the init script's status action says, for a detail: LSB's meanings of its exit status.
QString initScriptSays(int status)
{
    // Exit statuses 0, 1 and 3 are the LSB meanings. Any other value, including the -1 used for
    // "no script", falls to the default text.
    switch (status) {
    case 0: return QStringLiteral("its init script says it runs");
    case 1: return QStringLiteral("its init script says it is not running and its pid file is stale");
    case 3: return QStringLiteral("its init script says it is not running");
    default: return QStringLiteral("its init script cannot tell (status %1)").arg(status);
    }
}

// chosenMode: how the service must run; empty takes the way it runs now. A service passes only
// when its process runs and, where there is one, its init script agrees: neither alone is taken
// as proof (an init script can hold a stale pid file, a process can run without its manager).
bool checkService(const QString &service, const QString &chosenMode, const Machine &machine, QList<Check> &checks)
{
    // Returns whether the service is installed, not whether it passed. run uses that to set
    // workerInstalled.
    const QString rowName = service + QStringLiteral(" service");
    if (!machine.serviceInstalled(service)) {
        checks << Check{rowName, kSkipped, QStringLiteral("not installed")};
        return false;
    }
    const QString running = machine.serviceRunning(service);
    const QString autostart = machine.serviceAutostart(service);
    // -1: no init script to ask.
    const int status = machine.serviceStatus ? machine.serviceStatus(service).value_or(-1) : -1;
    // With an empty chosen mode, the mode is taken from how the service runs now. The mode
    // comparison below can then fail only on the autostart test.
    const QString expected = chosenMode.isEmpty() ? running : chosenMode;
    const QString startsText = autostart.isEmpty() ? QStringLiteral("does not start by itself")
                                                   : QStringLiteral("starts as %1").arg(autostart);
    // The first matching case decides the row. Example: a worker that runs as kService while its
    // script reports 3 fails with "a worker process runs, but its init script says it is not
    // running".
    if (running.isEmpty()) {
        // A stopped process whose script still reports 0 is the stale-pid case. The row fails
        // either way, and the script's claim is only added to the detail.
        const QString claim = status == 0 ? QStringLiteral(", though ") + initScriptSays(0) : QString();
        checks << Check{rowName, kFailed, QStringLiteral("%1 is not running%2").arg(service, claim)};
    } else if (running != expected) {
        checks << Check{rowName, kFailed, QStringLiteral("%1 runs as %2, chosen: %3").arg(service, running, expected)};
    } else if (running == serviceUtils::kService && status > 0) {
        checks << Check{rowName, kFailed,
                        QStringLiteral("a %1 process runs, but %2").arg(service, initScriptSays(status))};
    } else if (!startsAs(autostart, expected)) {
        checks << Check{rowName, kFailed, QStringLiteral("%1 runs as %2 but %3").arg(service, running, startsText)};
    } else {
        checks << Check{rowName, kPassed, QStringLiteral("runs as %1, %2").arg(running, startsText)};
    }
    return true;
}

// Why the farm checks have nothing to check (after an uninstall, or before any install): none of
// the manifest's components for this machine is installed, or there is no vx.conf. "" when the
// product is (at least partly) here.
QString whyNothingInstalled(const Settings &settings, const Machine &machine)
{
    // A manifest with no components for this OS does not count as nothing installed. Only a
    // non-empty list with none installed does.
    if (settings.manifest) {
        const QList<moduleUtils::Component> components = settings.manifest->componentRecords(settings.osKey);
        const bool anyInstalled = std::any_of(components.cbegin(), components.cend(), [&](const auto &component) {
            return machine.installedVersion(component.name).has_value();
        });
        if (!components.isEmpty() && !anyInstalled)
            return QStringLiteral("nothing of the product is installed (none of the manifest's components for %1)")
                .arg(settings.osKey);
    }
    // An empty vxConfPath skips this file test entirely.
    if (!machine.vxConfPath.isEmpty() && !QFileInfo::exists(machine.vxConfPath))
        return QStringLiteral("nothing of the product is set up: there is no %1").arg(machine.vxConfPath);
    return QString();
}

// Any skipped or failed outcome leaves supervisorAnswered false, and that skips the known-host and
// test-job checks.
void checkSupervisorPing(FarmState &state, QList<Check> &checks)
{
    const QString rowName = QStringLiteral("supervisor ping");
    if (!state.notInstalled.isEmpty()) {
        checks << Check{rowName, kSkipped, state.notInstalled};
        return;
    }
    if (!vx::available()) {
        checks << Check{rowName, kFailed, QStringLiteral("the farm API is not available: %1").arg(vx::native::loadError())};
        return;
    }
    QString supervisor;
    try {
        // Reading vx.conf can throw. The exception becomes a failed row instead of ending the
        // whole self-test.
        supervisor = vx::localconfig().value(QStringLiteral("vx_supervisor")).toString().trimmed();
    } catch (const std::exception &error) {
        checks << Check{rowName, kFailed, QStringLiteral("vx.conf cannot be read: %1").arg(errorText(error))};
        return;
    }
    if (supervisor.isEmpty()) {
        checks << Check{rowName, kFailed, QStringLiteral("vx.conf names no supervisor")};
        return;
    }
    // The clock covers only the ping call, so the time in the detail is the ping's round trip.
    QElapsedTimer clock;
    clock.start();
    // An empty map is the sign of no answer. The reason is then fetched separately from
    // vx::pingfailure().
    const QVariantMap answer = vx::ping(supervisor, true).toMap();
    if (answer.isEmpty()) {
        checks << Check{rowName, kFailed,
                        noAnswerDetail(QStringLiteral("'%1'").arg(supervisor), supervisor, vx::pingfailure(),
                                       vx::gettimeout())};
        return;
    }
    state.supervisorAnswered = true;
    checks << Check{rowName, kPassed,
                    QStringLiteral("'%1' answered in %2 ms (version %3)")
                        .arg(supervisor)
                        .arg(clock.elapsed())
                        .arg(answer.value(QStringLiteral("version")).toString())};
}

// Pings the address given by Machine::workerAddress. This needs the worker to be installed, but
// not the supervisor ping to have passed.
void checkWorkerPing(const Machine &machine, FarmState &state, QList<Check> &checks)
{
    const QString rowName = QStringLiteral("worker ping");
    if (!state.notInstalled.isEmpty()) {
        checks << Check{rowName, kSkipped, state.notInstalled};
        return;
    }
    if (!state.workerInstalled) {
        checks << Check{rowName, kSkipped, QStringLiteral("no worker installed")};
        return;
    }
    if (!vx::available()) {
        checks << Check{rowName, kFailed, QStringLiteral("the farm API is not available")};
        return;
    }
    // An empty answer fails the row, with the reason sorted by noAnswerDetail and vx::gettimeout()
    // given as the time-out.
    const QVariantMap answer = vx::workerping(machine.workerAddress, true).toMap();
    if (answer.isEmpty()) {
        checks << Check{rowName, kFailed,
                        noAnswerDetail(QStringLiteral("the worker at '%1'").arg(machine.workerAddress),
                                       machine.workerAddress, vx::pingfailure(), vx::gettimeout())};
        return;
    }
    state.workerAnswered = true;
    checks << Check{rowName, kPassed,
                    QStringLiteral("'%1' answered (version %2)")
                        .arg(machine.workerAddress, answer.value(QStringLiteral("version")).toString())};
}

// This runs even when the worker ping failed. The supervisor's host list can still be checked
// without the worker answering.
void checkWorkerKnown(const Machine &machine, FarmState &state, QList<Check> &checks)
{
    const QString rowName = QStringLiteral("worker known to supervisor");
    if (!state.notInstalled.isEmpty()) {
        checks << Check{rowName, kSkipped, state.notInstalled};
        return;
    }
    if (!state.workerInstalled) {
        checks << Check{rowName, kSkipped, QStringLiteral("no worker installed")};
        return;
    }
    if (!state.supervisorAnswered) {
        checks << Check{rowName, kSkipped, QStringLiteral("the supervisor did not answer")};
        return;
    }
    QList<vx::Host> hosts;
    try {
        hosts = vx::hostinfo();
    } catch (const std::exception &error) {
        checks << Check{rowName, kFailed, QStringLiteral("the host list cannot be read: %1").arg(errorText(error))};
        return;
    }
    // The match is by host name or by any local address. A nullopt here fails this row and skips
    // the test job.
    state.farmHost = testJobs::identifyFarmHost(hosts, machine.hostName, machine.localAddresses);
    if (!state.farmHost) {
        // An empty address list is shown as "none", so the detail never ends in empty brackets.
        const QString addresses = machine.localAddresses.isEmpty() ? QStringLiteral("none")
                                                                   : machine.localAddresses.join(QStringLiteral(", "));
        checks << Check{rowName, kFailed,
                        QStringLiteral("the supervisor lists no host that is up named '%1' or at this machine's "
                                       "addresses (%2)")
                            .arg(machine.hostName, addresses)};
        return;
    }
    checks << Check{rowName, kPassed, QStringLiteral("known as '%1'").arg(*state.farmHost)};
}

// Watches a job until it ends or the bound passes; the last status seen ("" when none).
QString watchJob(qint64 id, const Settings &settings)
{
    // Returns when a final or "unavailable" status arrives, when the watcher ends, or when
    // jobBoundSeconds pass, whichever comes first.
    JobWatcher watcher(id);
    watcher.setPollIntervalMs(settings.jobPollIntervalMs);
    // The try count is set so high that it never ends the watch. The single-shot timer is what
    // bounds the wait.
    watcher.setMaxTries(std::numeric_limits<int>::max() - 1);  // the bound below decides
    QString last;
    QEventLoop loop;
    // Every status is recorded, so even after a time-out the caller sees the last status that was
    // reported.
    QObject::connect(&watcher, &JobWatcher::statusReported, &loop, [&](const QString &status) {
        last = status;
        if (testJobs::isFinalStatus(status) || status == QLatin1String("unavailable"))
            loop.quit();
    });
    QObject::connect(&watcher, &WorkerThread::result, &loop, &QEventLoop::quit);
    // The timer is parented to the loop's context, so it does nothing once the loop has already
    // quit for another reason.
    QTimer::singleShot(settings.jobBoundSeconds * 1000, &loop, &QEventLoop::quit);
    watcher.start();
    loop.exec();
    // Cancel, then wait, so that the watcher thread has stopped before the watcher is destroyed
    // when the function returns.
    watcher.cancel();
    watcher.wait();
    return last;
}

// The prerequisites are tested in pipeline order, and only the first one that is missing is
// reported as the reason for the skip.
void checkTestJob(const Settings &settings, const Machine &machine, const FarmState &state, QList<Check> &checks)
{
    const QString rowName = QStringLiteral("test job");
    QString missing;
    if (!state.notInstalled.isEmpty())
        missing = state.notInstalled;
    else if (!state.workerInstalled)
        missing = QStringLiteral("no worker installed");
    else if (!state.supervisorAnswered)
        missing = QStringLiteral("the supervisor did not answer");
    else if (!state.workerAnswered)
        missing = QStringLiteral("the worker did not answer");
    else if (!state.farmHost)
        missing = QStringLiteral("the supervisor does not know this machine");
    if (!missing.isEmpty()) {
        checks << Check{rowName, kSkipped, missing};
        return;
    }
    // A submission without an id fails the row with the submitter's error text, and no job is
    // watched.
    const testJobs::Submission submission = testJobs::submitBasicJob(*state.farmHost, machine.userName);
    if (!submission.id) {
        checks << Check{rowName, kFailed, QStringLiteral("not submitted: %1").arg(submission.error)};
        return;
    }
    const qint64 id = *submission.id;
    QElapsedTimer clock;
    clock.start();
    const QString status = watchJob(id, settings);
    // Only "complete" passes. Any other final status fails with that status in the detail.
    if (status == QLatin1String("complete")) {
        checks << Check{rowName, kPassed, QStringLiteral("job %1 complete in %2 s").arg(id).arg(clock.elapsed() / 1000.0, 0, 'f', 1)};
        return;
    }
    if (testJobs::isFinalStatus(status)) {
        checks << Check{rowName, kFailed, QStringLiteral("job %1 ended '%2'").arg(id).arg(status)};
        return;
    }
    // Still pending or running at the bound: the test job is ours to end, so it does not linger.
    try {
        // A failed kill is only logged. The row fails as a timeout either way.
        vx::kill(id);
    } catch (const std::exception &error) {
        VLOG_WARNING(QStringLiteral("The test job %1 could not be killed: %2").arg(id).arg(errorText(error)));
    }
    // An empty status means no status was reported before the bound.
    const QString seen = status.isEmpty() ? QStringLiteral("unknown") : status;
    checks << Check{rowName, kFailed,
                    QStringLiteral("job %1 still '%2' after %3 s").arg(id).arg(seen).arg(settings.jobBoundSeconds)};
}

}  // namespace

// The order matters. The services and whyNothingInstalled fill FarmState before the farm checks
// read it, and each farm check feeds the next.
QList<Check> run(const Settings &settings, const Machine &machine)
{
    VLOG_INFO(QStringLiteral("Running the self-test"));
    QList<Check> checks;
    FarmState state;
    state.notInstalled = whyNothingInstalled(settings, machine);
    checkVersions(settings, machine, checks);
    // The supervisor must run as kService. The worker's mode comes from settings and may be empty,
    // meaning the way it runs now.
    checkService(kSupervisor, serviceUtils::kService, machine, checks);
    state.workerInstalled = checkService(kWorker, settings.workerMode, machine, checks);
    checkSupervisorPing(state, checks);
    checkWorkerPing(machine, state, checks);
    checkWorkerKnown(machine, state, checks);
    checkTestJob(settings, machine, state, checks);
    // Rows are logged only after all the checks have run. Failed rows go to the error log and
    // every other row to the info log.
    for (const Check &check : checks) {
        const QString line = QStringLiteral("self-test %1: %2 (%3)").arg(check.name, check.result, check.detail);
        if (check.result == kFailed)
            VLOG_ERROR(line);
        else
            VLOG_INFO(line);
    }
    return checks;
}

QString workerAddress(const QVariantMap &vxConf)
{
    const QString reported = vxConf.value(QStringLiteral("vx_report_address")).toString().trimmed();
    if (!reported.isEmpty())
        return reported;
    const QString listen = vxConf.value(QStringLiteral("vx_listen_address")).toString().trimmed();
    // Text that is not an IP address, such as a host name, parses to a null address. It matches
    // none of the any-addresses, so it is returned as given.
    const QHostAddress listenAddress(listen);
    const bool everyAddress = listenAddress == QHostAddress::AnyIPv4 || listenAddress == QHostAddress::AnyIPv6
                              || listenAddress == QHostAddress::Any;
    if (!listen.isEmpty() && !everyAddress)
        return listen;
    return QStringLiteral("localhost");
}

// True when at least one row failed. Skipped rows do not count as failed.
bool anyFailed(const QList<Check> &checks)
{
    for (const Check &check : checks) {
        if (check.result == kFailed)
            return true;
    }
    return false;
}

}  // namespace selfTest
