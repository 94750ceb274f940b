// The install worker: a thread that uninstalls or installs one component with the host's package
// tools and, after an install, puts the component's farm service back into the start mode and
// running state it had before, or into the worker mode the user chose. An install that fails
// leaves no half-done package behind: the version installed before is put back from its kept
// package, or what the package tool could not finish is removed.
#pragma once

#include "utils/base/commandRunner.h"
#include "utils/base/workerThread.h"
#include "utils/services/serviceUtils.h"

#include <QString>
#include <functional>
#include <optional>

// A service as it was when an install was queued, plus the worker mode chosen for the worker.
struct InstallServiceStates {
    bool recorded = false;  // false for uninstalls: nothing to restore
    ServiceStates states;
    QString workerMode;     // "service", "desktop" or empty
};

// What a failed install falls back to: the version installed before the run and its kept package.
struct RollbackSource {
    QString version;  // empty: nothing was installed before
    QString package;  // the kept package of that version; empty when none is kept
    QString digest;   // the kept package's digest, "sha256:<hex>" or "md5:<hex>"
};

// What became of a failed install.
struct AfterFailure {
    enum class Kind {
        None,         // the install did not fail, or left nothing to undo
        RolledBack,   // the version before is installed again
        NotRolledBack,  // the version before could not be put back (text says why)
        Removed,      // the half-done package was removed; nothing was installed before
    };
    Kind kind = Kind::None;
    QString text;  // "rolled back to 7.4-2", "could not roll back: no package of 7.4-2 is kept", ...
};

class InstallWorker final : public WorkerThread {
    Q_OBJECT
public:
    // The Windows Installer status for a restart that the installer has begun.
    static constexpr int kRestartInitiated = 1641;

    // Called on the worker's thread right before the package tool runs; an error text stops the
    // action (nothing is changed that the journal does not know of).
    using BeforeAction = std::function<std::optional<QString>()>;
    // Called on the worker's thread once the action, and any rollback, is over.
    using AfterAction = std::function<void(bool succeeded)>;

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

    // Settings, before start().
    void setRollback(const RollbackSource &source) { configure(rollback_, source, "rollback"); }
    const QString &rollbackVersion() const { return rollback_.version; }
    // Where the package of a successful install is kept (keptPackages); empty: not kept.
    void setKeptPackagesFolder(const QString &folder) { configure(keptFolder_, folder, "keptPackagesFolder"); }
    // The digest the download checked the package against ("md5:<hex>", "sha256:<hex>"; empty: none),
    // so that keeping it needs no second reading.
    void setPackageDigest(const QString &digest) { configure(packageDigest_, digest, "packageDigest"); }
    void setActionHooks(BeforeAction before, AfterAction after)
    {
        configure(before_, std::move(before), "beforeAction");
        configure(after_, std::move(after), "afterAction");
    }
    // Lets the platform's resolver (apt-get, dnf) bring the package's missing dependencies.
    void setResolveDependencies(bool resolve) { configure(resolveDependencies_, resolve, "resolveDependencies"); }

    // After the result. The package tool installed the package (status 0, or 3010 and 1641 for a
    // restart it needs or began); false for an uninstall, a failed install and a worker that never ran.
    bool packageInstalled() const { return published(packageInstalled_); }
    // After the result: the install is done, and a restart of the machine finishes it (Windows).
    bool restartNeeded() const { return published(restartNeeded_); }
    // After a failed install: rolled back, not rolled back, or the half-done package removed.
    AfterFailure afterFailure() const { return published(afterFailure_); }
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
    // After a failed install: the version before back, or nothing half done left.
    AfterFailure undoFailedInstall();
    void keepInstalledPackage(const QString &version);
    void restoreService(Service &service);

    const QString component_;
    const QString packagePath_;
    const QString action_;
    const InstallServiceStates serviceStates_;
    RollbackSource rollback_;
    QString keptFolder_;
    QString packageDigest_;
    BeforeAction before_;
    AfterAction after_;
    bool resolveDependencies_ = false;

    // Published by the run.
    bool packageInstalled_ = false;
    bool restartNeeded_ = false;
    AfterFailure afterFailure_;
    QString stdoutText_;
    QString stderrText_;
};
