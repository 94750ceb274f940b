// The download core the headless stage and the download page share: one worker per component,
// aimed at the component's package file in the storage directory, and the page's cancel reaching
// every worker.
#include "pages/downloadAndVerifyBase.h"

#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Ignores every progress, error and completion callback, so the tests see only the workers
// DownloadAndVerifyBase creates and queues; workers() exposes that list.
class RecordingDownloadStage : public QObject, public DownloadAndVerifyBase {
public:
    const std::vector<std::unique_ptr<HttpWorker>> &workers() const { return workers_; }

protected:
    QObject *receiver() override { return this; }
    void updateDataTransferProgress(qint64, qint64, const QString &) override {}
    void errorMessage(const QString &) override {}
    void downloadComplete(bool, const QString &, const QString &, const QString &) override {}
};

// vexa-core with an MD5 digest, vexa-worker with None.
QList<moduleUtils::Component> components()
{
    // One OS key, K, holds both components; the query string on the first URL checks that the
    // package file name is taken from the URL path alone.
    const auto manifest = moduleUtils::parseManifest(
        QStringLiteral("version = '7.5-1'\nall_components = {'K': [\n"
                       "{'name': 'vexa-core', 'url': 'http://127.0.0.1:9/pkgs/vexa-core_7.5-1_amd64.deb?mirror=2',"
                       " 'md5': '0123456789abcdef0123456789abcdef'},\n"
                       "{'name': 'vexa-worker', 'url': 'http://127.0.0.1:9/pkgs/vexa-worker_7.5-1_amd64.deb',"
                       " 'md5': None}]}\n"),
        QStringLiteral("farm.vmf"));
    return manifest->componentRecords(QStringLiteral("K"));
}

TEST(DownloadStageCore, QueuesOneWorkerPerComponentForItsPackageFile)
{
    QTemporaryDir root;
    RecordingDownloadStage stage;
    StageSelection selection;
    // The directory is never created here; only the paths the workers are aimed at are compared.
    selection.local_storage_directory = root.filePath(QStringLiteral("Debian-12-amd64"));
    stage.setSelection(selection);

    HttpWorker *core = stage.addComponentToHttpQueue(components().at(0));
    HttpWorker *worker = stage.addComponentToHttpQueue(components().at(1));

    EXPECT_EQ(core->widget_name, QStringLiteral("component_vexa-core"));
    // Worked example: the URL ending "/pkgs/vexa-core_7.5-1_amd64.deb?mirror=2" gives
    // "<storage>/vexa-core_7.5-1_amd64.deb", the last path segment with the query dropped.
    EXPECT_EQ(core->output_path, selection.local_storage_directory + QStringLiteral("/vexa-core_7.5-1_amd64.deb"));
    EXPECT_EQ(core->md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(worker->md5, std::nullopt) << "a component without a digest is fetched unchecked";
    EXPECT_EQ(stage.http_queue()->size(), 2);
    // The first worker taken is the first one added, so the queue hands workers out in the order
    // they were queued.
    EXPECT_EQ(stage.http_queue()->takeNoWait(), core);
}

TEST(DownloadStageCore, CancelAbortsEveryQueuedDownload)
{
    // No selection is set, so cancelling is shown to work without a storage directory.
    RecordingDownloadStage stage;
    HttpWorker *core = stage.addComponentToHttpQueue(components().at(0));
    HttpWorker *worker = stage.addComponentToHttpQueue(components().at(1));
    ASSERT_FALSE(core->httpRequestAborted);

    // Called before any worker has run; every worker queued so far must end up marked aborted.
    stage.cancelDownloads();

    EXPECT_TRUE(core->httpRequestAborted);
    EXPECT_TRUE(worker->httpRequestAborted);
}

}  // namespace
