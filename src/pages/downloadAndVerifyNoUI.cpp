/*
 * The headless download stage. The constructor loads the manifest, checks that the storage
 * directory can be written, and reads the install list and group; any failure sets startupFailure
 * to 1 and returns early. start() queues one worker per wanted component and starts the scheduler
 * thread on that queue. Progress goes either to the curses screen or to plain lines, and plain
 * lines are throttled to whole-percent changes. When the scheduler thread finishes, sendDone runs
 * 200 ms later, releases the curses screen and emits doneSignal.
 */
#include "pages/downloadAndVerifyNoUI.h"

#include "pages/cursesScreen.h"
#include "utils/platform/generalUtils.h"
#include "utils/core/log.h"
#include "utils/programs/programUtils.h"

#include <QFileInfo>
#include <QTimer>
#include <cmath>

DownloadAndVerifyNoUI::DownloadAndVerifyNoUI(const Registration &reg, const QString &vksPath,
                                             bool useCurses, QObject *parent)
    : QObject(parent), registration(stageSupport::unwrapped(reg)), use_curses(useCurses)
{
    // This connection is the only path to doneSignal, through httpFinished and then sendDone.
    connect(&http_scheduler, &QThread::finished, this, &DownloadAndVerifyNoUI::httpFinished);
    if (use_curses)
        cursesScreen::acquire();

    const stageSupport::LoadedManifest loaded = stageSupport::loadManifest(registration, vksPath);
    if (!loaded.problem.isEmpty()) {
        // Nothing can be fetched or installed without a manifest and a section for this machine.
        VLOG_CRITICAL(loaded.problem);
        startupFailure = 1;
        return;
    }
    manifest_file_path = loaded.path;
    manifest = loaded.manifest;
    selected_manifest_os_key = loaded.osKey;
    local_storage_directory = loaded.storageDirectory;

    const QFileInfo storage(local_storage_directory);
    // Two cases pass: an existing directory that is writable, or a missing directory whose parent
    // is writable, so it can be created.
    if (storage.exists() && !storage.isWritable()) {
        VLOG_CRITICAL(QStringLiteral("Directory %1 exists but is not writable").arg(local_storage_directory));
        startupFailure = 1;
        return;
    }
    if (!storage.exists() && !QFileInfo(storage.absolutePath()).isWritable()) {
        VLOG_CRITICAL(QStringLiteral("Directory %1 does not exist and it's parent directory is not writable")
                          .arg(local_storage_directory));
        startupFailure = 1;
        return;
    }
    install_components = registration::componentList(registration, QStringLiteral("install_components"));
    selected_component_group = registration::text(registration, QStringLiteral("selected_component_group"));
    VLOG_DEBUG(QStringLiteral("DownloadAndVerifyPage manifest path is: '%1'").arg(manifest_file_path));
}

DownloadAndVerifyNoUI::~DownloadAndVerifyNoUI()
{
    if (http_scheduler.isRunning())
        http_scheduler.requestStop();
    for (const auto &worker : workers_)
        worker->abortDownload();
}

void DownloadAndVerifyNoUI::start()
{
    const bool upgrade = selected_component_group == QLatin1String("u");
    for (const moduleUtils::Component &component : manifest->componentRecords(selected_manifest_os_key)) {
        // Upgrade takes every installed component, whatever install_components says; other groups
        // take only the listed ones.
        const bool wanted = upgrade ? programs.installedVersion(component.name).has_value()
                                    : install_components.contains(component.name);
        if (!wanted)
            continue;
        addComponentToHttpQueue(component);
        screen_ids.add(component.name);
    }
    // This counts the queued workers and decides whether the start and end banners are shown.
    download_count = int(workers_.size());
    if (download_count > 0)
        show(0, QStringLiteral("-- Downloading --"));
    http_scheduler.updateQueue(http_queue);
    http_scheduler.start();
}

QString DownloadAndVerifyNoUI::progressLine(const QString &name, double percent) const
{
    // Example: longest key 10 gives width 15. For 42.5 the line is the name padded to 15, then six
    // spaces, "42.5" and "%".
    const int width = screen_ids.longestKey() + 5;
    return name.leftJustified(width) + QString::number(percent, 'f', 1).rightJustified(10)
           + QLatin1Char('%');
}

void DownloadAndVerifyNoUI::updateDataTransferProgress(qint64 readBytes, qint64 totalBytes,
                                                       const QString &widget_name)
{
    const QString name = stageSupport::displayName(widget_name);
    // A zero total shows 0% instead of dividing by zero.
    const double percent = totalBytes == 0 ? 0.0 : double(readBytes) / double(totalBytes) * 100.0;
    const QString line = progressLine(name, percent);
    if (use_curses) {
        cursesScreen::write(screen_ids.row(name), 0, line);
        return;
    }
    // Plain output prints only when the whole percent changes; for example 41.2 followed by 41.9
    // prints once. Curses rewrites its row every time.
    const int whole = int(std::floor(percent));
    if (data_transfer_progress_queue.contains(name) && data_transfer_progress_queue.value(name) == whole)
        return;
    data_transfer_progress_queue.insert(name, whole);
    stageSupport::printLine(line);
}

void DownloadAndVerifyNoUI::errorMessage(const QString &)
{
    // The worker has logged the failure already; the digest check below shows it on the line.
}

void DownloadAndVerifyNoUI::downloadComplete(bool, const QString &widget_name, const QString &path,
                                             const QString &md5)
{
    // A component whose digest is "None", or which has no local path, is not checked.
    if (md5 == QLatin1String("None") || path.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("Skipping md5 for %1").arg(widget_name));
        return;
    }
    if (widget_name.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("Bad widget name in downloadComplete: '%1'").arg(widget_name));
        return;
    }
    // The worker digested the file while fetching it; md5sum takes that digest for an unchanged file.
    const std::optional<QString> digest = generalUtils::md5sum(path);
    // A mismatch, or a digest that could not be computed, rewrites the component's line at 0%.
    if (digest != md5) {
        VLOG_INFO(QStringLiteral("%1 failed md5 check").arg(widget_name));
        updateDataTransferProgress(0, 1, widget_name);
    }
}

void DownloadAndVerifyNoUI::httpFinished()
{
    // sendDone emits only if the thread reports finished when the timer fires.
    QTimer::singleShot(200, this, [this] { sendDone(); });
}

void DownloadAndVerifyNoUI::sendDone()
{
    if (!http_scheduler.isFinished())
        return;
    if (use_curses)
        cursesScreen::release();
    VLOG_DEBUG(QStringLiteral("Sending done signal from %1").arg(QStringLiteral("DownloadAndVerifyNoUI")));
    Q_EMIT doneSignal(true);
    // doneSignal is emitted before the final banner is shown.
    if (download_count > 0)
        show(0, QStringLiteral("-- Download complete --"));
}

void DownloadAndVerifyNoUI::show(int row, const QString &line)
{
    if (use_curses)
        cursesScreen::write(row, 0, line);
    else
        stageSupport::printLine(line);
}
