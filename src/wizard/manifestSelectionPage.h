// ManifestSelectionPage: where the installation's manifest comes from — the remote manifest
// repository (listed newest first; on Next the chosen manifest is saved into a directory the user
// picks, which later receives the packages), a local manifest file, or a kickstart saved by an
// earlier run (its choices are taken over and the component selection is skipped). For each source
// it shows the manifest's version, date and whether it has a section for this machine, lets the
// user pick another section when it has none, and checks the installer is new enough.
#pragma once

#include "stages/genericBase.h"
#include "utils/core/registration.h"

#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QWizardPage>
#include <memory>
#include <vector>

class HttpWorker;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTemporaryDir;
class ThreadScheduler;
class WorkerQueue;

namespace moduleUtils {
class Manifest;
}

class ManifestSelectionPage : public QWizardPage, public GenericBase {
    Q_OBJECT
public:
    // The widgets and state of one of the three sources.
    struct Option {
        QRadioButton *radio = nullptr;
        QLabel *versionLabel = nullptr;
        QLabel *versionValue = nullptr;
        QLabel *dateLabel = nullptr;
        QLabel *dateValue = nullptr;
        QLabel *osLabel = nullptr;
        QLabel *osValue = nullptr;
        QComboBox *osCombo = nullptr;
        QLabel *osIcon = nullptr;
        bool destinyTaken = false;
        QString osStatus;  // "valid", "warn", "invalid", or empty before any manifest was read
        bool needsNewerInstaller = false;
    };

    explicit ManifestSelectionPage(QWidget *parent = nullptr);
    ~ManifestSelectionPage() override;

    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;
    void cleanupPage() override;

    // This machine's manifest key (NAME-VERSION-ARCH); it may turn into its CENTOS or RHEL_Server
    // form once a manifest holds only that one.
    QString manifestKey() const { return manifestKey_; }

    const Option &remoteOption() const { return remote_; }
    const Option &localOption() const { return local_; }
    const Option &kickstartOption() const { return kickstart_; }
    QComboBox *remoteList() const { return remoteList_; }
    QLineEdit *localPathEdit() const { return localPath_; }
    QLineEdit *kickstartPathEdit() const { return vksPath_; }
    // True while the repository listing or the manifest downloads are under way.
    bool discoveryRunning() const;

public Q_SLOTS:
    void startRemoteManifestDiscovery();
    void downloadManifestFiles();
    void downloadComplete();
    void populateRemoteComboHttp();
    void setOpenFileNameVmf();
    void setOpenFileNameVks();
    void remoteManifestDestiny(int index);
    bool localManifestDestiny(const QString &path);
    bool kickstartDestiny(const QString &path);

Q_SIGNALS:
    // The remote list is filled, or the repository could not be listed.
    void remoteDiscoveryDone();

public:
    // (the repository holds a later manifest of this version, its local copy's path)
    struct NewerManifest {
        bool newer = false;
        QString path;
    };
    NewerManifest checkForNewerVmf(const QString &version);

private:
    enum class Source { Remote, Local, Kickstart };

    void buildLayout();
    void toggle_options(QRadioButton *radio, bool checked);
    std::optional<Source> chosenSource() const;
    Option &option(Source source);
    void showManifest(Option &option, const moduleUtils::Manifest &manifest, bool fromRepository);
    void showOsSelection(Option &option, const moduleUtils::Manifest &manifest);
    void resetOption(Option &option);
    QString fileDialogStartDir(const QLineEdit *field) const;
    QLineEdit *hiddenField(const QString &name);
    void registerHidden(const QString &name);
    void publish(const QString &name, const QString &value);
    bool saveCopy(const QString &from, const QString &to);
    bool confirmOsChoice(const Option &option, const QString &osText);
    bool confirmInstallerVersion(const Option &option);
    bool checkLocalIsNewest();
    void showManifestProblem(const QString &path, const QString &trace);
    std::optional<Registration> readKickstart(const QString &path, bool report);
    QString kickstartManifestPath(const Registration &registration, const QString &vksPath) const;
    QString osText(const Option &option) const;
    int ownId() const;

    QString manifestKey_;
    Option remote_;
    Option local_;
    Option kickstart_;
    QComboBox *remoteList_ = nullptr;
    QLineEdit *localPath_ = nullptr;
    QPushButton *localBrowse_ = nullptr;
    QLineEdit *vksPath_ = nullptr;
    QPushButton *vksBrowse_ = nullptr;
    QMap<QString, QLineEdit *> hiddenFields_;
    QStringList registeredFields_;

    // Download workers are declared before the scheduler, so the scheduler is stopped first.
    std::vector<std::unique_ptr<HttpWorker>> downloads_;
    std::shared_ptr<WorkerQueue> queue_;
    std::unique_ptr<ThreadScheduler> scheduler_;
    std::unique_ptr<HttpWorker> listingWorker_;
    std::unique_ptr<QTemporaryDir> storage_;
    QStringList downloadedPaths_;
    int discoveryGeneration_ = 0;  // results of a discovery from before cleanupPage are dropped
    int runningGeneration_ = 0;
};
