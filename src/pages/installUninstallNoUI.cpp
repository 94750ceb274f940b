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
    connect(&install_scheduler, &QThread::finished, this, &InstallUninstallNoUI::installFinished);
    connect(&wintimer, &QTimer::timeout, this, &InstallUninstallNoUI::checkProgress);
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
    if (install_scheduler.isRunning())
        install_scheduler.requestStop();
    // Install workers cannot be interrupted: wait for the one still running before it is freed.
    for (const auto &worker : workers_)
        worker->wait();
}

void InstallUninstallNoUI::start()
{
    const QList<moduleUtils::Component> uninstalls = getUninstallComponents();
    const QList<moduleUtils::Component> installs = getInstallComponents();
    if (use_curses) {
        cursesScreen::write(0, 0, QStringLiteral("Installing:"));
        const int rows = std::max(uninstalls.size(), installs.size());
        for (int row = 1; row <= rows; ++row)
            cursesScreen::write(row, 0, QString(50, QLatin1Char(' ')));
    }
    for (const moduleUtils::Component &component : manifest->componentRecords(selected_manifest_os_key))
        versionsBefore_.insert(component.name, getInstalledVersion(component.name));

    for (const moduleUtils::Component &component : uninstalls) {
        createInstallThread(component, QStringLiteral("uninstall"));
        uninstall_components_for_report << component;
    }
    const QString workerModeValue = registration::text(registration, QStringLiteral("worker_mode"));
    for (const moduleUtils::Component &component : installs) {
        createInstallThread(component, QStringLiteral("install"),
                            component.name == QLatin1String("vexa-worker") ? workerModeValue : QString());
        queuedInstalls_ << component.name;
    }
    install_scheduler.updateQueue(install_queue);
    // What the scheduler's start sets off runs here, on the main thread, so that vx.conf is in place
    // before the first worker runs (a queued notification could arrive after it).
    installStarted();
    install_scheduler.start();
    VLOG_DEBUG(QStringLiteral("Starting timer for windows lousy handling of posix threads"));
    wintimer.start(progressCheckMs);
}

void InstallUninstallNoUI::checkProgress()
{
    VLOG_DEBUG(QStringLiteral("Checking progress..."));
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
    if (percent >= 100)
        updateLocalConfig(registration::text(registration, QStringLiteral("vx_supervisor")),
                          registration::text(registration, QStringLiteral("vx_domain")));
}

void InstallUninstallNoUI::uninstallFinished(const QString &widget_name, bool success,
                                             const QString &, const QString &stderrText)
{
    const bool reinstalled = queuedInstalls_.contains(stageSupport::displayName(widget_name));
    if (success) {
        update(reinstalled ? 10 : 100, QStringLiteral("Uninstalled"), widget_name, QString(), QString());
        return;
    }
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
    for (const moduleUtils::Component &component : uninstall_components_for_report)
        installReport::set(report, component.name,
                           versionNow(component.name).value_or(QStringLiteral("Uninstalled")));
    const bool upgrade = selected_component_group == QLatin1String("u");
    for (const moduleUtils::Component &component : manifest->componentRecords(selected_manifest_os_key)) {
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
    wintimer.stop();
    VLOG_RUNNING(QStringLiteral("InstallUninstallNoUI"), QStringLiteral("installFinished"));
    if (platform::current() == platform::Os::Windows)
        runSupervisorPostInstall_Windows();
    if (use_curses)
        cursesScreen::release();
    const QString report = installReport::format(installReport::title(selected_component_group), buildReport());
    console::writeOut(report);
    Q_EMIT doneSignal(true);
}

void InstallUninstallNoUI::runSupervisorPostInstall_Windows()
{
    if (!install_components.contains(QLatin1String("vexa-supervisor")))
        return;
    for (const moduleUtils::Component &component : manifest->componentRecords(selected_manifest_os_key)) {
        if (component.name != QLatin1String("vexa-supervisor"))
            continue;
        QString version = component.version;
        version.replace(QLatin1Char('-'), QLatin1Char('.'));
        const QStringList parts = version.split(QLatin1Char('.'));
        bool okMajor = false;
        bool okMinor = false;
        const int major = parts.value(0).toInt(&okMajor);
        const int minor = parts.value(1).toInt(&okMinor);
        if (okMajor && okMinor && (major > 7 || (major == 7 && minor >= 0))) {
            QString script = QStringLiteral("c:/Program Files/zmt/vexa/utils/supe_postinstall.bat");
            script.replace(QLatin1Char('/'), QLatin1Char('\\'));
            generalUtils::RunOptions options;
            options.env = generalUtils::environmentWithoutPython();
            const std::optional<CommandResult> result =
                generalUtils::runSystemCommand(QStringList{script}, options);
            if (result)
                VLOG_INFO(QStringLiteral("status:%1\nstdout:%2\nstderr:%3")
                              .arg(result->status).arg(result->out, result->err));
        }
        return;  // the first vexa-supervisor only
    }
}
