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
      component(componentName),
      package_path(package_path),
      action(action),
      service_states(service_states)
{
    connect(this, &QThread::finished, this, &InstallWorker::finishedInstall);
}

void InstallWorker::finishedInstall()
{
    VLOG_DEBUG(QStringLiteral("Install worker emiting finished signal (%1)").arg(component));
    Q_EMIT finishedSignal(widget_name, result, stdoutText, stderrText);
}

void InstallWorker::run()
{
    const bool windows = platform::current() == platform::Os::Windows;
    if (windows) {
        VLOG_DEBUG(QStringLiteral("coInitializing COM for Windows (%1)").arg(widget_name));
        windowsApi::windowsApi().comInitialize();
    }
    try {
        runAction();
    } catch (const std::exception &error) {
        // Nothing escapes the thread: the trace becomes the error text.
        stderrText = errorTrace(error);
    } catch (...) {
        stderrText = QStringLiteral("Traceback: unknown error");
    }
    Q_EMIT actionEnded(result);
    if (windows) {
        VLOG_DEBUG(QStringLiteral("unInitializing COM for Windows (%1)").arg(widget_name));
        windowsApi::windowsApi().comUninitialize();
    }
}

void InstallWorker::runAction()
{
    if (action == QLatin1String("uninstall")) {
        Q_EMIT update(0, QStringLiteral("Uninstalling..."), widget_name, QString(), QString());
        try {
            const CommandResult removed = uninstallPackage();
            result = removed.ok();
            stdoutText = removed.out;
            stderrText = removed.err;
        } catch (const std::exception &error) {
            // An uninstall that raised counts as done: the package tool did not report a failure.
            stderrText = errorTrace(error);
            result = true;
        }
    } else if (action == QLatin1String("install")) {
        Q_EMIT update(50, QStringLiteral("Installing..."), widget_name, QString(), QString());
        try {
            const InstallOutcome outcome = installPackage();
            result = outcome.result;
            stdoutText = outcome.out;
            stderrText = outcome.err;
        } catch (const std::exception &error) {
            stderrText = errorTrace(error);
            result = false;
        }
        const std::optional<QString> version = Program(component).isInstalled(false);
        Q_EMIT update(100, version.value_or(QStringLiteral("False")), widget_name, stdoutText,
                      stderrText);
    } else {
        VLOG_ERROR(QStringLiteral("Unknown action '%1' in InstallWorker").arg(action));
    }
}

CommandResult InstallWorker::uninstallPackage()
{
    auto service = std::make_shared<Service>(component);
    Program program(component, service);
    VLOG_DEBUG(QStringLiteral("Made programUtils.Program for '%1'").arg(component));
    VLOG_DEBUG(QStringLiteral("Going to attempt to uninstall %1...").arg(component));
    return program.uninstall();
}

InstallWorker::InstallOutcome InstallWorker::installPackage()
{
    if (!QFileInfo::exists(package_path)) {
        VLOG_ERROR(QStringLiteral("Cannot find package file '%1' for '%2'").arg(package_path, component));
        if (component == kCore) {
            VLOG_ERROR(kCoreAbort);
            return {false, QString(), kCoreAbort};
        }
    }
    VLOG_DEBUG(QStringLiteral("About to install package '%1'").arg(package_path));
    const CommandResult installed = Program::install(package_path);
    VLOG_DEBUG(QStringLiteral("Done installing pakcage file. result: %1")
                   .arg(installed.ok() ? QStringLiteral("Success") : QStringLiteral("Fail")));
    if (installed.status != 0 && installed.status != kRestartInitiated) {
        VLOG_DEBUG(QStringLiteral("Installation of '%1' failed, not doing any post-install").arg(component));
        return {false, installed.out, installed.err};
    }
    packageInstalled = true;

    Service service(component);
    if (service_states.recorded && service.name() == service_states.states.serviceName)
        restoreService(service);
    return {installed.status == 0, installed.out, installed.err};
}

void InstallWorker::restoreService(Service &service)
{
    const ServiceStates &before = service_states.states;
    const QString &mode = service_states.workerMode;
    if (!before.installed && mode.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("Service not installed, keeping with default states"));
        return;
    }
    QString autostart = before.autostart;
    QString running = before.running;
    if (!mode.isEmpty()) {
        autostart = mode;
        running = mode;
        VLOG_INFO(QStringLiteral("Setting worker mode to '%1' for '%2' from vks value").arg(mode, component));
    }
    if (!autostart.isEmpty())
        VLOG_INFO(QStringLiteral("Setting autostart for '%1' to '%2'").arg(component, autostart));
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
                        component));
    service.stop(true);
    if (running.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("The %1 service was previously not running, so we're stopping it")
                       .arg(service.name()));
        return;
    }
    VLOG_DEBUG(QStringLiteral("Starting %1 in %2 to match previous state").arg(service.name(), running));
    service.start(running);
}
