/*
 * Checks, queues and verifies the package downloads of a component selection. Each component gets
 * an HttpWorker from componentWorker, which is queued and kept in workers_, and its progress and
 * result reach updateDataTransferProgress and downloadComplete through the receiver object. Before
 * fetching, fetchProblem vets the component names, the storage folder and any package file name
 * shared by two components. Afterwards, checkDownloadedFile compares digests against the newest
 * worker for a widget name, findDownloadProblems lists missing or bad packages, and
 * sweepStalePartials removes partial files whose names the manifest does not keep.
 */
#include "stages/downloadAndVerifyBase.h"

#include "stages/runReport.h"

#include "utils/base/log.h"
#include "utils/download/partialDownload.h"
#include "utils/download/streamDigest.h"
#include "utils/platform/digestCache.h"
#include "utils/platform/generalUtils.h"

#include <QFile>
#include <QFileInfo>

DownloadAndVerifyBase::~DownloadAndVerifyBase() = default;

namespace {

// This is the single place a component's worker is built, used both for queueing and by
// storedPackageReusable, so both judge the same path and digests.
std::unique_ptr<HttpWorker> componentWorker(const QString &storageDirectory, const moduleUtils::Component &component)
{
    auto worker = std::make_unique<HttpWorker>(
        component.url, stageSupport::componentTag(component.name),
        stageSupport::packageFile(storageDirectory, component),
        stageSupport::expectedDigest(component));
    worker->setSha256(stageSupport::expectedSha256(component));
    return worker;
}

}  // namespace

HttpWorker *DownloadAndVerifyBase::addComponentToHttpQueue(const moduleUtils::Component &component)
{
    VLOG_INFO(QStringLiteral("Adding %1 to http queue").arg(component.name));
    std::unique_ptr<HttpWorker> worker = componentWorker(local_storage_directory(), component);
    HttpWorker *raw = worker.get();
    // The receiver is the context of both connections, so the lambdas run in its thread and the
    // connections end when it is destroyed.
    QObject *target = receiver();
    QObject::connect(raw, &HttpWorker::dataTransferProgress, target,
                     [this](qint64 read, qint64 total, const QString &name) {
                         updateDataTransferProgress(read, total, name);
                     });
    // A stage's worker always fetches into the package file, so the path is known now.
    QObject::connect(raw, &WorkerThread::result, target,
                     [this, name = raw->widgetName(), path = raw->outputPath().value_or(QString()),
                      md5 = raw->digestText()](WorkerThread::Error error, const QString &errorText) {
                         // Name, path and digest text were copied when the connection was made, so
                         // the handler reads nothing from the worker; downloadComplete runs on
                         // every result, and the error message only when failureMessage gives one.
                         if (const std::optional<QString> message = HttpWorker::failureMessage(error, errorText))
                             errorMessage(*message);
                         downloadComplete(error != WorkerThread::Error::None, name, path, md5);
                     });
    // workers_ owns the worker; the queue is handed only the raw pointer.
    http_queue_->put(raw);
    workers_.push_back(std::move(worker));
    return raw;
}

QList<moduleUtils::Component> DownloadAndVerifyBase::componentsToFetch()
{
    // Under "u" the fetch list is every installed component of the selected key; otherwise it is
    // the chosen install components, in manifest order either way.
    const bool upgrade = selected_component_group() == QLatin1String("u");
    QList<moduleUtils::Component> wanted;
    for (const moduleUtils::Component &component : manifest()->componentRecords(selected_manifest_os_key())) {
        if (upgrade ? programs().installedVersion(component.name).has_value()
                    : install_components().contains(component.name))
            wanted << component;
    }
    return wanted;
}

std::optional<StartupFailure> DownloadAndVerifyBase::fetchProblem(bool checkWritable)
{
    // Unknown component names are reported first, with the unusable-input status; every later
    // problem carries the checks-failed status.
    const QString unknown = unknownComponentProblem();
    if (!unknown.isEmpty())
        return StartupFailure{runReport::kStatusUnusableInput, unknown};
    const auto checkFailed = [](const QString &reason) {
        return StartupFailure{runReport::kStatusChecksFailed, reason};
    };
    const QString folder = local_storage_directory();
    const QFileInfo storage(folder);
    // A regular file or a link to nothing where the packages should go: no package can land.
    if (storage.isSymLink() ? !storage.exists() || !storage.isDir() : storage.exists() && !storage.isDir())
        return checkFailed(QStringLiteral("Directory %1 exists but is not a directory").arg(folder));
    // Writability is tested only when asked: an existing folder must be writable, and a missing
    // one needs a writable parent.
    if (checkWritable && storage.exists() && !storage.isWritable())
        return checkFailed(QStringLiteral("Directory %1 exists but is not writable").arg(folder));
    if (checkWritable && !storage.exists() && !QFileInfo(storage.absolutePath()).isWritable())
        return checkFailed(
            QStringLiteral("Directory %1 does not exist and it's parent directory is not writable").arg(folder));
    const QString shared = sharedFileProblem();
    if (!shared.isEmpty())
        return checkFailed(shared);
    return std::nullopt;
}

QString DownloadAndVerifyBase::sharedFileProblem()
{
    QMap<QString, QString> owners;  // file name -> the first component that downloads to it
    for (const moduleUtils::Component &component : componentsToFetch()) {
        const QString file = stageSupport::packageFileName(component);
        if (file.isEmpty())
            continue;  // fails on its own when queued
        const QString owner = owners.value(file);
        // The same component listed twice is not a clash; two components sharing a file name stop
        // the fetch, with the first owner named.
        if (!owner.isEmpty() && owner != component.name)
            return QStringLiteral("Manifest '%1': components %2 and %3 both download to '%4'; "
                                  "nothing is fetched.")
                .arg(manifest_file_path(), owner, component.name, file);
        owners.insert(file, component.name);
    }
    return QString();
}

bool DownloadAndVerifyBase::storedPackageReusable(const moduleUtils::Component &component) const
{
    if (stageSupport::packageFileName(component).isEmpty())
        return false;
    // The same worker the run would queue, never started: its own check decides, so a plan and a
    // run cannot disagree on which files are fetched again.
    const std::unique_ptr<HttpWorker> worker = componentWorker(local_storage_directory(), component);
    // The worker is set to strict digests before its checks decide; the file must exist, must not
    // be a folder, and must pass both the SHA-256 and the MD5 check.
    worker->setStrictDigest(true);
    const QString path = worker->outputPath().value_or(QString());
    const QFileInfo info(path);
    return info.exists() && !info.isDir() && worker->checkSha256(path) && worker->checkMd5(path);
}

void DownloadAndVerifyBase::cancelDownloads()
{
    // Every worker this object ever queued is told to abort, finished ones included.
    for (const auto &worker : workers_)
        worker->abortDownload();
}

DownloadAndVerifyBase::DigestCheck DownloadAndVerifyBase::checkDownloadedFile(const QString &widget_name,
                                                                            const QString &path,
                                                                            const QString &md5)
{
    const HttpWorker *worker = latestWorker(widget_name);
    // The expected SHA-256 comes from the newest worker for this widget name; with no such worker,
    // only the MD5 counts.
    const std::optional<QString> expectedSha256 = worker ? worker->sha256() : std::nullopt;
    // An MD5 of "None" means no MD5 was given; with neither digest, or with no path, nothing is
    // checked.
    const bool md5Given = md5 != QLatin1String("None");
    if ((!md5Given && !expectedSha256) || path.isEmpty())
        return DigestCheck::NotChecked;
    const std::optional<QString> digest = md5Given ? generalUtils::md5sum(path) : std::nullopt;
    const std::optional<QString> sha256Digest = expectedSha256 ? streamDigest::fileSha256(path) : std::nullopt;
    // A given but empty MD5 never matches. For example, an MD5 of "None" with a matching SHA-256
    // gives Matches.
    const bool md5Matches = !md5Given || (!md5.isEmpty() && digest == md5);
    const bool sha256Matches = !expectedSha256 || sha256Digest == expectedSha256;
    if (md5Matches && sha256Matches)
        return DigestCheck::Matches;
    // A mismatching file is deleted and its digest-cache entry is dropped as well.
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
        digestCache::forget(path);
    }
    return DigestCheck::Differs;
}

HttpWorker *DownloadAndVerifyBase::latestWorker(const QString &widget_name) const
{
    // The search runs from the end, so a component queued again is judged by its newest worker.
    for (auto it = workers_.rbegin(); it != workers_.rend(); ++it) {
        if ((*it)->widgetName() == widget_name)
            return it->get();
    }
    return nullptr;
}

QList<moduleUtils::Component> DownloadAndVerifyBase::componentsNamed(const QStringList &names)
{
    QList<moduleUtils::Component> found;
    // Unknown names are ignored, and the order is the manifest's, not the list's.
    for (const moduleUtils::Component &component : manifest()->componentRecords(selected_manifest_os_key())) {
        if (names.contains(component.name))
            found << component;
    }
    return found;
}

DownloadAndVerifyBase::ComponentLists DownloadAndVerifyBase::componentListsFromInstalled()
{
    ComponentLists lists;
    const bool upgrade = selected_component_group() == QLatin1String("u");
    for (const moduleUtils::Component &component : manifest()->componentRecords(selected_manifest_os_key())) {
        // A package left half done is upgraded too: its package is fetched so it can be put right.
        if (upgrade && programs_.present(component.name))
            lists.install << component.name;
        // The uninstall list takes every component with an installed version, whatever the group.
        if (programs_.installedVersion(component.name))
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
        // A missing file is listed only as missing; its digest is not consulted.
        if (!QFileInfo::exists(path)) {
            VLOG_DEBUG(QStringLiteral("%1 is missing!").arg(path));
            problems.missing << component.name;
            continue;
        }
        VLOG_DEBUG(QStringLiteral("checking %1 for warn pixmap:").arg(component.name));
        // A component absent from digestOk counts as good.
        if (!digestOk.value(component.name, true))
            problems.bad << component.name;
    }
    return problems;
}

QString DownloadAndVerifyBase::DownloadProblems::message() const
{
    QString text;
    // The text is empty when nothing is missing or bad, and both parts appear when both lists have
    // names.
    if (!missing.isEmpty())
        text += QStringLiteral("Missing file for component(s) %1\n\n").arg(missing.join(QStringLiteral(", ")));
    if (!bad.isEmpty())
        text += QStringLiteral("The files for these component(s) failed their md5 check: %1")
                    .arg(bad.join(QStringLiteral(", ")));
    return text;
}

void DownloadAndVerifyBase::sweepStalePartials()
{
    QStringList keep;
    // Every OS key of the manifest is walked, not only the selected one, so partials for other
    // keys are kept as well.
    for (const QString &osKey : manifest()->osKeys()) {
        for (const moduleUtils::Component &component : manifest()->componentRecords(osKey)) {
            if (stageSupport::packageFileName(component).isEmpty())
                continue;
            // The digest the download keys its partial by: SHA-256 when given, else MD5.
            const std::optional<QString> digest =
                stageSupport::expectedSha256(component) ? stageSupport::expectedSha256(component)
                                                        : stageSupport::expectedDigest(component);
            // A component with neither digest adds nothing to the keep list.
            if (digest)
                keep << PartialDownload::keptName(stageSupport::packageFile(local_storage_directory(), component),
                                                  *digest);
        }
    }
    for (const QString &removed : PartialDownload::sweepStale(local_storage_directory(), keep))
        VLOG_INFO(QStringLiteral("Removed the stale partial download '%1'").arg(removed));
}
