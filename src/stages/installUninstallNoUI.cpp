/*
 * Runs the install stage without a page. After finishing what an interrupted run left half done,
 * it chooses the uninstalls and installs, queues one worker per action on the scheduler, and shows
 * each worker's progress on the console or a curses screen. Every outcome goes into the run
 * report, and at the end it prints the install report and emits doneSignal. Calls go in this
 * order: queueActions, then installStarted (vx.conf replacement and the first farm-settings
 * write), then the scheduler's start; workers then report through update, uninstallFinished and
 * their result signal; installFinished runs wrapUp once. run_report_ may be null, so each
 * recording step checks it first.
 */
#include "stages/installUninstallNoUI.h"

#include "utils/core/console.h"
#include "stages/cursesScreen.h"
#include "utils/base/log.h"
#include "utils/programs/programUtils.h"
#include "vx/configOperations.h"
#include "vx/nativeCore.h"

#include <algorithm>

namespace {

// Both the status shown when an uninstall completes and the status update() looks for, to tell a
// finished uninstall from a finished install.
const QString kUninstalled = QStringLiteral("Uninstalled");

}  // namespace

InstallUninstallNoUI::InstallUninstallNoUI(const Registration &reg, const QString &vksPath,
                                           bool useCurses, QObject *parent)
    : QObject(parent), registration_(stageSupport::unwrapped(reg)), use_curses_(useCurses)
{
    // One of two routes to installFinished; the progress timer is the other, and installFinished's
    // finished_ flag makes the second arrival do nothing.
    connect(&install_scheduler_, &QThread::finished, this, &InstallUninstallNoUI::installFinished);
    connect(&wintimer_, &QTimer::timeout, this, &InstallUninstallNoUI::checkProgress);
    // Single-shot because checkProgress re-arms it each time, so polling stops on its own once the
    // scheduler is done or wrapUp stops it.
    wintimer_.setSingleShot(true);
    if (use_curses_)
        cursesScreen::acquire();

    // On a failed selection the stage keeps only the failure and its status; nothing else is set
    // up and no manifest path is logged.
    if (!selectFromRegistration(registration_, vksPath)) {
        startupFailure_ = StartupFailure{runReport::kStatusChecksFailed, selectionProblem()};
        return;
    }
    VLOG_DEBUG(QStringLiteral("InstallUninstallNoUI manifest path is: '%1'").arg(manifest_file_path()));
}

InstallUninstallNoUI::~InstallUninstallNoUI()
{
    // Only asks the scheduler to stop; the worker it is running still finishes, which is why each
    // worker is waited for below.
    if (install_scheduler_.isRunning())
        install_scheduler_.requestStop();
    // Install workers cannot be interrupted: wait for the one still running before it is freed.
    for (const auto &worker : workers_)
        worker->wait();
}

void InstallUninstallNoUI::start()
{
    started_ = true;
    // A slot must not let an exception out: Qt would end the process without a report.
    try {
        queueActions();
    } catch (const std::exception &error) {
        const QString text = QStringLiteral("Cannot go on with the install stage: %1").arg(QString::fromLocal8Bit(error.what()));
        VLOG_ERROR(text);
        if (run_report_)
            run_report_->failRun(text);
        // If the scheduler was started before the throw, its own finish reaches installFinished;
        // otherwise nothing would, and doneSignal would never come.
        if (!install_scheduler_.isRunning())
            installFinished();
    }
}

bool InstallUninstallNoUI::recoverInterruptedRun()
{
    // A journal that cannot be trusted stops the stage with the checks-failed status; every repair
    // otherwise goes into the report as "ok" or "failed".
    const runRecovery::Outcome recovered = finishInterruptedRun();
    if (recovered.untrusted) {
        // Acting as if nothing were half done could undo what the journal would have finished.
        const QString text = QStringLiteral("Cannot go on with the install stage: %1").arg(*recovered.untrusted);
        VLOG_CRITICAL(text);
        stopStatus_ = runReport::kStatusChecksFailed;
        if (run_report_)
            run_report_->failRun(text);
        return false;
    }
    if (run_report_) {
        for (const runRecovery::Repair &repair : recovered.repairs)
            run_report_->recovered << runReport::Recovery{repair.component, repair.found, repair.done,
                                                          repair.ok ? QStringLiteral("ok") : QStringLiteral("failed")};
    }
    return true;
}

QMap<QString, QString> InstallUninstallNoUI::failedDownloads() const
{
    QMap<QString, QString> failed;
    if (!run_report_)
        return failed;
    for (const runReport::Entry &entry : run_report_->entries()) {
        // Any download entry that is not "ok" holds back that component's install. With no report
        // the map is empty, and chooseActions only finds files missing from storage.
        if (entry.action == QLatin1String("download") && entry.result != QLatin1String("ok"))
            failed.insert(entry.component, QStringLiteral("failed to download or failed its digest check"));
    }
    return failed;
}

void InstallUninstallNoUI::recordHeldBack(const heldBack::Held &held)
{
    if (!run_report_)
        return;
    runReport::Entry &entry = run_report_->entry(held.component.name, QStringLiteral("install"));
    entry.versionBefore = versionsBefore_.value(held.component.name);
    // Its own package failed: a failure. Held back for another's: not run.
    if (held.own()) {
        run_report_->fail(held.component.name, QStringLiteral("install"), held.reason);
    } else {
        entry.result = QStringLiteral("not_run");
        entry.error = held.reason;
    }
}

void InstallUninstallNoUI::queueActions()
{
    // Before the repairs, which may reinstall vexa-core and so put a stock vx.conf in place. A
    // vx.conf given with --conf replaces the file on purpose: nothing of the old one is kept.
    if (registration::text(registration_, QStringLiteral("vx_conf")).isEmpty())
        keepFarmSettings();
    if (!recoverInterruptedRun()) {
        // The scheduler was never started, so this is the only route to the stage's end.
        installFinished();
        return;
    }
    // Only the exact text "yes" turns dependency resolution on.
    setResolveDependencies(registration::text(registration_, QStringLiteral("resolve_dependencies")) == QLatin1String("yes"));
    const QList<moduleUtils::Component> installs = getInstallComponents();
    const heldBack::Choice choice = chooseActions(getUninstallComponents(), installs, failedDownloads());
    const QList<moduleUtils::Component> &uninstalls = choice.uninstalls;
    if (use_curses_) {
        cursesScreen::write(0, 0, QStringLiteral("Installing:"));
        // Sized from all requested installs, held ones included, so every row that may be written
        // is blanked first.
        const int rows = std::max(uninstalls.size(), installs.size());
        for (int row = 1; row <= rows; ++row)
            cursesScreen::write(row, 0, QString(50, QLatin1Char(' ')));
    }
    // Taken after recovery, so versionsBefore_ reflects what the repairs left installed.
    for (const moduleUtils::Component &component : manifest()->componentRecords(selected_manifest_os_key()))
        versionsBefore_.insert(component.name, getInstalledVersion(component.name));

    for (const moduleUtils::Component &component : uninstalls) {
        createInstallThread(component, QStringLiteral("uninstall"));
        uninstall_components_for_report_ << component;
        if (run_report_)
            run_report_->entry(component.name, QStringLiteral("uninstall")).versionBefore =
                versionsBefore_.value(component.name);
    }
    const QString workerModeValue = registration::text(registration_, QStringLiteral("worker_mode"));
    int heldIndex = 0;
    for (const moduleUtils::Component &component : installs) {
        // heldIndex only moves forward on a name match, so this expects choice.held to list the
        // held installs in the same order as installs.
        if (heldIndex < choice.held.size() && choice.held.at(heldIndex).component.name == component.name) {
            // Never handed to the package tool: its file is missing or was removed after a failed
            // digest check, or what it depends on stays as it is.
            recordHeldBack(choice.held.at(heldIndex++));
            continue;
        }
        InstallWorker *worker = createInstallThread(
            component, QStringLiteral("install"),
            component.name == QLatin1String("vexa-worker") ? workerModeValue : QString());
        // The raw worker pointer stays valid because workers_ owns each worker until the
        // destructor has waited for it.
        connect(worker, &WorkerThread::result, this, [this, worker](WorkerThread::Error error) {
            recordInstallOutcome(*worker, error == WorkerThread::Error::None);
        });
        if (run_report_)
            run_report_->entry(component.name, QStringLiteral("install")).versionBefore =
                versionsBefore_.value(component.name);
    }
    // For an upgrade ("u") no skip entries are written.
    if (run_report_ && selected_component_group() != QLatin1String("u")) {
        // Asked for, but already installed and current.
        for (const moduleUtils::Component &component : getSkipComponents(installs)) {
            runReport::Entry &skip = run_report_->entry(component.name, QStringLiteral("skip"));
            skip.versionBefore = versionsBefore_.value(component.name);
            skip.result = QStringLiteral("skipped");
        }
    }
    install_scheduler_.updateQueue(install_queue());
    // What the scheduler's start sets off runs here, on the main thread, so that vx.conf is in place
    // before the first worker runs (a queued notification could arrive after it).
    installStarted();
    install_scheduler_.start();
    VLOG_DEBUG(QStringLiteral("Starting timer for windows lousy handling of posix threads"));
    wintimer_.start(progressCheckMs);
}

void InstallUninstallNoUI::checkProgress()
{
    VLOG_DEBUG(QStringLiteral("Checking progress..."));
    // Either flag ends polling; the finished_ guard in installFinished keeps the scheduler's own
    // signal from wrapping up a second time.
    if (install_scheduler_.isFinished() || install_scheduler_.has_finished) {
        VLOG_DEBUG(QStringLiteral("Scheduler is finished.  Wrapping up manually..."));
        installFinished();
        return;
    }
    wintimer_.start(progressCheckMs);
}

void InstallUninstallNoUI::installStarted()
{
    VLOG_RUNNING(QStringLiteral("InstallUninstallNoUI"), QStringLiteral("installStarted"));
    const QString conf = registration::text(registration_, QStringLiteral("vx_conf"));
    if (!conf.isEmpty()) {
        // A failed replacement is logged by replaceVxConf but only recorded as a run failure when
        // a report exists; the settings write below runs either way.
        if (const std::optional<QString> error = replaceVxConf(conf); error && run_report_)
            run_report_->failRun(QStringLiteral("vx.conf was not replaced: %1").arg(*error));
    }
    writeFarmSettings(false);
}

void InstallUninstallNoUI::writeFarmSettings(bool afterInstall)
{
    // updateLocalConfig returns false only when there was something to merge and the write failed.
    const bool written = updateLocalConfig(registration::text(registration_, QStringLiteral("vx_supervisor")),
                                           registration::text(registration_, QStringLiteral("vx_domain")));
    // Before the first install vx.conf may not exist yet, and an uninstall may take it away with its
    // package: what counts is the last write after an install, or the last one of a run that
    // installs nothing.
    if (afterInstall)
        farmSettingsWritten_ = written;
    lastFarmSettingsWrite_ = written;
}

void InstallUninstallNoUI::reportUnwrittenFarmSettings()
{
    // The last write after an install counts, else the last write of any kind, else success.
    // Example: false before the first install, then true after it: farmSettingsWritten_ is true
    // and nothing is reported.
    if (farmSettingsWritten_.value_or(lastFarmSettingsWrite_.value_or(true)))
        return;
    const QVariantMap settings = localConfigSettings(registration::text(registration_, QStringLiteral("vx_supervisor")),
                                                     registration::text(registration_, QStringLiteral("vx_domain")));
    // The reason points to the earlier log when the farm API loaded, else quotes its load error.
    const QString reason = vx::available() ? QStringLiteral("see the log above")
                                           : QStringLiteral("the farm API is not available: %1").arg(vx::native::loadError());
    const QString text = QStringLiteral("vx.conf was not updated with the farm settings (%1): %2")
                             .arg(settings.keys().join(QStringLiteral(", ")), reason);
    VLOG_ERROR(text);
    if (run_report_)
        run_report_->failRun(text);
}

void InstallUninstallNoUI::update(int percent, const QString &status, const QString &widget_name,
                                  const QString &, const QString &)
{
    const QString name = stageSupport::displayName(widget_name);
    // The name is padded to the longest row key and the status right-aligned in 15 columns.
    // Example: with a 12-character key, "Uninstalled" follows the name after 4 spaces.
    const QString line = name.leftJustified(screen_ids().longestKey()) + status.rightJustified(15);
    if (use_curses_)
        cursesScreen::write(screen_ids().row(name), 0, line);
    else
        stageSupport::printLine(line);
    // Each completed action rewrites the farm settings, since a package may have taken vx.conf
    // away or brought a stock one; only a non-"Uninstalled" status counts as an after-install
    // write.
    if (percent >= 100)
        writeFarmSettings(status != kUninstalled);
}

void InstallUninstallNoUI::recordOutcome(const QString &widget_name, const QString &action, bool success,
                                         const QString &stderrText)
{
    if (!run_report_)
        return;
    const QString name = stageSupport::displayName(widget_name);
    if (success) {
        run_report_->entry(name, action).result = QStringLiteral("ok");
        return;
    }
    run_report_->fail(name, action,
                     stderrText.trimmed().isEmpty() ? QStringLiteral("%1 of %2 failed").arg(action, name)
                                                    : stderrText.trimmed());
}

void InstallUninstallNoUI::recordInstallOutcome(const InstallWorker &worker, bool success)
{
    const AfterFailure after = worker.afterFailure();
    // Kept even with no report, because buildReport shows "Rolled back to" from it.
    if (after.kind == AfterFailure::Kind::RolledBack)
        rolledBack_.insert(worker.component(), worker.rollbackVersion());
    if (!run_report_)
        return;
    if (success) {
        recordOutcome(worker.widgetName(), QStringLiteral("install"), true, QString());
        return;
    }
    const QString tool = worker.stderrText().trimmed();
    QString error = tool.isEmpty() ? QStringLiteral("install of %1 failed").arg(worker.component()) : tool;
    // The rollback's own text follows the tool's error on a new line; the result is then changed
    // from failed to rolled_back.
    if (!after.text.isEmpty())
        error += QStringLiteral("\n") + after.text;
    run_report_->fail(worker.component(), QStringLiteral("install"), error);
    if (after.kind == AfterFailure::Kind::RolledBack)
        run_report_->entry(worker.component(), QStringLiteral("install")).result = QStringLiteral("rolled_back");
}

void InstallUninstallNoUI::recordVersionsAfter(const VersionLookup &versionNow)
{
    if (!run_report_)
        return;
    for (const runReport::Entry &entry : run_report_->entries())
        run_report_->entry(entry.component, entry.action).versionAfter = versionNow(entry.component);
}

void InstallUninstallNoUI::uninstallFinished(const QString &widget_name, bool success,
                                             const QString &, const QString &stderrText)
{
    recordOutcome(widget_name, QStringLiteral("uninstall"), success, stderrText);
    const bool reinstalled = this->reinstalled(stageSupport::displayName(widget_name));
    if (success) {
        // At 10 the row does not look finished while a reinstall of the same component is queued,
        // and update() does not write the farm settings. A plain uninstall reaches 100 and writes
        // them as a non-install write.
        update(reinstalled ? 10 : 100, kUninstalled, widget_name, QString(), QString());
        return;
    }
    update(reinstalled ? 10 : 0, reinstalled ? QStringLiteral("Uninstall failed") : QStringLiteral("Failed Uninstall"),
           widget_name, QString(), QString());
    VLOG_ERROR(QStringLiteral("Uninstall failed: %1").arg(stderrText));
    // The base has dropped the actions not yet started but for the installs of what this run
    // removed already.
}

void InstallUninstallNoUI::stopAfterCurrentAction()
{
    // The count of dropped actions is not used; wrapUp checks stopRequested() and closes the
    // pending entries as interrupted.
    dropActionsNotStarted();
}

QString InstallUninstallNoUI::outcomeText(const QString &component) const
{
    if (!run_report_)
        return QString();
    QString text;
    for (const runReport::Entry &entry : run_report_->entries()) {
        if (entry.component != component)
            continue;
        // Any failed entry wins at once; "Rolled back" replaces "Not run", and "Not run" is only
        // set when nothing else was. Empty means every entry succeeded or was skipped, and the
        // caller then shows a version.
        if (entry.result == QLatin1String("failed"))
            return QStringLiteral("Failed");
        if (entry.result == QLatin1String("rolled_back"))
            text = QStringLiteral("Rolled back");
        else if (text.isEmpty() && (entry.result == QLatin1String("not_run") || entry.result == QLatin1String("interrupted")))
            text = QStringLiteral("Not run");
    }
    return text;
}

installReport::Entries InstallUninstallNoUI::buildReport(const VersionLookup &versionNow)
{
    installReport::Entries report;
    // Checks rolledBack_ first, then the report's outcome, then the version now, with absent shown
    // when none is installed.
    const auto shown = [&](const QString &name, const QString &absent) {
        if (rolledBack_.contains(name))
            return QStringLiteral("Rolled back to %1").arg(rolledBack_.value(name));
        const QString outcome = outcomeText(name);
        return outcome.isEmpty() ? versionNow(name).value_or(absent) : outcome;
    };
    for (const moduleUtils::Component &component : uninstall_components_for_report_)
        installReport::set(report, component.name, shown(component.name, QStringLiteral("Uninstalled")));
    const bool upgrade = selected_component_group() == QLatin1String("u");
    for (const moduleUtils::Component &component : manifest()->componentRecords(selected_manifest_os_key())) {
        // An upgrade lists the components installed before the run; other groups list those named
        // in install_components.
        const bool listed = upgrade ? versionsBefore_.value(component.name).has_value()
                                    : install_components().contains(component.name);
        if (listed)
            installReport::set(report, component.name, shown(component.name, QStringLiteral("--")));
    }
    return report;
}

void InstallUninstallNoUI::installFinished()
{
    if (finished_)
        return;  // the scheduler's notification and the progress check may both get here
    finished_ = true;
    // finished_ is set before wrapUp, so a throw inside it cannot lead to a second wrap-up;
    // doneSignal(true) is still emitted so the caller does not wait forever.
    try {
        wrapUp();
    } catch (const std::exception &error) {
        const QString text = QStringLiteral("Cannot finish the install stage: %1").arg(QString::fromLocal8Bit(error.what()));
        VLOG_ERROR(text);
        if (run_report_)
            run_report_->failRun(text);
        Q_EMIT doneSignal(true);
    }
}

void InstallUninstallNoUI::wrapUp()
{
    wintimer_.stop();
    VLOG_RUNNING(QStringLiteral("InstallUninstallNoUI"), QStringLiteral("installFinished"));
    runSupervisorPostInstall();
    // Released before the report is written to the console, so the report is not drawn over the
    // curses screen.
    if (use_curses_)
        cursesScreen::release();
    // Must run before forgetFarmSettings, while the kept settings are still in hand.
    reportUnwrittenFarmSettings();
    forgetFarmSettings();
    // Asked afresh, as the answers cached earlier are from before the actions, but once a component:
    // nothing changes the packages from here on, and each question starts the package tool.
    QMap<QString, std::optional<QString>> asked;
    // asked lives only for this call and is captured by reference, so versionNow is used only
    // within wrapUp.
    const VersionLookup versionNow = [&asked](const QString &name) {
        auto found = asked.constFind(name);
        if (found == asked.constEnd())
            found = asked.insert(name, Program(name).isInstalled(false));
        return *found;
    };
    if (run_report_) {
        // Actions dropped after a failed uninstall, or by a stop, never ran.
        run_report_->closePending(stopRequested() ? QStringLiteral("interrupted") : QStringLiteral("not_run"));
        recordVersionsAfter(versionNow);
    }
    const QString report =
        installReport::format(installReport::title(selected_component_group()), buildReport(versionNow));
    console::writeOut(report);
    Q_EMIT doneSignal(true);
}

bool InstallUninstallNoUI::reinstalled(const QString &name) const
{
    // Held-back installs are never queued, so a held component counts as not reinstalled.
    for (const moduleUtils::Component &component : queuedInstalls()) {
        if (component.name == name)
            return true;
    }
    return false;
}
