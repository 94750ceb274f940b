// The headless install stage: after the download stage, uninstalls and installs one component at a
// time, keeps vx.conf pointed at the chosen supervisor and domain, prints the report box and
// signals done.
#pragma once

#include "stages/installReport.h"
#include "stages/installUninstallBase.h"
#include "utils/core/registration.h"

#include "stages/runReport.h"

#include <QObject>
#include <functional>
#include <optional>

class InstallUninstallNoUI : public QObject, public InstallUninstallBase {
    Q_OBJECT
public:
    static constexpr int progressCheckMs = 3000;

    InstallUninstallNoUI(const Registration &registration, const QString &vksPath, bool useCurses,
                         QObject *parent = nullptr);
    ~InstallUninstallNoUI() override;

    // Nothing to work from: the status the run ends with and why.
    const std::optional<StartupFailure> &startupFailure() const { return startupFailure_; }
    // The status a stage that stopped before its first action ends the run with (a run journal
    // that cannot be trusted); nothing when it went on.
    std::optional<int> stopStatus() const { return stopStatus_; }
    // Where each action's outcome is recorded; the headless run sets it, it may stay unset.
    void setRunReport(runReport::RunReport *report) { run_report_ = report; }

    // Whether start() has queued the actions.
    bool hasStarted() const { return started_; }
    // Ctrl-C or SIGTERM: the action running finishes, the rest is not started (see
    // dropActionsNotStarted); the stage then ends as usual, its dropped actions "interrupted".
    void stopAfterCurrentAction();

    // Asks the package tool for a component's installed version; called once the actions are over.
    using VersionLookup = std::function<std::optional<QString>(const QString &component)>;

    // The report of the final versions, in report order; a component whose action failed, was
    // rolled back or was not done says so instead of a version.
    installReport::Entries buildReport(const VersionLookup &versionNow);

public Q_SLOTS:
    void start();
    void installStarted();
    void installFinished();

Q_SIGNALS:
    void doneSignal(bool done);

protected:
    QObject *receiver() override { return this; }
    void update(int percent, const QString &status, const QString &widget_name,
                const QString &stdoutText, const QString &stderrText) override;
    void uninstallFinished(const QString &widget_name, bool success, const QString &stdoutText,
                           const QString &stderrText) override;

private:
    void checkProgress();
    // Merges the kickstart's vx_supervisor and vx_domain into vx.conf; afterInstall: its outcome
    // is the one the run is judged by.
    void writeFarmSettings(bool afterInstall);
    // A run whose last write after an install failed ends with an error in the report (status 3).
    void reportUnwrittenFarmSettings();
    void queueActions();
    // The end of the stage: post-install, report box, done.
    void wrapUp();
    // Finishes what an interrupted run left half done, into the report; false when the run must stop.
    bool recoverInterruptedRun();
    // The components whose package failed to download or its digest check in this run.
    QMap<QString, QString> failedDownloads() const;
    void recordHeldBack(const heldBack::Held &held);
    void recordInstallOutcome(const InstallWorker &worker, bool success);
    void recordOutcome(const QString &widget_name, const QString &action, bool success,
                       const QString &stderrText);
    void recordVersionsAfter(const VersionLookup &versionNow);
    // Whether the component is also queued for install.
    bool reinstalled(const QString &name) const;

    std::optional<StartupFailure> startupFailure_;
    std::optional<int> stopStatus_;
    QMap<QString, QString> rolledBack_;  // component -> the version put back after its install failed
    ThreadScheduler install_scheduler_{nullptr, 1};
    QTimer wintimer_;
    Registration registration_;
    bool use_curses_ = false;
    QList<moduleUtils::Component> uninstall_components_for_report_;
    runReport::RunReport *run_report_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
    // Whether the farm settings reached vx.conf after the last install; nothing: no install wrote.
    std::optional<bool> farmSettingsWritten_;
    // Whether the last write of the farm settings, after an install or not, reached vx.conf.
    std::optional<bool> lastFarmSettingsWrite_;
    // What the report box shows instead of a version for a component whose action did not succeed;
    // empty when every action of the component succeeded.
    QString outcomeText(const QString &component) const;
    // Installed versions as looked up before the actions, for the run report.
    QMap<QString, std::optional<QString>> versionsBefore_;
};
