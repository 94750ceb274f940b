/*
 * Shared download logic. Each component package gets one HttpWorker, owned in workers_. Its
 * progress, error and done notifications are tied through receiver() to the stage's virtual
 * handlers, and a raw pointer to it goes on the shared queue. Helpers derive the uninstall and
 * reinstall lists from installed components and sort the wanted packages into missing files and
 * failed digests.
 */
#include "pages/downloadAndVerifyBase.h"

#include "utils/core/log.h"

#include <QFileInfo>

DownloadAndVerifyBase::~DownloadAndVerifyBase() = default;

HttpWorker *DownloadAndVerifyBase::addComponentToHttpQueue(const moduleUtils::Component &component)
{
    VLOG_INFO(QStringLiteral("Adding %1 to http queue").arg(component.name));
    // The worker is built with the URL, the component tag, the target file under local storage and
    // the expected digest; its SHA-256 is set after construction.
    auto worker = std::make_unique<HttpWorker>(
        component.url, stageSupport::componentTag(component.name),
        stageSupport::packageFile(local_storage_directory(), component),
        stageSupport::expectedDigest(component));
    worker->sha256 = stageSupport::expectedSha256(component);
    HttpWorker *raw = worker.get();
    QObject *target = receiver();
    // With the receiver as context object, Qt runs the lambdas in the receiver's thread and drops
    // the connections when the receiver is destroyed.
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
    // The queue gets only the raw pointer; workers_ keeps ownership, so the worker lives as long
    // as this object.
    http_queue_->put(raw);
    workers_.push_back(std::move(worker));
    return raw;
}

void DownloadAndVerifyBase::cancelDownloads()
{
    for (const auto &worker : workers_)
        worker->abortDownload();
}

DownloadAndVerifyBase::ComponentLists DownloadAndVerifyBase::componentListsFromInstalled()
{
    ComponentLists lists;
    // In the upgrade group "u" each installed component goes into both lists, to be removed and
    // then installed again. Example: A installed and B not gives install {A}, uninstall {A}; in
    // any other group it gives only uninstall {A}.
    const bool upgrade = selected_component_group() == QLatin1String("u");
    for (const moduleUtils::Component &component : manifest()->componentRecords(selected_manifest_os_key())) {
        if (!programs_.installedVersion(component.name))
            continue;
        if (upgrade)
            lists.install << component.name;
        lists.uninstall << component.name;
    }
    return lists;
}

DownloadAndVerifyBase::DownloadProblems DownloadAndVerifyBase::findDownloadProblems(const QMap<QString, bool> &digestOk)
{
    DownloadProblems problems;
    for (const moduleUtils::Component &component : manifest()->componentRecords(selected_manifest_os_key())) {
        if (!install_components().contains(component.name))
            continue;
        const QString path = stageSupport::packageFile(local_storage_directory(), component);
        VLOG_DEBUG(QStringLiteral("checking local path: %1").arg(path));
        if (!QFileInfo::exists(path)) {
            VLOG_DEBUG(QStringLiteral("%1 is missing!").arg(path));
            problems.missing << component.name;
            continue;
        }
        VLOG_DEBUG(QStringLiteral("checking %1 for warn pixmap:").arg(component.name));
        // A component with no digest result counts as good. A missing file is reported only as
        // missing, never also as bad.
        if (!digestOk.value(component.name, true))
            problems.bad << component.name;
    }
    return problems;
}

QString DownloadAndVerifyBase::DownloadProblems::message() const
{
    // Example: missing {a} and bad {b} give "Missing file for component(s) a", a blank line, then
    // the md5 sentence naming b.
    QString text;
    if (!missing.isEmpty())
        text += QStringLiteral("Missing file for component(s) %1\n\n").arg(missing.join(QStringLiteral(", ")));
    if (!bad.isEmpty())
        text += QStringLiteral("The files for these component(s) failed their md5 check: %1")
                    .arg(bad.join(QStringLiteral(", ")));
    return text;
}
