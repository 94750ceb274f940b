// DownloadAndVerifyPage: fetches the packages of the chosen components into the storage directory
// beside the manifest, at most three at a time, with one progress row per component that ends in a
// check mark or a warning icon for the digest result. Next waits until the downloads are over;
// missing or damaged files are then offered for a retry. For an upgrade or a removal it publishes
// the component lists from what is installed; for download only it is the wizard's last page.
#pragma once

#include "stages/downloadAndVerifyBase.h"
#include "utils/download/threadScheduler.h"

#include <QMap>
#include <QSet>
#include <QWizardPage>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace brandWidgets {
class ProgressRow;
}

class DownloadAndVerifyPage : public QWizardPage, public DownloadAndVerifyBase {
    Q_OBJECT
public:
    explicit DownloadAndVerifyPage(QWidget *parent = nullptr);
    ~DownloadAndVerifyPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    int nextId() const override;
    bool isComplete() const override;

    // Widgets and state for tests and the screenshot tool.
    QPushButton *cancelButton() const { return cancel_; }
    QLabel *nameLabel(const QString &component) const;
    brandWidgets::ProgressRow *progressRow(const QString &component) const;
    // The latest digest result of each shown component: true until a check fails.
    const QMap<QString, bool> &md5_checks() const { return md5_checks_; }
    int error_count() const { return error_count_; }

public Q_SLOTS:
    void checkProgress();
    void httpStarted();
    void httpFinished();
    void httpAborted();

protected:
    QObject *receiver() override { return this; }
    void updateDataTransferProgress(qint64 readBytes, qint64 totalBytes, const QString &widget_name) override;
    void errorMessage(const QString &message) override;
    void downloadComplete(bool error, const QString &widget_name, const QString &path,
                          const QString &md5) override;

private:
    struct Row {
        QLabel *name = nullptr;
        brandWidgets::ProgressRow *progress = nullptr;
    };

    void addRow(int row, const moduleUtils::Component &component);
    void queueDownload(const moduleUtils::Component &component);
    void startScheduler();
    void fitRows();
    void showDigestIcon(const QString &component, bool matches);
    bool workersRunning() const;
    int ownId() const;

    ThreadScheduler http_scheduler_{nullptr, 3};
    QGridLayout *grid_ = nullptr;
    QWidget *rowsWidget_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QMap<QString, Row> rows_;
    QMap<QString, bool> md5_checks_;
    // Workers whose done notification the page has handled: until then their row and digest
    // result are not final, even when the thread has ended.
    QSet<const HttpWorker *> doneHandled_;
    int error_count_ = 0;
    bool started_ = false;
};
