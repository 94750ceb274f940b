/*
 * Shared engine of the install and uninstall stages. For the selected OS key and component group,
 * it picks from the manifest which components to remove, install or skip, comparing each one's
 * cut-down installed version with the manifest version. createInstallThread turns each chosen
 * action into an InstallWorker on install_queue_, and every action is queued before the first
 * runs. Each worker is hooked to beginStep and endStep, which record it in the run journal under
 * journalMutex_. A failed uninstall prunes the queue, and dropActionsNotStarted does the same on a
 * stop. Around the package actions, keepFarmSettings, updateLocalConfig and forgetFarmSettings
 * carry the farm's vx.conf settings across a removal, and the supervisor script and worker service
 * steps follow the installs.
 */
#include "stages/installUninstallBase.h"

#include "stages/installReport.h"
#include "utils/platform/configPaths.h"
#include "utils/platform/generalUtils.h"
#include "utils/core/convertDict.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/base/systemCommands.h"
#include "utils/base/fileOwnership.h"
#include "utils/base/log.h"
#include "vx/configFileWriting.h"
#include "vx/configOperations.h"

#include "utils/programs/keptPackages.h"
#include "utils/programs/programUtils.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace {

// Writes the settings named in order as a Python-style dict for the log, skipping absent keys and
// showing no others: {vx_domain: d} with order supervisor, domain gives {'vx_domain': 'd'}.
QString pythonDict(const QVariantMap &settings, const QStringList &order)
{
    QStringList items;
    for (const QString &key : order) {
        if (settings.contains(key))
            items << QStringLiteral("'%1': '%2'").arg(key, settings.value(key).toString());
    }
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Copies the installed vx.conf, with its times and permissions, to backup (a copy of the same
// day is overwritten). False when no complete copy exists afterwards.
bool backUpVxConf(const QString &installed, const QString &backup)
{
    // QFile::copy does not overwrite, so an older backup of the same day is removed first. A
    // directory at that path, or a file that cannot be removed, ends the backup without copying.
    if (QFileInfo(backup).isDir() || (QFile::exists(backup) && !QFile::remove(backup)))
        return false;
    if (!QFile::copy(installed, backup))
        return false;
    QFile original(installed);
    QFile copy(backup);
    // Copying the times is best effort: when the copy cannot be opened it keeps its own times, and
    // the backup still counts as made.
    if (copy.open(QIODevice::ReadWrite)) {
        copy.setFileTime(original.fileTime(QFileDevice::FileAccessTime), QFileDevice::FileAccessTime);
        copy.setFileTime(original.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
    }
    return true;
}

}  // namespace

InstallUninstallBase::~InstallUninstallBase() = default;

std::optional<QString> InstallUninstallBase::getInstalledVersion(const QString &name)
{
    // Each installed version is cut down before it is compared with the manifest version: 7.1.2-3
    // compares as 7.1.2. Not installed gives nullopt.
    const std::optional<QString> installed = programs_.installedVersion(name);
    if (!installed)
        return std::nullopt;
    return installReport::cutDownVersion(*installed);
}

QList<moduleUtils::Component> InstallUninstallBase::getUninstallComponents()
{
    const QString group = selected_component_group();
    const bool wholeSet = group == QLatin1String("u") || group == QLatin1String("n");
    const QString version = manifest()->version();
    const QStringList &toInstall = install_components();
    const QStringList &toUninstall = uninstall_components();
    QList<moduleUtils::Component> components = manifest()->componentRecords(selected_manifest_os_key());
    // Reversed, so removals go from the last component of the manifest to the first.
    std::reverse(components.begin(), components.end());

    QList<moduleUtils::Component> given;
    for (const moduleUtils::Component &component : components) {
        const std::optional<QString> installed = getInstalledVersion(component.name);
        // A component that is not installed is never given for removal, in any group.
        if (!installed) {
            VLOG_DEBUG(group == QLatin1String("u")
                           ? QStringLiteral("skipping %1 for upgrade because it's not installed").arg(component.name)
                           : QStringLiteral("Skipping uninstall of %1 because it's not installed").arg(component.name));
            continue;
        }
        // Groups u and n remove every installed component of the manifest; any other group takes
        // only the requested removals.
        if (!wholeSet) {
            if (!toUninstall.contains(component.name))
                continue;
            // A requested removal is dropped when the component is already current and is also
            // requested for install, since it would only be put back as it is.
            if (*installed == version && toInstall.contains(component.name)) {
                VLOG_DEBUG(QStringLiteral("Skipping uninstall of %1 becasue the user ignored it.").arg(component.name));
                continue;
            }
        }
        given << component;
    }
    return given;
}

QList<moduleUtils::Component> InstallUninstallBase::getInstallComponents()
{
    const QString group = selected_component_group();
    const QString version = manifest()->version();
    const QStringList &toInstall = install_components();
    QList<moduleUtils::Component> given;
    for (const moduleUtils::Component &component : manifest()->componentRecords(selected_manifest_os_key())) {
        const std::optional<QString> installed = getInstalledVersion(component.name);
        // In group u every component of the manifest that is installed, or present though no
        // version is found, is reinstalled, whatever was requested and whatever its version.
        if (group == QLatin1String("u")) {
            // A package left half done is no installed and current one: the upgrade puts it right.
            if (!installed && !programs_.present(component.name)) {
                VLOG_DEBUG(QStringLiteral("skipping %1 for upgrade because it's not installed").arg(component.name));
                continue;
            }
        } else if (!toInstall.contains(component.name)) {
            VLOG_DEBUG(QStringLiteral("skipping install for %1 because it was not requested to be installed")
                           .arg(component.name));
            continue;
        } else if (installed && *installed == version) {
            VLOG_DEBUG(QStringLiteral("Skipping install of %1 - already installed and current").arg(component.name));
            continue;
        }
        given << component;
    }
    return given;
}

QList<moduleUtils::Component> InstallUninstallBase::getSkipComponents(const QList<moduleUtils::Component> &installs)
{
    QList<moduleUtils::Component> skipped;
    // An upgrade requests nothing, so it skips nothing.
    if (selected_component_group() == QLatin1String("u"))
        return skipped;
    for (const moduleUtils::Component &component : manifest()->componentRecords(selected_manifest_os_key())) {
        if (!install_components().contains(component.name))
            continue;
        // A requested component is skipped when the given installs hold no component of that name,
        // for example because it is already current.
        const bool installing = std::any_of(installs.begin(), installs.end(), [&](const moduleUtils::Component &queued) {
            return queued.name == component.name;
        });
        if (!installing)
            skipped << component;
    }
    return skipped;
}

QList<InstallUninstallBase::PageRow> InstallUninstallBase::pageRows()
{
    QList<PageRow> rows;
    const QString version = manifest()->version();
    const QList<moduleUtils::Component> components = manifest()->componentRecords(selected_manifest_os_key());
    // position is the component's index in the manifest's order for the selected OS key, counting
    // the components left out too.
    for (int position = 0; position < components.size(); ++position) {
        const moduleUtils::Component &component = components.at(position);
        const bool toInstall = install_components().contains(component.name);
        if (!toInstall && !uninstall_components().contains(component.name))
            continue;
        const std::optional<QString> installed = getInstalledVersion(component.name);
        // A requested removal of something not installed gets no row; a requested install always
        // gets one.
        if (!toInstall && !installed)
            continue;
        PageRow row;
        row.component = component;
        row.position = position;
        row.installedVersion = installed.value_or(QString());
        // unchanged marks a requested install that is already at the manifest version.
        row.unchanged = installed && *installed == version && toInstall;
        rows << row;
    }
    return rows;
}

QList<moduleUtils::Component> InstallUninstallBase::pageUninstalls()
{
    const QString version = manifest()->version();
    QList<moduleUtils::Component> given;
    // Filters getUninstallComponents again, so that in groups u and n the page also removes only
    // what the user asked for.
    for (const moduleUtils::Component &component : getUninstallComponents()) {
        // A missing version never equals the manifest version, so a component that is not
        // installed never counts as current.
        const bool current = getInstalledVersion(component.name) == std::optional<QString>(version);
        if (!uninstall_components().contains(component.name)
            || (current && install_components().contains(component.name))) {
            VLOG_DEBUG(QStringLiteral("Skipping uninstall of %1 becasue the user ignored it.").arg(component.name));
            continue;
        }
        given << component;
    }
    return given;
}

QList<moduleUtils::Component> InstallUninstallBase::pageInstalls()
{
    const QString version = manifest()->version();
    QList<moduleUtils::Component> given;
    for (const moduleUtils::Component &component : getInstallComponents()) {
        // In group u getInstallComponents keeps current components; the page drops them here.
        if (getInstalledVersion(component.name) == std::optional<QString>(version)) {
            VLOG_DEBUG(QStringLiteral("Skipping install of %1 - already installed and current").arg(component.name));
            continue;
        }
        given << component;
    }
    return given;
}

bool InstallUninstallBase::isFailureStatus(const QString &status)
{
    // Example: False, Failed to install, failed and Install failed all count as failures (ailed is
    // searched from the second character on), as does any status starting with Rolled back.
    return status == QLatin1String("False") || status.indexOf(QLatin1String("ailed"), 1) >= 1
           || status.startsWith(QLatin1String("Rolled back"));
}

heldBack::Choice InstallUninstallBase::chooseActions(const QList<moduleUtils::Component> &uninstalls,
                                                     const QList<moduleUtils::Component> &installs,
                                                     QMap<QString, QString> failed, bool checkFiles) const
{
    // The caller's failed map is taken by value, so the reasons added here stay local.
    if (checkFiles) {
        for (const moduleUtils::Component &component : installs) {
            // Only installs need their package file; a component that has already failed keeps its
            // own reason.
            if (!failed.contains(component.name)
                && !QFileInfo(stageSupport::packageFile(local_storage_directory(), component)).isFile())
                failed.insert(component.name, QStringLiteral("is not in the storage directory"));
        }
    }
    heldBack::Choice choice = heldBack::decide(uninstalls, installs, failed);
    // Every held back install is logged as an error with its reason before the caller acts on the
    // rest.
    for (const heldBack::Held &held : choice.held)
        VLOG_ERROR(held.reason);
    return choice;
}

QString InstallUninstallBase::stateFolder() const
{
    // An empty stateFolder_ falls back to the installer's state directory.
    return stateFolder_.isEmpty() ? osPaths::installerStateDir() : stateFolder_;
}

QString InstallUninstallBase::keptPackagesFolder() const
{
    return QDir(stateFolder()).filePath(QStringLiteral("packages"));
}

std::optional<QString> InstallUninstallBase::journalInHand()
{
    // Already loaded: nothing to do. beginStep calls this while holding journalMutex_.
    if (journal_)
        return std::nullopt;
    // Only the state folder's parent is made here.
    QDir().mkpath(QFileInfo(stateFolder()).absolutePath());
    auto journal = std::make_unique<runJournal::Journal>(stateFolder());
    // On a load error journal_ stays empty, so the next step tries to load again and is refused
    // while the error lasts.
    if (const std::optional<QString> error = journal->load())
        return error;
    journal_ = std::move(journal);
    return std::nullopt;
}

runRecovery::Outcome InstallUninstallBase::finishInterruptedRun()
{
    runRecovery::Outcome outcome;
    {
        QMutexLocker lock(&journalMutex_);
        QDir().mkpath(QFileInfo(stateFolder()).absolutePath());
        // Replaces any journal in hand with a fresh one on the state folder for the recovery.
        journal_ = std::make_unique<runJournal::Journal>(stateFolder());
        // The recovery gets the manifest's components for the selected OS key, the kept packages
        // folder and a way to ask for a package's state by name.
        outcome = runRecovery::finishInterruptedRun(
            *journal_, manifest()->componentRecords(selected_manifest_os_key()), keptPackagesFolder(),
            [this](const QString &name) { return programs_.get(name).state(true); });
        // A journal the recovery does not trust is dropped, so the next beginStep builds and loads
        // it anew through journalInHand.
        if (outcome.untrusted)
            journal_.reset();
    }
    // A repair changed the packages; without one the answers asked for it still hold.
    if (!outcome.repairs.isEmpty())
        programs_.forget();
    return outcome;
}

RollbackSource InstallUninstallBase::rollbackFor(const moduleUtils::Component &component)
{
    RollbackSource source;
    // The full installed version, not the cut-down one, is used to look up the kept package.
    source.version = programs_.installedVersion(component.name).value_or(QString());
    // Nothing installed: no rollback source and no lookup.
    if (source.version.isEmpty())
        return source;
    // Without a kept package of that version, only the version is set.
    if (const std::optional<keptPackages::Kept> kept =
            keptPackages::Store(keptPackagesFolder()).find(component.name, source.version)) {
        source.package = kept->path;
        source.digest = kept->digest;
    }
    return source;
}

const moduleUtils::Component *InstallUninstallBase::queuedInstall(const QString &name) const
{
    // Returns the first queued install of that name, or null; the pointer points into
    // queuedInstalls_.
    for (const moduleUtils::Component &component : queuedInstalls_) {
        if (component.name == name)
            return &component;
    }
    return nullptr;
}

std::optional<QString> InstallUninstallBase::beginStep(const moduleUtils::Component &component, const QString &action,
                                                       const std::optional<QString> &versionBefore)
{
    runJournal::Step step;
    step.component = component.name;
    const bool install = action == QLatin1String("install");
    step.phase = install ? QStringLiteral("installing") : QStringLiteral("uninstalling");
    step.versionBefore = versionBefore;
    // Every action is queued before the first runs: an uninstall knows whether an install follows.
    if (const moduleUtils::Component *installed = install ? &component : queuedInstall(component.name)) {
        // A component without its own version takes the manifest's: an empty version with manifest
        // 7.1.0 records 7.1.0.
        step.versionAfter = installed->version.isEmpty() ? manifest()->version() : installed->version;
        step.package = stageSupport::packageFile(local_storage_directory(), *installed);
        step.digest = stageSupport::verifiedDigest(*installed);
    }
    step.startedAt = QDateTime::currentDateTimeUtc();
    // The journal is touched only under journalMutex_, as in finishInterruptedRun and endStep.
    QMutexLocker lock(&journalMutex_);
    std::optional<QString> error = journalInHand();
    if (!error)
        error = journal_->begin(step);
    // Any journal error refuses the action, so nothing is changed that the journal cannot record.
    if (error)
        return QStringLiteral("Not changing %1: the run journal cannot record it: %2").arg(component.name, *error);
    return std::nullopt;
}

void InstallUninstallBase::endStep(const QString &component, const QString &action, bool succeeded)
{
    // A successful uninstall with an install queued for the same name leaves its journal step
    // open, and that install's end closes it.
    if (action == QLatin1String("uninstall") && succeeded && queuedInstall(component))
        return;  // the step goes on with its install
    // Only a removal with no install following forgets the kept package; a failed removal keeps
    // it.
    if (action == QLatin1String("uninstall") && succeeded) {
        // Removed for good: no rollback will want its package.
        if (const std::optional<QString> error = keptPackages::Store(keptPackagesFolder()).forget(component))
            VLOG_WARNING(QStringLiteral("The kept package of %1 stays: %2").arg(component, *error));
    }
    QMutexLocker lock(&journalMutex_);
    // Without a journal in hand (none loaded, or dropped as untrusted) there is no step to finish.
    if (!journal_)
        return;
    // A failed finish leaves the step in the journal and is logged as an error.
    if (const std::optional<QString> error = journal_->finish(component))
        VLOG_ERROR(QStringLiteral("The run journal keeps the step of %1: %2").arg(component, *error));
}

InstallWorker *InstallUninstallBase::createInstallThread(const moduleUtils::Component &component,
                                                         const QString &action, const QString &workerMode)
{
    // Any action other than install or uninstall throws before anything is queued.
    if (action != QLatin1String("install") && action != QLatin1String("uninstall"))
        throw std::invalid_argument(
            QStringLiteral("'action' must be either the strings 'install' or 'uninstall', not: '%1'")
                .arg(action).toStdString());
    // Every queued action clears the remembered worker service, so it is kept only while the
    // vexa-worker install is the last action queued.
    worker_service_.reset();

    InstallServiceStates states;
    // Only installs record the service's states before they run, together with the chosen worker
    // mode.
    if (action == QLatin1String("install")) {
        auto service = std::make_shared<Service>(component.name);
        states.recorded = true;
        states.states = service->states();
        states.workerMode = workerMode;
        VLOG_DEBUG(QStringLiteral("Service states for '%1': {'service_name': '%2', 'installed': %3, "
                                  "'autostart': '%4', 'running': '%5', 'worker_mode': '%6'}")
                       .arg(component.name, states.states.serviceName,
                            states.states.installed ? QStringLiteral("True") : QStringLiteral("False"),
                            states.states.autostart, states.states.running, workerMode));
        // Each install overwrites worker_mode_, which putWorkerServiceInChosenMode reads.
        worker_mode_ = workerMode;
        if (component.name == QLatin1String("vexa-worker"))
            worker_service_ = service;
    }

    const QString widget_name = stageSupport::componentTag(component.name);
    const QString packagePath = stageSupport::packageFile(local_storage_directory(), component);
    VLOG_DEBUG(QStringLiteral("Adding %1 thread for '%2'").arg(action, widget_name));
    // workers_ owns the worker; the queue and the hooks use the raw pointer.
    auto worker = std::make_unique<InstallWorker>(component.name, packagePath, action, widget_name, states);
    InstallWorker *raw = worker.get();
    if (action == QLatin1String("install")) {
        // Installs get the rollback source for the installed version, the folder packages are kept
        // in, the verified digest of the new package and the resolve-dependencies setting.
        raw->setRollback(rollbackFor(component));
        raw->setKeptPackagesFolder(keptPackagesFolder());
        raw->setPackageDigest(stageSupport::verifiedDigest(component));
        raw->setResolveDependencies(resolveDependencies_);
    }
    // Read when the action is queued, before any action runs, and carried into beginStep by the
    // hook.
    const std::optional<QString> versionBefore = programs_.installedVersion(component.name);
    // The hooks run beginStep before the action and endStep after it.
    raw->setActionHooks([this, component, action, versionBefore] { return beginStep(component, action, versionBefore); },
                        [this, name = component.name, action](bool succeeded) { endStep(name, action, succeeded); });
    // Progress is passed on to update in the context of receiver().
    QObject::connect(raw, &InstallWorker::update, receiver(),
                     [this](int percent, const QString &status, const QString &name,
                            const QString &out, const QString &err) { update(percent, status, name, out, err); });
    if (action == QLatin1String("uninstall")) {
        // A failed removal drops every action not yet started (a half-removed farm must not get
        // new packages on top), but for the installs of components this run has removed already:
        // nothing is left removed without its replacement. The queue is pruned on the worker's own
        // thread, before its end wakes the scheduler, which would otherwise start the next action.
        QObject::connect(raw, &WorkerThread::result, raw,
                         [this, name = component.name](WorkerThread::Error error) {
                             // removedMutex_ guards removedThisRun_ across the workers' threads.
                             QMutexLocker lock(&removedMutex_);
                             // A successful removal only records the component, so that a later
                             // failure keeps its install.
                             if (error == WorkerThread::Error::None) {
                                 removedThisRun_.insert(name);
                                 return;
                             }
                             QList<WorkerThread *> kept;
                             // The drain ends at the first null from takeNoWait and runs on the
                             // failing worker's thread.
                             while (WorkerThread *next = install_queue_->takeNoWait()) {
                                 const auto *queued = static_cast<InstallWorker *>(next);
                                 if (queued->action() == QLatin1String("install")
                                     && removedThisRun_.contains(queued->component()))
                                     kept << next;
                             }
                             // Put back in the order they were taken.
                             for (WorkerThread *next : kept)
                                 install_queue_->put(next);
                         },
                         Qt::DirectConnection);
        // The page is told of each uninstall's end, with its widget name and output.
        QObject::connect(raw, &WorkerThread::result, receiver(), [this, raw](WorkerThread::Error error) {
            uninstallFinished(raw->widgetName(), error == WorkerThread::Error::None, raw->stdoutText(),
                              raw->stderrText());
        });
    }
    // Queued first, then owned by workers_, so workers_.back() is the last action created.
    install_queue_->put(raw);
    workers_.push_back(std::move(worker));
    screen_ids_.add(component.name);
    if (action == QLatin1String("install"))
        queuedInstalls_ << component;
    return raw;
}

int InstallUninstallBase::dropActionsNotStarted()
{
    // stopRequested_ is set before anything is dropped.
    stopRequested_ = true;
    QSet<QString> uninstalling;  // every uninstall of this run; those still waiting are taken out
    // The set starts with every uninstall this run created, whether started or not.
    for (const auto &worker : workers_) {
        if (worker->action() == QLatin1String("uninstall"))
            uninstalling.insert(worker->component());
    }
    // One pass over the waiting actions as one step, so the scheduler cannot start one meanwhile;
    // a component's uninstall always waits before its install.
    const int dropped = install_queue_->retain([&uninstalling](WorkerThread *waiting) {
        // In queue order, a waiting uninstall is dropped and taken out of the set, so when its
        // install comes later the component no longer counts.
        const auto *worker = static_cast<const InstallWorker *>(waiting);
        if (worker->action() == QLatin1String("uninstall")) {
            uninstalling.remove(worker->component());
            return false;
        }
        // An install is kept only when its uninstall has already started. Example: A removed with
        // its install waiting keeps that install; B with both actions waiting loses both; C with
        // only an install loses it.
        return uninstalling.contains(worker->component());
    });
    VLOG_INFO(QStringLiteral("Stopping: %1 action(s) not started are dropped; the one running finishes").arg(dropped));
    return dropped;
}

bool InstallUninstallBase::updateLocalConfig(const QString &vx_supervisor, const QString &vx_domain)
{
    VLOG_RUNNING(QStringLiteral("InstallUninstallBase"), QStringLiteral("updateLocalConfig"));
    QVariantMap settings = localConfigSettings(vx_supervisor, vx_domain);
    // Kept settings are added back only while vx.conf exists, that is once a package has put it
    // back.
    if (!keptFarmSettings_.isEmpty() && QFileInfo::exists(generalUtils::getVxConfPath())) {
        // Only once a package has put vx.conf back: the remembered settings it lacks.
        const QVariantMap now = farmSettingsNow();
        QStringList restored;
        for (auto kept = keptFarmSettings_.cbegin(); kept != keptFarmSettings_.cend(); ++kept) {
            // A stock file brought by the reinstall holds its own defaults (vx_supervisor = localhost).
            if (now.value(kept.key()).toString() == kept->toString() || settings.contains(kept.key()))
                continue;
            settings.insert(kept.key(), kept.value());
            restored << kept.key();
        }
        if (!restored.isEmpty())
            VLOG_INFO(QStringLiteral("Putting back the vx.conf settings the package removal took away: %1")
                          .arg(restored.join(QStringLiteral(", "))));
    }
    // Nothing to write counts as success.
    if (settings.isEmpty())
        return true;
    // What is written now is what the farm's file holds from here on.
    for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting) {
        // Only keys already kept take the written value; a new key is not added to the kept
        // settings.
        if (keptFarmSettings_.contains(setting.key()))
            keptFarmSettings_.insert(setting.key(), setting->toString());
    }
    // update_count_ logs this line once per object, though every call writes.
    if (update_count_ == 0) {
        VLOG_INFO(QStringLiteral("Updating local config with %1")
                      .arg(pythonDict(settings, {QStringLiteral("vx_supervisor"), QStringLiteral("vx_domain")})));
        update_count_ = 1;
    }
    const QVariantMap texts = generalUtils::convertDict(settings);
    // When set, writeLocalConfig_ takes the place of vx::updatelocalconfig, just as
    // readLocalConfig_ replaces vx::localconfig.
    return writeLocalConfig_ ? writeLocalConfig_(texts) : vx::updatelocalconfig(texts);
}

QVariantMap InstallUninstallBase::farmSettingsNow() const
{
    return readLocalConfig_ ? readLocalConfig_() : vx::localconfig();
}

QString InstallUninstallBase::keptFarmSettingsPath() const
{
    return QDir(stateFolder()).filePath(QStringLiteral("farm-settings.json"));
}

void InstallUninstallBase::keepFarmSettings()
{
    keptFarmSettings_.clear();
    // Group n keeps nothing and leaves any saved file alone.
    if (selected_component_group() == QLatin1String("n"))
        return;
    QString error;
    if (QFileInfo::exists(generalUtils::getVxConfPath())) {
        const QVariantMap now = farmSettingsNow();
        for (auto setting = now.cbegin(); setting != now.cend(); ++setting) {
            // Only settings with non-empty text are kept.
            if (!setting->isNull() && !setting->toString().isEmpty())
                keptFarmSettings_.insert(setting.key(), setting->toString());
        }
    }
    // Settings kept by a run that did not get to its end (killed after removing vexa-core, and
    // vx.conf with it) are the farm's: they win over what the file holds now, which may be the
    // stock file of a reinstall the killed run or its repair made.
    const std::optional<QByteArray> saved = fileOwnership::readOwnFile(keptFarmSettingsPath(), 64 * 1024, &error);
    // A read error is only warned about; the run goes on with what the file holds now.
    if (!error.isEmpty())
        VLOG_WARNING(QStringLiteral("The farm settings a run before kept are not used: %1").arg(error));
    if (saved) {
        const QVariantMap before = QJsonDocument::fromJson(*saved).object().toVariantMap();
        // Saved keys overwrite the current ones; keys found only in the current file stay.
        for (auto setting = before.cbegin(); setting != before.cend(); ++setting)
            keptFarmSettings_.insert(setting.key(), setting->toString());
        VLOG_INFO(QStringLiteral("The farm settings a run that did not end kept will be put back: %1")
                      .arg(before.keys().join(QStringLiteral(", "))));
    }
    error.clear();
    QDir().mkpath(QFileInfo(stateFolder()).absolutePath());
    // Writes only when something is kept: the folder is made private, then the file is written
    // with mode 0600. An empty set writes nothing and warns of nothing.
    if (keptFarmSettings_.isEmpty() || !fileOwnership::makePrivateFolder(stateFolder(), &error)
        || !fileOwnership::replaceFile(keptFarmSettingsPath(),
                                       QJsonDocument(QJsonObject::fromVariantMap(keptFarmSettings_)).toJson(), 0600,
                                       &error)) {
        if (!error.isEmpty())
            VLOG_WARNING(QStringLiteral("The farm settings are not kept for a run after a kill: %1").arg(error));
    }
}

void InstallUninstallBase::forgetFarmSettings()
{
    // The memory is always cleared; the saved file is removed only when vx.conf exists.
    keptFarmSettings_.clear();
    // Without a vx.conf now (a failed install of vexa-core), a later run still needs them.
    if (QFileInfo::exists(generalUtils::getVxConfPath()))
        QFile::remove(keptFarmSettingsPath());
}

QVariantMap InstallUninstallBase::localConfigSettings(const QString &vx_supervisor, const QString &vx_domain) const
{
    QVariantMap settings;
    // Group n writes no settings.
    if (selected_component_group() == QLatin1String("n"))
        return settings;
    if (!vx_supervisor.isEmpty()) {
        const bool local = vx_supervisor.contains(QLatin1String("localhost"))
                           || vx_supervisor == QLatin1String("127.0.0.1");
        if (!local || install_components().contains(QLatin1String("vexa-supervisor")))
            settings.insert(QStringLiteral("vx_supervisor"), vx_supervisor);
    }
    // An empty domain is left out.
    if (!vx_domain.isEmpty())
        settings.insert(QStringLiteral("vx_domain"), vx_domain);
    return settings;
}

std::optional<QString> InstallUninstallBase::replaceVxConf(const QString &path)
{
    // Every failure is logged as an error and returned as text; nullopt means success or nothing
    // to do.
    const auto failure = [](const QString &text) {
        VLOG_ERROR(text);
        return std::optional<QString>(text);
    };
    if (!QFileInfo::exists(path))
        return failure(QStringLiteral("Given vx.conf '%1' does not exist").arg(path));
    const QString installed = generalUtils::getVxConfPath();
    // The given text is read in full before anything is written, and the installed file is left
    // alone when it is the given file itself: opening it for writing first would empty both.
    QFile given(path);
    if (!given.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("Could not read '%1'; '%2' is left untouched").arg(path, installed));
    const QByteArray text = given.readAll();
    const QFileInfo installedInfo(installed);
    // Both paths resolve to the same file: nothing is written.
    if (installedInfo.exists()
        && installedInfo.canonicalFilePath() == QFileInfo(path).canonicalFilePath()) {
        VLOG_INFO(QStringLiteral("Given vx.conf '%1' is the installed vx.conf; nothing to replace").arg(path));
        return std::nullopt;
    }
    if (installedInfo.exists()) {
        VLOG_INFO(QStringLiteral("Replacing installed vx.conf with given vx.conf from '%1'").arg(path));
        // The backup is the vx.conf path plus a dot and today's date as eight digits: year, month,
        // day.
        const QString backup = installed + QLatin1Char('.') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        // Without the copy the farm's settings would be lost if the given file is wrong.
        if (!backUpVxConf(installed, backup))
            return failure(QStringLiteral("Could not back up '%1' to '%2'; '%1' is left untouched").arg(installed, backup));
    }
    // In one step: a reader (or a kill) never finds half a file.
    if (const std::optional<QString> error = vx::detail::replaceConfigBytes(installed, text))
        return failure(QStringLiteral("Could not replace '%1' with '%2': %3").arg(installed, path, *error));
    return std::nullopt;
}

bool InstallUninstallBase::supervisorPostInstallWanted(const QList<moduleUtils::Component> &installs)
{
    // Only the first vexa-supervisor in the list decides.
    for (const moduleUtils::Component &component : installs) {
        if (component.name != QLatin1String("vexa-supervisor"))
            continue;
        QString version = component.version;
        // Dashes count as dots: 7-0-3 gives 7 and 0, so true; 6.9 gives false; a version without
        // two numbers, empty for one, gives false.
        version.replace(QLatin1Char('-'), QLatin1Char('.'));
        const QStringList parts = version.split(QLatin1Char('.'));
        bool okMajor = false;
        bool okMinor = false;
        const int major = parts.value(0).toInt(&okMajor);
        const int minor = parts.value(1).toInt(&okMinor);
        return okMajor && okMinor && (major > 7 || (major == 7 && minor >= 0));  // the first one only
    }
    return false;
}

void InstallUninstallBase::runSupervisorPostInstall()
{
    // Other platforms run nothing.
    if (platform::current() == platform::Os::Windows)
        runSupervisorPostInstall_Windows();
}

void InstallUninstallBase::runSupervisorPostInstall_Windows()
{
    // Decided from what this run queued for install (chosen with the versions looked up before the
    // actions), not from the requested list: a current supervisor is not installed and needs no script.
    if (!supervisorPostInstallWanted(queuedInstalls_))
        return;
    // The script sits under the default install directory, and its path is written with
    // backslashes.
    QString script = osPaths::defaultInstallDir_Windows() + QStringLiteral("/utils/supe_postinstall.bat");
    script.replace(QLatin1Char('/'), QLatin1Char('\\'));
    generalUtils::RunOptions options;
    // The command runs with an environment that has Python removed.
    options.env = generalUtils::environmentWithoutPython();
    const std::optional<CommandResult> result = generalUtils::runSystemCommand(QStringList{script}, options);
    // Status and output are logged only when the command gave a result.
    if (result)
        VLOG_INFO(QStringLiteral("status:%1\nstdout:%2\nstderr:%3").arg(result->status).arg(result->out, result->err));
}

InstallUninstallBase::WorkerModeOutcome InstallUninstallBase::putWorkerServiceInChosenMode()
{
    // No vexa-worker install was the last action queued: nothing to do.
    if (!worker_service_)
        return WorkerModeOutcome::NothingToDo;
    // The worker service is remembered only while the worker's install is the last action queued.
    // That install dropped after a failed uninstall, or failed in the package tool, ends the run's
    // changes to the worker as for every other action: no service is started for a package that is
    // not there.
    const InstallWorker &workerInstall = *workers_.back();
    // An unfinished worker, or a package that was not installed, leaves the service untouched.
    if (!workerInstall.isFinished() || !workerInstall.packageInstalled()) {
        VLOG_INFO(QStringLiteral("The worker was not installed; its service is left as it is"));
        return WorkerModeOutcome::InstallNotDone;
    }
    // Any mode other than service is treated as desktop.
    const QString mode = worker_mode_ == serviceUtils::kService ? serviceUtils::kService : serviceUtils::kDesktop;
    // The autostart step reports its own problems (a desktop autostart cannot be set on Linux).
    worker_service_->setAutostart(mode);
    // Autostart is set first; only a failed start is reported here.
    if (!worker_service_->start(mode)) {
        VLOG_ERROR(QStringLiteral("Could not start the worker as '%1'").arg(mode));
        return WorkerModeOutcome::StartFailed;
    }
    return WorkerModeOutcome::Set;
}
