// What the install page and the headless install stage share: which components to uninstall and
// install, the queue of install workers, the vx.conf update and replacement, the Windows
// supervisor post-install and the worker service's mode at the end. No widgets: the page shows
// what the workers report through update and uninstallFinished.
#pragma once

#include "stages/heldBack.h"
#include "stages/runJournal.h"
#include "stages/runRecovery.h"
#include "stages/stageBase.h"
#include "stages/stageSupport.h"
#include "utils/download/threadScheduler.h"
#include "utils/programs/installWorker.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class InstallUninstallBase : public StageBase {
public:
    ~InstallUninstallBase() override;

    const std::shared_ptr<WorkerQueue> &install_queue() const { return install_queue_; }
    stageSupport::ScreenRows &screen_ids() { return screen_ids_; }
    const stageSupport::ScreenRows &screen_ids() const { return screen_ids_; }
    stageSupport::ProgramCache &programs() { return programs_; }
    // The worker component's service, remembered when its install was the last action queued.
    const std::shared_ptr<Service> &worker_service() const { return worker_service_; }
    // The worker mode passed with the last install queued.
    const QString &worker_mode() const { return worker_mode_; }
    // The components queued for install so far, in queue order.
    const QList<moduleUtils::Component> &queuedInstalls() const { return queuedInstalls_; }

    // The installed version cut down to MAJOR.MINOR-BUILD form, or nothing when not installed.
    std::optional<QString> getInstalledVersion(const QString &name);

    QList<moduleUtils::Component> getUninstallComponents();
    QList<moduleUtils::Component> getInstallComponents();
    // The components asked for but left alone because they are installed and current: those of
    // install_components (manifest order) not among installs. None for an upgrade.
    QList<moduleUtils::Component> getSkipComponents(const QList<moduleUtils::Component> &installs);

    // The install page's view of the same choice. Its rows: every component of this machine's
    // list that is in one of the two lists and is to be installed or installed now, in list order;
    // `unchanged` when it is installed, current and to be installed (no action touches it).
    struct PageRow {
        moduleUtils::Component component;
        int position = 0;  // its place in the manifest's list, from 0
        bool unchanged = false;
        QString installedVersion;
    };
    QList<PageRow> pageRows();
    // The page acts only on what changes: the uninstalls of getUninstallComponents() that the
    // user asked for and that are not current and to be installed, and the installs of
    // getInstallComponents() that are not current (also for an upgrade).
    QList<moduleUtils::Component> pageUninstalls();
    QList<moduleUtils::Component> pageInstalls();
    // Whether a status the workers or the page report is a failure: the word False, or "ailed"
    // from its second character on ("Failed Uninstall", "Uninstall failed").
    static bool isFailureStatus(const QString &status);

    // Nothing removed before its replacement is in hand: the uninstalls and installs given, without
    // the components whose package is not in hand and those of the run that depend on them.
    // failed: component -> why its package is not in hand, as the end of "whose package ..."; with
    // checkFiles, an install whose file is not in the storage directory is added to them.
    heldBack::Choice chooseActions(const QList<moduleUtils::Component> &uninstalls,
                                   const QList<moduleUtils::Component> &installs,
                                   QMap<QString, QString> failed = {}, bool checkFiles = true) const;

    // Where the run journal and the kept packages live: the installer's state folder
    // (osPaths::installerStateDir) unless set (tests).
    void setStateFolder(const QString &folder) { stateFolder_ = folder; }
    QString stateFolder() const;
    QString keptPackagesFolder() const;
    // Installs let the platform's resolver bring missing dependencies (resolve_dependencies).
    void setResolveDependencies(bool resolve) { resolveDependencies_ = resolve; }
    bool resolveDependencies() const { return resolveDependencies_; }

    // Before the first action: finishes what an interrupted run left half done (runRecovery) and
    // forgets the versions looked up before it. With untrusted set, nothing may be changed.
    runRecovery::Outcome finishInterruptedRun();

    // Queues one worker; action is "install" or "uninstall" (anything else throws
    // std::invalid_argument). Before its package tool runs, the worker records its step in the
    // run journal, and takes it off once the component's change is over.
    InstallWorker *createInstallThread(const moduleUtils::Component &component, const QString &action,
                                       const QString &workerMode = QString());

    // A stop asked for by the user (Ctrl-C, SIGTERM, the wizard's Cancel): the action running now
    // finishes, and of those not started only the installs of components whose uninstall has
    // already begun are kept, so a stop never leaves a component removed that was to be put back.
    // Returns how many actions were dropped; stopRequested() is true from then on.
    int dropActionsNotStarted();
    bool stopRequested() const { return stopRequested_; }

    // Merges the supervisor and domain into vx.conf through the farm API, with the settings kept
    // by keepFarmSettings that the file lacks. False only when there was something to merge and
    // the write failed.
    bool updateLocalConfig(const QString &vx_supervisor, const QString &vx_domain);
    // What writes the merged settings: the farm API's vx.conf update, unless a test puts another
    // in its place.
    using LocalConfigWriter = std::function<bool(const QVariantMap &settings)>;
    void setLocalConfigWriter(LocalConfigWriter writer) { writeLocalConfig_ = std::move(writer); }
    // What reads vx.conf's settings: the farm API's, unless a test puts another in its place.
    using LocalConfigReader = std::function<QVariantMap()>;
    void setLocalConfigReader(LocalConfigReader reader) { readLocalConfig_ = std::move(reader); }
    // Before the first action: remembers the settings vx.conf holds now. Removing vexa-core takes
    // vx.conf with it, and the reinstalled package brings a stock one, so an upgrade lost the
    // farm's settings (its domain, say); from then on each update puts back the remembered
    // settings the file lacks (the kickstart's own values still win). They are also kept in the
    // state folder until the run ends, so that the run after a killed one, which finds no vx.conf,
    // still has them.
    void keepFarmSettings();
    // At the end of the actions: the kept settings are no longer needed once vx.conf is back.
    void forgetFarmSettings();
    // The settings updateLocalConfig merges into vx.conf; empty when it writes nothing.
    QVariantMap localConfigSettings(const QString &vx_supervisor, const QString &vx_domain) const;

    // Replaces the installed vx.conf with the given file in one step, keeping a dated copy of the
    // old one. The failure's text (logged), or nothing when vx.conf holds the given file.
    static std::optional<QString> replaceVxConf(const QString &path);

    // Whether the Windows supervisor post-install script must run after these installs: the first
    // vexa-supervisor among them has a version of 7.0 or more (hyphens read as full stops).
    static bool supervisorPostInstallWanted(const QList<moduleUtils::Component> &installs);
    // After the actions: on Windows, runs the supervisor post-install script when the installs
    // queued call for it; nothing on other systems.
    void runSupervisorPostInstall();
    // After the actions: when the worker component's install was the last action queued and its
    // package was installed, sets its service's autostart to the chosen mode ("service", else
    // "desktop") and starts it that way.
    enum class WorkerModeOutcome {
        NothingToDo,     // another action was queued after the worker's install, or none at all
        InstallNotDone,  // the worker's install was dropped or its package tool failed: left alone
        Set,             // put into the chosen mode and started
        StartFailed,     // the worker did not start in the chosen mode
    };
    WorkerModeOutcome putWorkerServiceInChosenMode();

protected:
    // What the shared logic needs from the stage or page.
    virtual QObject *receiver() = 0;
    virtual void update(int percent, const QString &status, const QString &widget_name,
                        const QString &stdoutText, const QString &stderrText) = 0;
    virtual void uninstallFinished(const QString &widget_name, bool success,
                                   const QString &stdoutText, const QString &stderrText) = 0;

    std::vector<std::unique_ptr<InstallWorker>> workers_;

private:
    void runSupervisorPostInstall_Windows();
    // What a failed install of the component falls back to: the installed version's kept package.
    RollbackSource rollbackFor(const moduleUtils::Component &component);
    // The install queued for the component, or nullptr.
    const moduleUtils::Component *queuedInstall(const QString &name) const;
    // The journal hooks, on the worker's thread.
    std::optional<QString> beginStep(const moduleUtils::Component &component, const QString &action,
                                     const std::optional<QString> &versionBefore);
    void endStep(const QString &component, const QString &action, bool succeeded);
    // The journal, read once; the error when it cannot be used. Under journalMutex_.
    std::optional<QString> journalInHand();

    std::shared_ptr<WorkerQueue> install_queue_ = std::make_shared<WorkerQueue>();
    stageSupport::ScreenRows screen_ids_{QStringLiteral("Installing:")};
    stageSupport::ProgramCache programs_;
    int update_count_ = 0;
    LocalConfigWriter writeLocalConfig_;
    QString keptFarmSettingsPath() const;
    QVariantMap farmSettingsNow() const;  // vx.conf's settings, through the reader tests may set

    LocalConfigReader readLocalConfig_;
    QVariantMap keptFarmSettings_;
    std::shared_ptr<Service> worker_service_;
    QString worker_mode_;
    QList<moduleUtils::Component> queuedInstalls_;
    QString stateFolder_;
    bool resolveDependencies_ = false;
    QMutex journalMutex_;
    QMutex removedMutex_;
    QSet<QString> removedThisRun_;  // components whose uninstall succeeded, on the workers' threads
    std::unique_ptr<runJournal::Journal> journal_;
    bool stopRequested_ = false;
};
