/*
 * The headless install stage. The constructor loads the manifest and reads the registration's
 * lists; a problem sets startupFailure to 1. start() runs queueActions inside a guard: it records
 * versions before, queues uninstalls then installs (skipping installs whose download failed), and
 * adds skip entries. It then replaces and merges vx.conf on the main thread and starts both the
 * scheduler thread and a single-shot polling timer. Either the thread's finished signal or the
 * poll leads to installFinished. Its finished_ guard runs wrapUp once, and wrapUp prints the
 * install report and emits doneSignal. Each report step is skipped when run_report is null.
 */
#include "pages/installUninstallNoUI.h"

#include "utils/core/console.h"
#include "pages/cursesScreen.h"
#include "utils/platform/systemCommands.h"
#include "utils/core/log.h"
#include "utils/platform/platform.h"
#include "utils/programs/programUtils.h"

#include <algorithm>

InstallUninstallNoUI::InstallUninstallNoUI(const Registration &reg, const QString &vksPath,
                                           bool useCurses, QObject *parent)
    : QObject(parent), registration(stageSupport::unwrapped(reg)), use_curses(useCurses)
{
    // Both this signal and the polling timer lead to installFinished; the finished_ flag there
    // makes the second arrival do nothing.
    connect(&install_scheduler, &QThread::finished, this, &InstallUninstallNoUI::installFinished);
    connect(&wintimer, &QTimer::timeout, this, &InstallUninstallNoUI::checkProgress);
    // The timer is single-shot, and checkProgress rearms it, so polling stops once it sees the
    // scheduler finished.
    wintimer.setSingleShot(true);
    if (use_curses)
        cursesScreen::acquire();

    selected_component_group = registration::text(registration, QStringLiteral("selected_component_group"));
    const stageSupport::LoadedManifest loaded = stageSupport::loadManifest(registration, vksPath);
    if (!loaded.problem.isEmpty()) {
        VLOG_CRITICAL(loaded.problem);
        startupFailure = 1;
        return;
    }
    manifest_file_path = loaded.path;
    manifest = loaded.manifest;
    selected_manifest_os_key = loaded.osKey;
    local_storage_directory = loaded.storageDirectory;
    install_components = registration::componentList(registration, QStringLiteral("install_components"));
    uninstall_components = registration::componentList(registration, QStringLiteral("uninstall_components"));
    VLOG_DEBUG(QStringLiteral("InstallUninstallNoUI manifest path is: '%1'").arg(manifest_file_path));
}

InstallUninstallNoUI::~InstallUninstallNoUI()
{
    // requestStop drops the actions not yet started, and the loop below waits for any worker still
    // running before workers_ frees it.
    if (install_scheduler.isRunning())
        install_scheduler.requestStop();
    // Install workers cannot be interrupted: wait for the one still running before it is freed.
    for (const auto &worker : workers_)
        worker->wait();
}

void InstallUninstallNoUI::start()
{
    // A slot must not let an exception out: Qt would end the process without a report.
    try {
        queueActions();
    } catch (const std::exception &error) {
        const QString text = QStringLiteral("Cannot go on with the install stage: %1").arg(QString::fromLocal8Bit(error.what()));
        VLOG_ERROR(text);
        // When queueing failed before the scheduler started, nothing else would reach
        // installFinished, so it is called here and doneSignal still comes.
        if (run_report)
            run_report->failRun(text);
        if (!install_scheduler.isRunning())
            installFinished();
    }
}

void InstallUninstallNoUI::queueActions()
{
    const QList<moduleUtils::Component> uninstalls = getUninstallComponents();
    const QList<moduleUtils::Component> installs = getInstallComponents();
    if (use_curses) {
        cursesScreen::write(0, 0, QStringLiteral("Installing:"));
        // One blank row of 50 spaces is written for each action in the longer of the two lists.
        const int rows = std::max(uninstalls.size(), installs.size());
        for (int row = 1; row <= rows; ++row)
            cursesScreen::write(row, 0, QString(50, QLatin1Char(' ')));
    }
    // Versions are taken for every manifest component before anything runs; buildReport and the
    // report's versionBefore use them.
    for (const moduleUtils::Component &component : manifest->componentRecords(selected_manifest_os_key))
        versionsBefore_.insert(component.name, getInstalledVersion(component.name));

    // Uninstalls are queued first, so removals come ahead of installs in the queue.
    for (const moduleUtils::Component &component : uninstalls) {
        createInstallThread(component, QStringLiteral("uninstall"));
        uninstall_components_for_report << component;
        if (run_report)
            run_report->entry(component.name, QStringLiteral("uninstall")).versionBefore =
                versionsBefore_.value(component.name);
    }
    const QString workerModeValue = registration::text(registration, QStringLiteral("worker_mode"));
    for (const moduleUtils::Component &component : installs) {
        // A component whose download entry in the report is not "ok" gets a failed install entry
        // and no worker.
        if (downloadFailed(component.name)) {
            // Its file is missing or was removed after a failed digest check: never hand the
            // package tool a file that was not verified.
            const QString error = QStringLiteral("Not installing %1: its package failed to download or "
                                                 "failed its digest check").arg(component.name);
            VLOG_ERROR(error);
            run_report->entry(component.name, QStringLiteral("install")).versionBefore =
                versionsBefore_.value(component.name);
            run_report->fail(component.name, QStringLiteral("install"), error);
            continue;
        }
        InstallWorker *worker = createInstallThread(
            component, QStringLiteral("install"),
            component.name == QLatin1String("vexa-worker") ? workerModeValue : QString());
        // Only installs are connected here; uninstall outcomes come through uninstallFinished.
        connect(worker, &InstallWorker::finishedSignal, this,
                [this](const QString &name, bool result, const QString &, const QString &err) {
                    recordOutcome(name, QStringLiteral("install"), result, err);
                });
        queuedInstalls_ << component.name;
        installs_ << component;
        if (run_report)
            run_report->entry(component.name, QStringLiteral("install")).versionBefore =
                versionsBefore_.value(component.name);
    }
    if (run_report && selected_component_group != QLatin1String("u")) {
        // Asked for, but already installed and current.
        for (const moduleUtils::Component &component : manifest->componentRecords(selected_manifest_os_key)) {
            // A component that already has an install entry, including one refused for a failed
            // download, is not marked skipped.
            if (!install_components.contains(component.name) || run_report->find(component.name, QStringLiteral("install")))
                continue;
            runReport::Entry &skip = run_report->entry(component.name, QStringLiteral("skip"));
            skip.versionBefore = versionsBefore_.value(component.name);
            skip.result = QStringLiteral("skipped");
        }
    }
    install_scheduler.updateQueue(install_queue);
    // What the scheduler's start sets off runs here, on the main thread, so that vx.conf is in place
    // before the first worker runs (a queued notification could arrive after it).
    installStarted();
    install_scheduler.start();
    VLOG_DEBUG(QStringLiteral("Starting timer for windows lousy handling of posix threads"));
    // Polling starts only after the scheduler has started.
    wintimer.start(progressCheckMs);
}

void InstallUninstallNoUI::checkProgress()
{
    VLOG_DEBUG(QStringLiteral("Checking progress..."));
    // Either the thread's own finished state or the scheduler's has_finished flag ends the
    // polling.
    if (install_scheduler.isFinished() || install_scheduler.has_finished) {
        VLOG_DEBUG(QStringLiteral("Scheduler is finished.  Wrapping up manually..."));
        installFinished();
        return;
    }
    wintimer.start(progressCheckMs);
}

void InstallUninstallNoUI::installStarted()
{
    VLOG_RUNNING(QStringLiteral("InstallUninstallNoUI"), QStringLiteral("installStarted"));
    const QString conf = registration::text(registration, QStringLiteral("vx_conf"));
    if (!conf.isEmpty())
        replaceVxConf(conf);
    updateLocalConfig(registration::text(registration, QStringLiteral("vx_supervisor")),
                      registration::text(registration, QStringLiteral("vx_domain")));
}

void InstallUninstallNoUI::update(int percent, const QString &status, const QString &widget_name,
                                  const QString &, const QString &)
{
    const QString name = stageSupport::displayName(widget_name);
    const QString line = name.leftJustified(screen_ids.longestKey()) + status.rightJustified(15);
    if (use_curses)
        cursesScreen::write(screen_ids.row(name), 0, line);
    else
        stageSupport::printLine(line);
    // Each action at 100% merges the supervisor and domain into vx.conf again. uninstallFinished
    // passes 10 when a reinstall follows, so the merge waits for that install.
    if (percent >= 100)
        updateLocalConfig(registration::text(registration, QStringLiteral("vx_supervisor")),
                          registration::text(registration, QStringLiteral("vx_domain")));
}

bool InstallUninstallNoUI::downloadFailed(const QString &name) const
{
    if (!run_report)
        return false;
    const runReport::Entry *download = run_report->find(name, QStringLiteral("download"));
    // A component with no download entry counts as not failed; only an entry whose result is not
    // "ok" does.
    return download && download->result != QLatin1String("ok");
}

void InstallUninstallNoUI::recordOutcome(const QString &widget_name, const QString &action, bool success,
                                         const QString &stderrText)
{
    if (!run_report)
        return;
    const QString name = stageSupport::displayName(widget_name);
    if (success) {
        run_report->entry(name, action).result = QStringLiteral("ok");
        return;
    }
    run_report->fail(name, action,
                     stderrText.trimmed().isEmpty() ? QStringLiteral("%1 of %2 failed").arg(action, name)
                                                    : stderrText.trimmed());
}

void InstallUninstallNoUI::recordVersionsAfter()
{
    if (!run_report)
        return;
    // Every entry gets a versionAfter, including uninstall, skip and not_run entries.
    for (const runReport::Entry &entry : run_report->entries()) {
        // Asked afresh: the cached answers are from before the actions.
        run_report->entry(entry.component, entry.action).versionAfter = Program(entry.component).isInstalled(false);
    }
}

void InstallUninstallNoUI::uninstallFinished(const QString &widget_name, bool success,
                                             const QString &, const QString &stderrText)
{
    recordOutcome(widget_name, QStringLiteral("uninstall"), success, stderrText);
    // Whether an install of the same component is also queued decides the progress and wording
    // below.
    const bool reinstalled = queuedInstalls_.contains(stageSupport::displayName(widget_name));
    if (success) {
        update(reinstalled ? 10 : 100, QStringLiteral("Uninstalled"), widget_name, QString(), QString());
        return;
    }
    // Example: a failed uninstall of a component also queued for install shows "Uninstall failed"
    // at 10; otherwise it shows "Failed Uninstall" at 0, and below 100 it does not trigger the
    // config merge.
    update(reinstalled ? 10 : 0, reinstalled ? QStringLiteral("Uninstall failed") : QStringLiteral("Failed Uninstall"),
           widget_name, QString(), QString());
    VLOG_ERROR(QStringLiteral("Uninstall failed: %1").arg(stderrText));
    // Dropping every action not yet started: a half-removed farm must not get new packages on top.
    install_scheduler.requestStop();
}

installReport::Entries InstallUninstallNoUI::buildReport()
{
    installReport::Entries report;
    const auto versionNow = [](const QString &name) { return Program(name).isInstalled(false); };
    // A removed component shows "Uninstalled"; one still present shows its current version.
    for (const moduleUtils::Component &component : uninstall_components_for_report)
        installReport::set(report, component.name,
                           versionNow(component.name).value_or(QStringLiteral("Uninstalled")));
    const bool upgrade = selected_component_group == QLatin1String("u");
    for (const moduleUtils::Component &component : manifest->componentRecords(selected_manifest_os_key)) {
        // Upgrade lists every component that was installed before the run; other groups list the
        // registration's install components. A component not installed afterwards shows "--".
        const bool listed = upgrade ? versionsBefore_.value(component.name).has_value()
                                    : install_components.contains(component.name);
        if (listed)
            installReport::set(report, component.name, versionNow(component.name).value_or(QStringLiteral("--")));
    }
    return report;
}

void InstallUninstallNoUI::installFinished()
{
    if (finished_)
        return;  // the scheduler's notification and the progress check may both get here
    finished_ = true;
    // An exception from wrapUp marks the run failed, and doneSignal is still emitted so the run
    // can end.
    try {
        wrapUp();
    } catch (const std::exception &error) {
        const QString text = QStringLiteral("Cannot finish the install stage: %1").arg(QString::fromLocal8Bit(error.what()));
        VLOG_ERROR(text);
        if (run_report)
            run_report->failRun(text);
        Q_EMIT doneSignal(true);
    }
}

void InstallUninstallNoUI::wrapUp()
{
    // Stopping the timer keeps checkProgress from firing after wrap-up.
    wintimer.stop();
    VLOG_RUNNING(QStringLiteral("InstallUninstallNoUI"), QStringLiteral("installFinished"));
    if (platform::current() == platform::Os::Windows)
        runSupervisorPostInstall_Windows();
    if (use_curses)
        cursesScreen::release();
    if (run_report) {
        // Actions dropped after a failed uninstall never ran.
        run_report->closePending(QStringLiteral("not_run"));
        recordVersionsAfter();
    }
    // The report's title depends on the selected component group.
    const QString report = installReport::format(installReport::title(selected_component_group), buildReport());
    console::writeOut(report);
    Q_EMIT doneSignal(true);
}

bool InstallUninstallNoUI::supervisorPostInstallWanted(const QList<moduleUtils::Component> &installs)
{
    for (const moduleUtils::Component &component : installs) {
        if (component.name != QLatin1String("vexa-supervisor"))
            continue;
        // Example: "7.2-115" becomes "7.2.115", giving major 7 and minor 2, which is true. "6.9"
        // gives false, and a version whose first two parts are not numbers gives false.
        QString version = component.version;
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

void InstallUninstallNoUI::runSupervisorPostInstall_Windows()
{
    // Decided from what this run installs (chosen with the versions looked up before the actions),
    // not from the registration's list: a current supervisor is not installed and needs no script.
    if (!supervisorPostInstallWanted(installs_))
        return;
    // The slashes become backslashes for the Windows command line.
    QString script = QStringLiteral("c:/Program Files/zmt/vexa/utils/supe_postinstall.bat");
    script.replace(QLatin1Char('/'), QLatin1Char('\\'));
    generalUtils::RunOptions options;
    // The script runs with the environment from environmentWithoutPython.
    options.env = generalUtils::environmentWithoutPython();
    const std::optional<CommandResult> result = generalUtils::runSystemCommand(QStringList{script}, options);
    // The outcome is only logged, and only when the command returned a result; its status changes
    // nothing in the run.
    if (result)
        VLOG_INFO(QStringLiteral("status:%1\nstdout:%2\nstderr:%3").arg(result->status).arg(result->out, result->err));
}
