// What the install page and the headless install stage share: which components to uninstall and
// install, the queue of install workers, the vx.conf update and replacement.
#pragma once

#include "pages/stageSupport.h"
#include "utils/programs/installWorker.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

class InstallUninstallBase {
public:
    virtual ~InstallUninstallBase();

    QString local_storage_directory;
    std::shared_ptr<WorkerQueue> install_queue = std::make_shared<WorkerQueue>();
    stageSupport::ScreenRows screen_ids{QStringLiteral("Installing:")};
    stageSupport::ProgramCache programs;
    int update_count = 0;
    QTimer wintimer;
    std::shared_ptr<Service> worker_service;  // the worker component's, for the install page
    QString worker_mode;

    // The installed version cut down to MAJOR.MINOR-BUILD form, or nothing when not installed.
    std::optional<QString> getInstalledVersion(const QString &name);

    QList<moduleUtils::Component> getUninstallComponents();
    QList<moduleUtils::Component> getInstallComponents();

    // Queues one worker; action is "install" or "uninstall" (anything else throws
    // std::invalid_argument).
    InstallWorker *createInstallThread(const moduleUtils::Component &component, const QString &action,
                                       const QString &workerMode = QString());

    // Merges the supervisor and domain into vx.conf through the farm API.
    void updateLocalConfig(const QString &vx_supervisor, const QString &vx_domain);

    // Replaces the installed vx.conf with the given file, keeping a dated copy of the old one.
    static void replaceVxConf(const QString &path);


protected:
    // What the shared logic needs from the stage or page.
    virtual QObject *receiver() = 0;
    virtual std::shared_ptr<moduleUtils::Manifest> stageManifest() const = 0;
    virtual QString stageOsKey() const = 0;
    virtual QString stageGroup() const = 0;
    virtual QStringList stageInstallComponents() const = 0;
    virtual QStringList stageUninstallComponents() const = 0;
    virtual void update(int percent, const QString &status, const QString &widget_name,
                        const QString &stdoutText, const QString &stderrText) = 0;
    virtual void uninstallFinished(const QString &widget_name, bool success,
                                   const QString &stdoutText, const QString &stderrText) = 0;

    std::vector<std::unique_ptr<InstallWorker>> workers_;
};
