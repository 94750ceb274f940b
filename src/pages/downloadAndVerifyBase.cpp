#include "pages/downloadAndVerifyBase.h"

#include "utils/core/log.h"

DownloadAndVerifyBase::~DownloadAndVerifyBase() = default;

HttpWorker *DownloadAndVerifyBase::addComponentToHttpQueue(const moduleUtils::Component &component)
{
    VLOG_INFO(QStringLiteral("Adding %1 to http queue").arg(component.name));
    auto worker = std::make_unique<HttpWorker>(
        component.url, stageSupport::componentTag(component.name),
        stageSupport::packageFile(local_storage_directory(), component),
        stageSupport::expectedDigest(component));
    worker->sha256 = stageSupport::expectedSha256(component);
    HttpWorker *raw = worker.get();
    QObject *target = receiver();
    QObject::connect(raw, &HttpWorker::dataTransferProgress, target,
                     [this](qint64 read, qint64 total, const QString &name) {
                         updateDataTransferProgress(read, total, name);
                     });
    QObject::connect(raw, &HttpWorker::errorSignal, target,
                     [this](const QString &message) { errorMessage(message); });
    QObject::connect(raw, &HttpWorker::doneSignal, target,
                     [this](bool error, const QString &name, const QString &path, const QString &md5) {
                         downloadComplete(error, name, path, md5);
                     });
    http_queue_->put(raw);
    workers_.push_back(std::move(worker));
    return raw;
}

void DownloadAndVerifyBase::cancelDownloads()
{
    for (const auto &worker : workers_)
        worker->abortDownload();
}
