/*
 * Runs one install or uninstall of a named component on a WorkerThread and reports through update
 * signals and published values. work wraps runAction with optional before_ and after_ hooks, COM
 * setup on Windows and a catch for any exception, then turns the outcome into an Error result. An
 * install goes through Program, and a successful one keeps its package file for later rollbacks.
 * On failure, undoFailedInstall either reinstalls the rollback_ version or removes what the
 * install left half done. After a successful install, restoreService puts the service's autostart
 * and running states back as recorded.
 */
#include "utils/programs/installWorker.h"

#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/programs/dpkgRepair.h"
#include "utils/programs/keptPackages.h"
#include "utils/programs/programUtils.h"
#include "utils/platform/windowsApi.h"

#include <QFileInfo>
#include <exception>
#include <memory>

namespace {

// A missing package file stops the install outright only for this component.
const QString kCore = QStringLiteral("vexa-core");
const QString kCoreAbort = QStringLiteral("Errored out on core.  Aborting.");

QString errorTrace(const std::exception &error)
{
    return QStringLiteral("Traceback: %1").arg(QString::fromLocal8Bit(error.what()));
}

// The package tool's error output, led by the dependencies that kept the package from being
// configured ("vexa-gui needs libfoo (>= 2.1), which is not installed"), one a line.
QString failureText(const CommandResult &result)
{
    // stdout and stderr are joined with a newline so a header at the end of one cannot run into
    // the first line of the other; when no dependency is found, the text is stderr alone.
    QStringList missing;
    for (const dpkgRepair::MissingDependency &dependency :
         dpkgRepair::missingDependencies(result.out + QLatin1Char('\n') + result.err))
        missing << dpkgRepair::describe(dependency);
    if (missing.isEmpty())
        return result.err;
    return missing.join(QLatin1Char('\n')) + QLatin1Char('\n') + result.err;
}

QString firstLine(const QString &text)
{
    // Trimming first keeps a leading blank line from making the first line empty.
    return text.trimmed().section(QLatin1Char('\n'), 0, 0);
}

}  // namespace

InstallWorker::InstallWorker(const QString &componentName, const QString &package_path,
                             const QString &action, const QString &widget_name,
                             const InstallServiceStates &service_states, QObject *parent)
    : WorkerThread(widget_name, parent),
      component_(componentName),
      packagePath_(package_path),
      action_(action),
      serviceStates_(service_states)
{
}

InstallWorker::~InstallWorker()
{
    stopAndWait();
}

WorkerThread::Outcome InstallWorker::work()
{
    // A cancel before the start returns Cancelled without touching COM or the hooks.
    if (cancelRequested())
        return {Error::Cancelled, QStringLiteral("The %1 of %2 was cancelled before it began").arg(action_, component_)};
    const bool windows = platform::current() == platform::Os::Windows;
    if (windows) {
        VLOG_DEBUG(QStringLiteral("coInitializing COM for Windows (%1)").arg(widgetName()));
        windowsApi::windowsApi().comInitialize();
    }
    ActionOutcome outcome;
    if (before_) {
        // A before_ hook that returns text vetoes the action: the text is logged, published as
        // stderr and returned as the failure.
        if (const std::optional<QString> refused = before_()) {
            VLOG_ERROR(*refused);
            publish(stderrText_, *refused);
            return {Error::Failed, *refused};
        }
    }
    try {
        outcome = runAction();
    } catch (const std::exception &error) {
        // Nothing escapes the thread: the trace becomes the error text.
        outcome.err = errorTrace(error);
    } catch (...) {
        outcome.err = QStringLiteral("Traceback: unknown error");
    }
    // Output and error text are published whatever the result; after_ then gets only the success
    // flag.
    publish(stdoutText_, outcome.out);
    publish(stderrText_, outcome.err);
    if (after_)
        after_(outcome.succeeded);
    VLOG_DEBUG(QStringLiteral("Install worker emiting finished signal (%1)").arg(component_));
    if (windows) {
        VLOG_DEBUG(QStringLiteral("unInitializing COM for Windows (%1)").arg(widgetName()));
        windowsApi::windowsApi().comUninitialize();
    }
    // An empty Outcome means success. A failure without error text gets a generic message such as
    // "The install of vexa-gui failed".
    if (outcome.succeeded)
        return {};
    return {Error::Failed, !outcome.err.isEmpty() ? outcome.err
                                                   : QStringLiteral("The %1 of %2 failed").arg(action_, component_)};
}

InstallWorker::ActionOutcome InstallWorker::runAction()
{
    // action_ must equal "uninstall" or "install" exactly; any other string is logged and a
    // default-constructed ActionOutcome is returned.
    if (action_ == QLatin1String("uninstall")) {
        Q_EMIT update(0, QStringLiteral("Uninstalling..."), widgetName(), QString(), QString());
        try {
            const CommandResult removed = uninstallPackage();
            return {removed.ok(), removed.out, removed.err};
        } catch (const std::exception &error) {
            return {true, QString(), errorTrace(error)};
        }
    }
    if (action_ == QLatin1String("install")) {
        Q_EMIT update(50, QStringLiteral("Installing..."), widgetName(), QString(), QString());
        ActionOutcome outcome;
        try {
            outcome = installPackage();
        } catch (const std::exception &error) {
            outcome = {false, QString(), errorTrace(error)};
        }
        // The version is read after the attempt, whether it failed or not, so the final status
        // shows what is on the machine, with "False" when isInstalled gives no value.
        const std::optional<QString> version = Program(component_).isInstalled(false);
        // Only a successful install with a known version has its package kept.
        if (outcome.succeeded && version)
            keepInstalledPackage(*version);
        // afterFailure_ is published only on installPackage's failure path. When it says
        // RolledBack, the status names the rollback version instead.
        const AfterFailure after = published(afterFailure_);
        const QString status = after.kind == AfterFailure::Kind::RolledBack
                                   ? QStringLiteral("Rolled back to %1").arg(rollback_.version)
                                   : version.value_or(QStringLiteral("False"));
        Q_EMIT update(100, status, widgetName(), outcome.out, outcome.err);
        return outcome;
    }
    VLOG_ERROR(QStringLiteral("Unknown action '%1' in InstallWorker").arg(action_));
    return {};
}

CommandResult InstallWorker::uninstallPackage()
{
    auto service = std::make_shared<Service>(component_);
    Program program(component_, service);
    VLOG_DEBUG(QStringLiteral("Made programUtils.Program for '%1'").arg(component_));
    VLOG_DEBUG(QStringLiteral("Going to attempt to uninstall %1...").arg(component_));
    return program.uninstall();
}

InstallWorker::ActionOutcome InstallWorker::installPackage()
{
    // For any component other than vexa-core, a missing file is only logged and the install is
    // still attempted.
    if (!QFileInfo::exists(packagePath_)) {
        VLOG_ERROR(QStringLiteral("Cannot find package file '%1' for '%2'").arg(packagePath_, component_));
        if (component_ == kCore) {
            VLOG_ERROR(kCoreAbort);
            return {false, QString(), kCoreAbort};
        }
    }
    VLOG_DEBUG(QStringLiteral("About to install package '%1'").arg(packagePath_));
    // resolveDependencies_ chooses installWithDependencies over a plain install.
    const CommandResult installed = resolveDependencies_ ? Program::installWithDependencies(packagePath_)
                                                         : Program::install(packagePath_);
    VLOG_DEBUG(QStringLiteral("Done installing pakcage file. result: %1")
                   .arg(Program::succeeded(installed) ? QStringLiteral("Success") : QStringLiteral("Fail")));
    // On failure the dependency text leads the error, and undoFailedInstall runs and is published
    // before returning, so runAction can build its status from it.
    if (!Program::succeeded(installed)) {
        VLOG_DEBUG(QStringLiteral("Installation of '%1' failed, not doing any post-install").arg(component_));
        const QString error = failureText(installed);
        const AfterFailure after = undoFailedInstall();
        publish(afterFailure_, after);
        if (!after.text.isEmpty())
            VLOG_ERROR(QStringLiteral("The install of %1 failed: %2; %3").arg(component_, firstLine(error), after.text));
        return {false, installed.out, error};
    }
    publish(packageInstalled_, true);
    publish(restartNeeded_, Program::restartNeeded(installed));
    if (Program::restartNeeded(installed))
        VLOG_WARNING(QStringLiteral("%1 is installed; a restart of the machine finishes it").arg(component_));

    Service service(component_);
    // Service states are restored only when they were recorded and belong to this same service
    // name.
    if (serviceStates_.recorded && service.name() == serviceStates_.states.serviceName)
        restoreService(service);
    return {true, installed.out, installed.err};
}

AfterFailure InstallWorker::undoFailedInstall()
{
    // now holds the state right after the failed install; the messages name that state even after
    // later calls change it.
    const PackageStatus now = Program(component_).state(false);
    // removeHalfDone reads the state afresh and uninstalls only a package that needs repair; it
    // returns an empty string when there was nothing to remove.
    const auto removeHalfDone = [this, &now]() -> QString {
        if (!Program(component_).state(false).needsRepair())
            return QString();
        const CommandResult removed = uninstallPackage();
        return removed.ok() ? QStringLiteral("the %1 package it left was removed").arg(stateName(now.state))
                            : QStringLiteral("the %1 package it left could not be removed: %2")
                                  .arg(stateName(now.state), firstLine(removed.err));
    };
    const auto joined = [](const QString &first, const QString &second) {
        return second.isEmpty() ? first : first + QStringLiteral("; ") + second;
    };
    // Rollback is tried only when a rollback version is set and that exact version is not already
    // installed; for example, rollback_ 1.2 with 1.2 still installed skips straight to the
    // half-done cleanup.
    if (!rollback_.version.isEmpty() && !(now.installed() && now.version == rollback_.version)) {
        QString why;
        if (rollback_.package.isEmpty()) {
            why = QStringLiteral("no package of %1 is kept").arg(rollback_.version);
        } else if (const std::optional<QString> bad = keptPackages::verify(rollback_.package, rollback_.digest)) {
            why = *bad;
        } else {
            VLOG_INFO(QStringLiteral("Putting %1 %2 back from '%3'").arg(component_, rollback_.version, rollback_.package));
            const CommandResult back = Program::install(rollback_.package);
            // A rollback counts only if the reinstall succeeded and the component then reads as
            // installed.
            if (Program::succeeded(back) && Program(component_).state(false).installed())
                return {AfterFailure::Kind::RolledBack, QStringLiteral("rolled back to %1").arg(rollback_.version)};
            why = QStringLiteral("the install of %1 failed too: %2").arg(rollback_.version, firstLine(failureText(back)));
        }
        // Each case where the rollback did not happen still tries the half-done removal, and the
        // two messages are joined with "; ".
        return {AfterFailure::Kind::NotRolledBack, joined(QStringLiteral("could not roll back: ") + why, removeHalfDone())};
    }
    const QString removed = removeHalfDone();
    if (removed.isEmpty())
        return {};
    // Without a rollback, the kind depends on whether the component is still present after the
    // removal attempt: Removed if not, NotRolledBack if so.
    return {Program(component_).state(false).present() ? AfterFailure::Kind::NotRolledBack : AfterFailure::Kind::Removed,
            removed};
}

void InstallWorker::keepInstalledPackage(const QString &version)
{
    // With no kept folder set, packages are never kept.
    if (keptFolder_.isEmpty())
        return;
    // A package not kept only means no rollback to this version later: the install stands.
    if (const std::optional<QString> error = keptPackages::Store(keptFolder_).keep(component_, version, packagePath_, packageDigest_))
        VLOG_WARNING(QStringLiteral("The package of %1 %2 is not kept for a later rollback: %3")
                         .arg(component_, version, *error));
}

void InstallWorker::restoreService(Service &service)
{
    const ServiceStates &before = serviceStates_.states;
    const QString &mode = serviceStates_.workerMode;
    // A service that was not installed before is left at its defaults unless a worker mode is set.
    if (!before.installed && mode.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("Service not installed, keeping with default states"));
        return;
    }
    QString autostart = before.autostart;
    QString running = before.running;
    // A worker mode overrides both recorded states with the same value.
    if (!mode.isEmpty()) {
        autostart = mode;
        running = mode;
        VLOG_INFO(QStringLiteral("Setting worker mode to '%1' for '%2' from vks value").arg(mode, component_));
    }
    if (!autostart.isEmpty())
        VLOG_INFO(QStringLiteral("Setting autostart for '%1' to '%2'").arg(component_, autostart));
    const bool autostartSet = service.setAutostart(autostart);
    VLOG_DEBUG(QStringLiteral("Autostart result: '%1'").arg(autostartSet ? QStringLiteral("True")
                                                                           : QStringLiteral("False")));

    const QString current = service.isRunning(false);
    const auto shown = [](const QString &state) { return state.isEmpty() ? QStringLiteral("False") : state; };
    VLOG_DEBUG(QStringLiteral("Comparing service running states: %1 <-> %2").arg(shown(running), shown(current)));
    // Running states are compared as strings, and an empty string means not running, so an empty
    // recorded state and an empty current state leave the service alone.
    if (running == current)
        return;
    VLOG_DEBUG(QStringLiteral("%1 %2 to match with previous state")
                   .arg(running.isEmpty() ? QStringLiteral("Stopping") : QStringLiteral("Starting"),
                        component_));
    // The service is stopped in both cases, so one running in a different mode is restarted in the
    // recorded one.
    service.stop(true);
    if (running.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("The %1 service was previously not running, so we're stopping it")
                       .arg(service.name()));
        return;
    }
    VLOG_DEBUG(QStringLiteral("Starting %1 in %2 to match previous state").arg(service.name(), running));
    service.start(running);
}
