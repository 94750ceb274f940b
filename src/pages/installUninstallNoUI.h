// The headless install stage: after the download stage, uninstalls and installs one component at a
// time, keeps vx.conf pointed at the chosen supervisor and domain, prints the report box and
// signals done.
#pragma once

#include "pages/installReport.h"
#include "pages/installUninstallBase.h"
#include "utils/core/registration.h"

#include "pages/runReport.h"

#include <QObject>
#include <optional>

class InstallUninstallNoUI : public QObject, public InstallUninstallBase {
    Q_OBJECT
public:
    static constexpr int progressCheckMs = 3000;

    InstallUninstallNoUI(const Registration &registration, const QString &vksPath, bool useCurses,
                         QObject *parent = nullptr);
    ~InstallUninstallNoUI() override;

    std::optional<int> startupFailure;  // nothing to work from

    ThreadScheduler install_scheduler{nullptr, 1};
    Registration registration;
    bool use_curses = false;
    QString selected_component_group;
    QString manifest_file_path;
    std::shared_ptr<moduleUtils::Manifest> manifest;
    QString selected_manifest_os_key;
    QStringList install_components;
    QStringList uninstall_components;
    QList<moduleUtils::Component> uninstall_components_for_report;
    // Where each action's outcome is recorded; set by the headless run, may stay unset.
    runReport::RunReport *run_report = nullptr;

    // The report of the final versions, in report order.
    installReport::Entries buildReport();

    // Whether the Windows supervisor post-install script must run after these installs: the first
    // vexa-supervisor among them has a version of 7.0 or more (hyphens read as full stops).
    static bool supervisorPostInstallWanted(const QList<moduleUtils::Component> &installs);

public Q_SLOTS:
    void start();
    void installStarted();
    void installFinished();

Q_SIGNALS:
    void doneSignal(bool done);

protected:
    QObject *receiver() override { return this; }
    std::shared_ptr<moduleUtils::Manifest> stageManifest() const override { return manifest; }
    QString stageOsKey() const override { return selected_manifest_os_key; }
    QString stageGroup() const override { return selected_component_group; }
    QStringList stageInstallComponents() const override { return install_components; }
    QStringList stageUninstallComponents() const override { return uninstall_components; }
    void update(int percent, const QString &status, const QString &widget_name,
                const QString &stdoutText, const QString &stderrText) override;
    void uninstallFinished(const QString &widget_name, bool success, const QString &stdoutText,
                           const QString &stderrText) override;

private:
    void checkProgress();
    void queueActions();
    // The end of the stage: post-install, report box, done.
    void wrapUp();
    // Whether the component's package failed to download or its digest check in this run.
    bool downloadFailed(const QString &name) const;
    void recordOutcome(const QString &widget_name, const QString &action, bool success,
                       const QString &stderrText);
    void recordVersionsAfter();
    void runSupervisorPostInstall_Windows();

    QStringList queuedInstalls_;
    QList<moduleUtils::Component> installs_;  // the components to install, as decided at start
    bool finished_ = false;
    // Installed versions as looked up before the actions, for the Windows post-install step.
    QMap<QString, std::optional<QString>> versionsBefore_;
};
