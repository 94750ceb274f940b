#include "stages/downloadAndVerifyNoUI.h"

#include "stages/cursesScreen.h"
#include "utils/download/streamDigest.h"
#include "utils/platform/digestCache.h"
#include "utils/platform/generalUtils.h"
#include "utils/base/log.h"
#include "utils/programs/programUtils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <cmath>

DownloadAndVerifyNoUI::DownloadAndVerifyNoUI(const Registration &reg, const QString &vksPath,
                                             bool useCurses, QObject *parent)
    : QObject(parent), registration_(stageSupport::unwrapped(reg)), use_curses_(useCurses)
{
    connect(&http_scheduler_, &QThread::finished, this, &DownloadAndVerifyNoUI::httpFinished);
    if (use_curses_)
        cursesScreen::acquire();

    if (!selectFromRegistration(registration_, vksPath)) {
        startupFailure_ = StartupFailure{runReport::kStatusChecksFailed, selectionProblem()};
        return;
    }
    startupFailure_ = fetchProblem(true);
    if (startupFailure_) {
        VLOG_CRITICAL(startupFailure_->reason);
        return;
    }
    VLOG_DEBUG(QStringLiteral("DownloadAndVerifyPage manifest path is: '%1'").arg(manifest_file_path()));
}

DownloadAndVerifyNoUI::~DownloadAndVerifyNoUI()
{
    if (http_scheduler_.isRunning())
        http_scheduler_.requestStop();
    for (const auto &worker : workers_)
        worker->abortDownload();
}

void DownloadAndVerifyNoUI::stopAndRecordSentOutcomes()
{
    if (http_scheduler_.isRunning())
        http_scheduler_.requestStop();
    for (const auto &worker : workers_)
        worker->abortDownload();
    // A worker that has just put its package in place sends its outcome as it ends; an aborted
    // fetch ends at libcurl's next progress call. One that takes longer is reported interrupted.
    const QDeadlineTimer deadline(3000);
    for (const auto &worker : workers_) {
        if (worker->isRunning())
            worker->wait(deadline);
    }
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void DownloadAndVerifyNoUI::start()
{
    // A slot must not let an exception out: Qt would end the process without a report.
    try {
        queueDownloads();
    } catch (const std::exception &error) {
        const QString text = QStringLiteral("Cannot queue the downloads: %1").arg(QString::fromLocal8Bit(error.what()));
        VLOG_ERROR(text);
        if (run_report_)
            run_report_->failRun(text);
    }
    download_count_ = int(workers_.size());
    if (download_count_ > 0)
        show(0, QStringLiteral("-- Downloading --"));
    http_scheduler_.updateQueue(http_queue());
    http_scheduler_.start();
}

void DownloadAndVerifyNoUI::queueDownloads()
{
    sweepStalePartials();
    for (const moduleUtils::Component &component : componentsToFetch()) {
        if (run_report_) {
            runReport::Entry &entry = run_report_->entry(component.name, QStringLiteral("download"));
            entry.versionBefore = programs().installedVersion(component.name);
            // A download-only run installs nothing: every version at its end is the one before.
            if (selected_component_group() == QLatin1String("d"))
                entry.versionAfter = entry.versionBefore;
        }
        if (stageSupport::packageFileName(component).isEmpty()) {
            // Without a file name the storage directory itself would be the target.
            failComponent(component.name, QStringLiteral("Component %1 has no file name in its url '%2'")
                                              .arg(component.name, component.url));
            continue;
        }
        addComponentToHttpQueue(component)->setStrictDigest(true);
        screen_ids().add(component.name);
    }
}

QString DownloadAndVerifyNoUI::progressLine(const QString &name, double percent) const
{
    const int width = screen_ids().longestKey() + 5;
    return name.leftJustified(width) + QString::number(percent, 'f', 1).rightJustified(10)
           + QLatin1Char('%');
}

void DownloadAndVerifyNoUI::updateDataTransferProgress(qint64 readBytes, qint64 totalBytes,
                                                       const QString &widget_name)
{
    const QString name = stageSupport::displayName(widget_name);
    const double percent = totalBytes == 0 ? 0.0 : double(readBytes) / double(totalBytes) * 100.0;
    const QString line = progressLine(name, percent);
    if (use_curses_) {
        cursesScreen::write(screen_ids().row(name), 0, line);
        return;
    }
    const int whole = int(std::floor(percent));
    if (data_transfer_progress_queue_.contains(name) && data_transfer_progress_queue_.value(name) == whole)
        return;
    data_transfer_progress_queue_.insert(name, whole);
    stageSupport::printLine(line);
}

void DownloadAndVerifyNoUI::errorMessage(const QString &)
{
    // The worker has logged the failure already; the digest check below shows it on the line.
}

void DownloadAndVerifyNoUI::downloadComplete(bool error, const QString &widget_name, const QString &path,
                                             const QString &md5)
{
    // A slot must not let an exception out: Qt would end the process.
    try {
        recordDownload(error, widget_name, path, md5);
    } catch (const std::exception &failure) {
        failComponent(stageSupport::displayName(widget_name), QString::fromLocal8Bit(failure.what()));
    }
}

HttpWorker *DownloadAndVerifyNoUI::workerFor(const QString &widget_name) const
{
    for (const auto &worker : workers_) {
        if (worker->widgetName() == widget_name)
            return worker.get();
    }
    return nullptr;
}

void DownloadAndVerifyNoUI::failComponent(const QString &name, const QString &error)
{
    VLOG_ERROR(error);
    if (run_report_)
        run_report_->fail(name, QStringLiteral("download"), error);
}

void DownloadAndVerifyNoUI::recordDownload(bool error, const QString &widget_name, const QString &path,
                                           const QString &md5)
{
    const QString name = stageSupport::displayName(widget_name);
    const HttpWorker *worker = workerFor(widget_name);
    runReport::Entry *entry = run_report_ ? &run_report_->entry(name, QStringLiteral("download")) : nullptr;
    if (entry && worker)
        entry->bytesFetched = worker->bytesFetched();
    const WorkerThread::Error workerKind = worker ? worker->error() : WorkerThread::Error::None;
    // A fetch stopped by the interruption has no outcome: the run reports it interrupted.
    if (error && workerKind == WorkerThread::Error::Cancelled)
        return;
    const QString workerError = worker ? worker->errorText() : QString();

    // A SHA-256, when the manifest gives one, is the check that decides; the MD5 is checked too.
    const std::optional<QString> expectedSha256 = worker ? worker->sha256() : std::nullopt;
    const bool md5Given = md5 != QLatin1String("None");
    if ((!md5Given && !expectedSha256) || path.isEmpty()) {
        if (entry) {
            entry->digest = QStringLiteral("none");
            entry->result = error ? QStringLiteral("failed") : QStringLiteral("ok");
            entry->error = error ? workerError : QString();
        }
        VLOG_DEBUG(QStringLiteral("Skipping md5 for %1").arg(widget_name));
        return;
    }
    if (widget_name.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("Bad widget name in downloadComplete: '%1'").arg(widget_name));
        return;
    }
    // The worker digested the file while fetching it; the digest cache hands over those digests for
    // an unchanged file.
    const std::optional<QString> digest = md5Given ? generalUtils::md5sum(path) : std::nullopt;
    const std::optional<QString> sha256Digest =
        expectedSha256 ? streamDigest::fileSha256(path) : std::nullopt;
    const bool md5Matches = !md5Given || digest == md5;
    const bool sha256Matches = !expectedSha256 || sha256Digest == expectedSha256;
    if (md5Matches && sha256Matches) {  // the file in place is verified, whatever became of the fetch
        if (entry) {
            entry->digest = QStringLiteral("match");
            entry->result = QStringLiteral("ok");
        }
        return;
    }
    // A file that failed its check must not stay where the install stage would take it.
    const bool fileThere = digest.has_value() || sha256Digest.has_value();
    if (fileThere) {
        QFile::remove(path);
        digestCache::forget(path);
    }
    const bool mismatch = workerKind == WorkerThread::Error::DigestMismatch || fileThere || (md5Given && md5.isEmpty());
    VLOG_ERROR(sha256Matches ? QStringLiteral("%1 failed md5 check").arg(widget_name)
                             : QStringLiteral("%1 failed SHA-256 check").arg(widget_name));
    if (entry) {
        entry->digest = mismatch ? QStringLiteral("mismatch") : QStringLiteral("not_checked");
        entry->result = QStringLiteral("failed");
        entry->error = !workerError.isEmpty() ? workerError
                       : !sha256Matches      ? QStringLiteral("SHA-256 mismatch: expected '%1', got '%2'")
                                              .arg(*expectedSha256, sha256Digest.value_or(QString()))
                       : md5.isEmpty()       ? QStringLiteral("The manifest gives an empty md5 digest")
                                             : QStringLiteral("MD5 mismatch: expected '%1', got '%2'")
                                             .arg(md5, digest.value_or(QString()));
    }
    updateDataTransferProgress(0, 1, widget_name);
    if (use_curses_)
        cursesScreen::write(screen_ids().row(name), 0, progressLine(name, 0.0) + QStringLiteral("  failed"));
}

void DownloadAndVerifyNoUI::httpFinished()
{
    // No settling pause is needed: every worker posts its outcome before its thread ends, the
    // scheduler ends only after the last worker, and the main thread handles posted notifications in
    // order, so each outcome has been recorded by the time this runs.
    sendDone();
}

void DownloadAndVerifyNoUI::sendDone()
{
    if (!http_scheduler_.isFinished())
        return;
    // The line goes out before the done signal: the install stage starts from that signal and
    // writes its own header on the same screen row, which a later line would cover.
    if (download_count_ > 0)
        show(0, QStringLiteral("-- Download complete --"));
    if (use_curses_)
        cursesScreen::release();
    VLOG_DEBUG(QStringLiteral("Sending done signal from %1").arg(QStringLiteral("DownloadAndVerifyNoUI")));
    Q_EMIT doneSignal(true);
}

void DownloadAndVerifyNoUI::show(int row, const QString &line)
{
    if (use_curses_)
        cursesScreen::write(row, 0, line);
    else
        stageSupport::printLine(line);
}
