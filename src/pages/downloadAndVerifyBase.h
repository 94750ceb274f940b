// What the download page and the headless download stage share: the queue of download workers,
// one per component package, and the rows the components take on screen.
#pragma once

#include "pages/stageSupport.h"
#include "utils/download/httpWorker.h"

#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

class QAbstractButton;
class QObject;

class DownloadAndVerifyBase {
public:
    virtual ~DownloadAndVerifyBase();

    QString local_storage_directory;
    QAbstractButton *cancel_download_button = nullptr;  // the page's; none in the headless stage
    std::shared_ptr<WorkerQueue> http_queue = std::make_shared<WorkerQueue>();
    stageSupport::ScreenRows screen_ids{QStringLiteral("Downloads:")};
    stageSupport::ProgramCache programs;

    // Creates the component's download worker, connects its notifications to this stage and puts
    // it on the queue.
    HttpWorker *addComponentToHttpQueue(const moduleUtils::Component &component);


protected:
    // The object that receives the workers' notifications on the main thread.
    virtual QObject *receiver() = 0;
    virtual void updateDataTransferProgress(qint64 readBytes, qint64 totalBytes,
                                            const QString &widget_name) = 0;
    virtual void errorMessage(const QString &message) = 0;
    virtual void downloadComplete(bool error, const QString &widget_name, const QString &path,
                                  const QString &md5) = 0;

    std::vector<std::unique_ptr<HttpWorker>> workers_;
};
