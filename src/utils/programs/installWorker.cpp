#include "utils/programs/installWorker.h"

#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/programs/programUtils.h"
#include "utils/platform/windowsApi.h"

#include <QFileInfo>
#include <exception>
#include <memory>

namespace {

const QString kCore = QStringLiteral("vexa-core");
const QString kCoreAbort = QStringLiteral("Errored out on core.  Aborting.");

QString errorTrace(const std::exception &error)
{
    return QStringLiteral("Traceback: %1").arg(QString::fromLocal8Bit(error.what()));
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
    if (cancelRequested())
        return {Error::Cancelled, QStringLiteral("The %1 of %2 was cancelled before it began").arg(action_, component_)};
    const bool windows = platform::current() == platform::Os::Windows;
    if (windows) {
        VLOG_DEBUG(QStringLiteral("coInitializing COM for Windows (%1)").arg(widgetName()));
        windowsApi::windowsApi().comInitialize();
    }
    ActionOutcome outcome;
    try {
        outcome = runAction();
    } catch (const std::exception &error) {
        // Nothing escapes the thread: the trace becomes the error text.
        outcome.err = errorTrace(error);
    } catch (...) {
        outcome.err = QStringLiteral("Traceback: unknown error");
    }
    publish(stdoutText_, outcome.out);
    publish(stderrText_, outcome.err);
    VLOG_DEBUG(QStringLiteral("Install worker emiting finished signal (%1)").arg(component_));
    if (windows) {
        VLOG_DEBUG(QStringLiteral("unInitializing COM for Windows (%1)").arg(widgetName()));
        windowsApi::windowsApi().comUninitialize();
    }
    if (outcome.succeeded)
        return {};
    return {Error::Failed, !outcome.err.isEmpty() ? outcome.err
                                                   : QStringLiteral("The %1 of %2 failed").arg(action_, component_)};
}

InstallWorker::ActionOutcome InstallWorker::runAction()
{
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
        const std::optional<QString> version = Program(component_).isInstalled(false);
        Q_EMIT update(100, version.value_or(QStringLiteral("False")), widgetName(), outcome.out, outcome.err);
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
    if (!QFileInfo::exists(packagePath_)) {
        VLOG_ERROR(QStringLiteral("Cannot find package file '%1' for '%2'").arg(packagePath_, component_));
        if (component_ == kCore) {
            VLOG_ERROR(kCoreAbort);
            return {false, QString(), kCoreAbort};
        }
    }
    VLOG_DEBUG(QStringLiteral("About to install package '%1'").arg(packagePath_));
    const CommandResult installed = Program::install(packagePath_);
    VLOG_DEBUG(QStringLiteral("Done installing pakcage file. result: %1")
                   .arg(installed.ok() ? QStringLiteral("Success") : QStringLiteral("Fail")));
    if (installed.status != 0 && installed.status != kRestartInitiated) {
        VLOG_DEBUG(QStringLiteral("Installation of '%1' failed, not doing any post-install").arg(component_));
        return {false, installed.out, installed.err};
    }
    publish(packageInstalled_, true);

    Service service(component_);
    if (serviceStates_.recorded && service.name() == serviceStates_.states.serviceName)
        restoreService(service);
    return {installed.status == 0, installed.out, installed.err};
}

void InstallWorker::restoreService(Service &service)
{
    const ServiceStates &before = serviceStates_.states;
    const QString &mode = serviceStates_.workerMode;
    if (!before.installed && mode.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("Service not installed, keeping with default states"));
        return;
    }
    QString autostart = before.autostart;
    QString running = before.running;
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
    if (running == current)
        return;
    VLOG_DEBUG(QStringLiteral("%1 %2 to match with previous state")
                   .arg(running.isEmpty() ? QStringLiteral("Stopping") : QStringLiteral("Starting"),
                        component_));
    service.stop(true);
    if (running.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("The %1 service was previously not running, so we're stopping it")
                       .arg(service.name()));
        return;
    }
    VLOG_DEBUG(QStringLiteral("Starting %1 in %2 to match previous state").arg(service.name(), running));
    service.start(running);
}
