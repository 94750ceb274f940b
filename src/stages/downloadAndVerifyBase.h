// What the download page and the headless download stage share: the queue of download workers,
// one per component package, and the rows the components take on screen. No widgets: the page
// connects its cancel button to cancelDownloads.
#pragma once

#include "stages/stageBase.h"
#include "stages/stageSupport.h"
#include "utils/download/httpWorker.h"
#include "utils/download/threadScheduler.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QObject;

class DownloadAndVerifyBase : public StageBase {
public:
    ~DownloadAndVerifyBase() override;

    const std::shared_ptr<WorkerQueue> &http_queue() const { return http_queue_; }
    stageSupport::ScreenRows &screen_ids() { return screen_ids_; }
    const stageSupport::ScreenRows &screen_ids() const { return screen_ids_; }
    stageSupport::ProgramCache &programs() { return programs_; }

    // Creates the component's download worker, connects its notifications to this stage and puts
    // it on the queue.
    HttpWorker *addComponentToHttpQueue(const moduleUtils::Component &component);

    // The components this run fetches, in manifest order: for an upgrade every installed one, else
    // those in install_components.
    QList<moduleUtils::Component> componentsToFetch();
    // Two components of componentsToFetch whose packages would land on the same file; empty when
    // there are none.
    QString sharedFileProblem();
    // Why no download can start, with the exit status the run ends with: a component name the
    // manifest does not have (status 2), a storage path that is not a directory, one that cannot be
    // written (checked only when checkWritable: a plan made without root cannot tell what root may
    // write), or two components sharing a package file (status 1). Nothing when downloads can start.
    std::optional<StartupFailure> fetchProblem(bool checkWritable);
    // Whether the component's package is already in the storage directory and passes the check a
    // download worker makes before reusing it (so the run fetches nothing for it).
    bool storedPackageReusable(const moduleUtils::Component &component) const;

    // For groups "u" and "n", the component lists come from what is installed now: an upgrade
    // installs and uninstalls every installed component, a removal uninstalls them and installs
    // nothing. In manifest order.
    struct ComponentLists {
        QStringList install;
        QStringList uninstall;
    };
    ComponentLists componentListsFromInstalled();

    // What stands in the way of installing after a download round: components in
    // install_components whose package file is missing, and those whose file is there but failed
    // its digest check (digestOk false). The page offers them for a retry.
    struct DownloadProblems {
        QStringList missing;
        QStringList bad;
        bool empty() const { return missing.isEmpty() && bad.isEmpty(); }
        // "Missing file for component(s) ..." and/or "The files for these component(s) failed ...".
        QString message() const;
    };
    DownloadProblems findDownloadProblems(const QMap<QString, bool> &digestOk);

    // Aborts every queued or running download (the page's cancel button); each worker then
    // reports its download as done.
    void cancelDownloads();
    // Removes kept partial downloads in the storage directory of files the manifest no longer names
    // (under any of its systems): they would otherwise stay there for good.
    void sweepStalePartials();

    // The check of a file a worker reported done, against the digests the manifest gives.
    enum class DigestCheck {
        NotChecked,  // no digest to check against, or no file path
        Matches,
        Differs,  // a missing file included
    };
    // Checks the file by its MD5 (md5 "None": none given) and, when the manifest gives one, its
    // SHA-256. A file that fails is removed, so that nothing unverified waits for the install.
    DigestCheck checkDownloadedFile(const QString &widget_name, const QString &path, const QString &md5);
    // The latest worker queued under the tag (a retry queues a new one); nullptr when none.
    HttpWorker *latestWorker(const QString &widget_name) const;
    // The manifest records of the named components under the selected key, in manifest order.
    QList<moduleUtils::Component> componentsNamed(const QStringList &names);

protected:
    // The object that receives the workers' notifications on the main thread.
    virtual QObject *receiver() = 0;
    virtual void updateDataTransferProgress(qint64 readBytes, qint64 totalBytes,
                                            const QString &widget_name) = 0;
    virtual void errorMessage(const QString &message) = 0;
    virtual void downloadComplete(bool error, const QString &widget_name, const QString &path,
                                  const QString &md5) = 0;

    std::vector<std::unique_ptr<HttpWorker>> workers_;

private:
    std::shared_ptr<WorkerQueue> http_queue_ = std::make_shared<WorkerQueue>();
    stageSupport::ScreenRows screen_ids_{QStringLiteral("Downloads:")};
    stageSupport::ProgramCache programs_;
};
