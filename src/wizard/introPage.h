// The welcome page: greets the user, links to the tutorials and the documentation, and in the
// background looks in the installer download area for a newer installer. When one suits this host
// it offers the download, shows its progress, checks the download's signature where the deployment
// has a release key, and on request starts the new installer in place of this one.
#pragma once

#include "utils/update/updateVersions.h"

#include <QByteArray>
#include <QString>
#include <QWizardPage>
#include <memory>
#include <optional>

class HttpWorker;
class QGridLayout;
class QLabel;
class QMovie;
class QProgressBar;
class QPushButton;

class IntroPage : public QWizardPage {
    Q_OBJECT
public:
    // `version` is the running installer's version text (5.0-0). The search for a newer installer
    // starts here, before the page is first shown.
    explicit IntroPage(const QString &version, QWidget *parent = nullptr);
    ~IntroPage() override;

    void initializePage() override;

    // The file of a version directory for this host, or an empty text.
    QString chooseUpdateUrl(const QStringList &filenames) const;

    QString updateUrl() const { return update_url; }
    QString updateUrlComplete() const { return update_url_complete; }
    std::optional<QString> outputPath() const { return output_path; }
    // Which kind of icon the status row shows: "working", "good", "warning" or "" (hidden).
    QString statusIconKind() const { return statusIconKind_; }
    // Whether the search for a newer installer has come to an end.
    bool discoveryFinished() const { return discoveryFinished_; }

public Q_SLOTS:
    void startNewVersionDiscovery();
    void updateNewVersionDiscovery();
    void updateNewVersionDiscoveryWrapUp();
    void createUpdateUI();
    void updateDataTransferProgress(qint64 bytesRead, qint64 totalBytes, const QString &widget_name);
    void downloadComplete(bool error, const QString &widget_name, const QString &path, const QString &md5);
    void relaunch();
    void errorMessage(const QString &message);
    void visitUrl(const QString &url);
    void updateThrobber();
    void quitter();

private Q_SLOTS:
    void signatureFetched(bool error);

private:
    // How far the downloaded file has been authenticated.
    enum class Authenticity { Unverified, Verified, Refused };

    void buildWidgets();
    void setStatusIcon(const QString &kind);
    void finishDiscovery();
    void addRelaunchRow();
    QLabel *linkLabel(const QString &objectName, const QString &text);
    QString applicationDirectory() const;

    QString version;
    QString update_url;
    QString update_url_complete;
    std::optional<QString> output_path;
    updateVersions::HostOs host_;
    QString rtfm_url;
    QString youtube_playlist_url;

    std::unique_ptr<HttpWorker> listingWorker_;
    std::unique_ptr<HttpWorker> versionDirectoryWorker_;
    std::unique_ptr<HttpWorker> fileWorker_;
    std::unique_ptr<HttpWorker> signatureWorker_;
    QByteArray signature_;
    Authenticity authenticity_ = Authenticity::Unverified;

    int errorCount_ = 0;
    bool discoveryFinished_ = false;
    QString statusIconKind_;

    QMovie *throbber_ = nullptr;
    QLabel *statusIcon_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QPushButton *downloadButton_ = nullptr;
    QLabel *downloadPageLink_ = nullptr;
    QGridLayout *updateRows_ = nullptr;
    QPushButton *relaunchButton_ = nullptr;
};
