// The headless download stage: fetches the package of every requested component into the storage
// directory beside the manifest, at most three at a time, prints progress as lines or on the curses
// screen, checks each digest, and signals done (also after failed downloads).
#pragma once

#include "stages/downloadAndVerifyBase.h"
#include "stages/runReport.h"
#include "utils/core/registration.h"

#include <QMap>
#include <QObject>
#include <optional>

class DownloadAndVerifyNoUI : public QObject, public DownloadAndVerifyBase {
    Q_OBJECT
public:
    DownloadAndVerifyNoUI(const Registration &registration, const QString &vksPath, bool useCurses,
                          QObject *parent = nullptr);
    ~DownloadAndVerifyNoUI() override;

    // Set when construction found nothing to work from or an unusable storage directory: the run
    // must end with this status, for this reason (logged), before anything is fetched.
    const std::optional<StartupFailure> &startupFailure() const { return startupFailure_; }
    // Where each component's outcome is recorded; the headless run sets it, it may stay unset.
    void setRunReport(runReport::RunReport *report) { run_report_ = report; }
    // The number of download workers queued by start.
    int download_count() const { return download_count_; }

    // An interrupted run: stops every download and records the outcomes the workers sent before
    // they stopped, which the event loop, ended by the interruption, never delivered. A package
    // verified and put in place just before the interruption is then reported as fetched.
    void stopAndRecordSentOutcomes();

    // The progress line of a component: name padded to the width, the percentage in 10 columns.
    QString progressLine(const QString &displayName, double percent) const;

public Q_SLOTS:
    void start();
    void httpFinished();

Q_SIGNALS:
    void doneSignal(bool done);

protected:
    QObject *receiver() override { return this; }
    void updateDataTransferProgress(qint64 readBytes, qint64 totalBytes,
                                    const QString &widget_name) override;
    void errorMessage(const QString &message) override;
    void downloadComplete(bool error, const QString &widget_name, const QString &path,
                          const QString &md5) override;

private:
    void show(int row, const QString &line);
    void queueDownloads();
    // Records the outcome of one component's download, removing a file that failed its digest.
    void recordDownload(bool error, const QString &widget_name, const QString &path, const QString &md5);
    void failComponent(const QString &name, const QString &error);
    HttpWorker *workerFor(const QString &widget_name) const;
    void sendDone();

    std::optional<StartupFailure> startupFailure_;
    int download_count_ = 0;
    ThreadScheduler http_scheduler_{nullptr, 3};
    Registration registration_;
    bool use_curses_ = false;
    QMap<QString, int> data_transfer_progress_queue_;  // last whole percentage printed
    runReport::RunReport *run_report_ = nullptr;
};
