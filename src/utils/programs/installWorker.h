// The install worker: a thread that uninstalls or installs one component with the host's package
// tools and, after an install, puts the component's farm service back into the start mode and
// running state it had before, or into the worker mode the user chose.
#pragma once

#include "utils/base/commandRunner.h"
#include "utils/services/serviceUtils.h"
#include "utils/download/threadScheduler.h"

#include <QString>
#include <optional>

// A service as it was when an install was queued, plus the worker mode chosen for the worker.
struct InstallServiceStates {
    bool recorded = false;  // false for uninstalls: nothing to restore
    ServiceStates states;
    QString workerMode;     // "service", "desktop" or empty
};

class InstallWorker : public WorkerThread {
    Q_OBJECT
public:
    // The Windows Installer status for a restart that the installer has begun.
    static constexpr int kRestartInitiated = 1641;

    // action is "install" or "uninstall".
    InstallWorker(const QString &componentName, const QString &package_path,
                  const QString &action, const QString &widget_name,
                  const InstallServiceStates &service_states, QObject *parent = nullptr);

    const QString component;
    const QString package_path;
    const QString action;
    const InstallServiceStates service_states;

    // Written on the worker's thread; read by the main thread once the thread has finished.
    bool result = false;
    // The package tool installed the package (status 0, or 1641 for a restart the installer began);
    // false for an uninstall, a failed install and a worker that never ran.
    bool packageInstalled = false;
    QString stdoutText;
    QString stderrText;

Q_SIGNALS:
    void update(int percent, const QString &status, const QString &widget_name,
                const QString &stdoutText, const QString &stderrText);
    void finishedSignal(const QString &widget_name, bool result, const QString &stdoutText,
                        const QString &stderrText);
    // Sent on the worker's own thread as its action ends, before the thread's end wakes anyone:
    // a direct connection can act before another worker starts.
    void actionEnded(bool result);

protected:
    void run() override;

private:
    struct InstallOutcome {
        bool result = false;
        QString out;
        QString err;
    };

    void finishedInstall();
    CommandResult uninstallPackage();
    InstallOutcome installPackage();
    void restoreService(Service &service);
    void runAction();
};
