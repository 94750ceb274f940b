// The install worker: a thread that uninstalls or installs one component with the host's package
// tools and, after an install, puts the component's farm service back into the start mode and
// running state it had before, or into the worker mode the user chose.
#pragma once

#include "utils/base/commandRunner.h"
#include "utils/base/workerThread.h"
#include "utils/services/serviceUtils.h"

#include <QString>
#include <optional>

// A service as it was when an install was queued, plus the worker mode chosen for the worker.
struct InstallServiceStates {
    bool recorded = false;  // false for uninstalls: nothing to restore
    ServiceStates states;
    QString workerMode;     // "service", "desktop" or empty
};

class InstallWorker final : public WorkerThread {
    Q_OBJECT
public:
    // The Windows Installer status for a restart that the installer has begun.
    static constexpr int kRestartInitiated = 1641;

    // action is "install" or "uninstall".
    InstallWorker(const QString &componentName, const QString &package_path,
                  const QString &action, const QString &widget_name,
                  const InstallServiceStates &service_states, QObject *parent = nullptr);
    // A package tool cannot be interrupted: waits for the action still running. One that has not
    // begun is not begun.
    ~InstallWorker() override;

    const QString &component() const { return component_; }
    const QString &packagePath() const { return packagePath_; }
    const QString &action() const { return action_; }
    const InstallServiceStates &serviceStates() const { return serviceStates_; }

    // After the result. The package tool installed the package (status 0, or 1641 for a restart
    // the installer began); false for an uninstall, a failed install and a worker that never ran.
    bool packageInstalled() const { return published(packageInstalled_); }
    // The package tool's output, or the trace of an action that raised.
    QString stdoutText() const { return published(stdoutText_); }
    QString stderrText() const { return published(stderrText_); }

Q_SIGNALS:
    void update(int percent, const QString &status, const QString &widget_name,
                const QString &stdoutText, const QString &stderrText);

private:
    // How one action ended. An uninstall that raised counts as done: the package tool did not
    // report a failure.
    struct ActionOutcome {
        bool succeeded = false;
        QString out;
        QString err;
    };

    // The result is None when the action succeeded, Cancelled when the worker was stopped before it
    // began, and Failed otherwise, with the tool's error output (or what failed) as its text.
    Outcome work() override;
    ActionOutcome runAction();
    CommandResult uninstallPackage();
    ActionOutcome installPackage();
    void restoreService(Service &service);

    const QString component_;
    const QString packagePath_;
    const QString action_;
    const InstallServiceStates serviceStates_;

    // Published by the run.
    bool packageInstalled_ = false;
    QString stdoutText_;
    QString stderrText_;
};
