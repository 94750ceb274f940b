// FinishedPage: the wizard's last page. After an install it shows whether the supervisor and the
// local worker answer, offers the product's GUI, the test jobs and the online documentation, warns
// about the Python and Perl interpreters (Windows), and shows where the kickstart file was saved.
// After an uninstall it offers the clean-up buttons instead.
//
// The machine is reached through the public hooks below (installed versions, where the GUI is
// looked for, the interpreter runner, the clean-up work), so tests can drive the page offscreen.
#pragma once

#include "stages/postRemovalActions.h"
#include "vx/host.h"

#include <QMap>
#include <QPixmap>
#include <QStringList>
#include <QWizardPage>
#include <functional>
#include <memory>
#include <optional>

class JobWatcher;
class PingWorker;
class QGridLayout;
class QLabel;
class QMovie;
class QPlainTextEdit;
class QPushButton;

class FinishedPage : public QWizardPage {
    Q_OBJECT
public:
    explicit FinishedPage(std::shared_ptr<PostRemovalActions> actions = nullptr, QWidget *parent = nullptr);
    ~FinishedPage() override;

    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;

    // --- Hooks (defaults reach the machine).
    // The installed version of a component or program, nothing when it is not installed.
    std::function<std::optional<QString>(const QString &name)> installedVersion;
    // The folders the GUI is looked for in, in order, as seen on this machine.
    std::function<QStringList()> guiFolders;
    // Runs an interpreter's version question (Windows check).
    std::function<std::optional<QString>(const QString &, const QStringList &)> runInterpreter;
    // Opens a web address in the desktop's browser.
    std::function<void(const QString &url)> openUrl;
    // The clean-up and grant work; by default the PostRemovalActions given to the constructor.
    std::function<QString(const QString &userName)> grantAdminPgsql;
    std::function<QString(const QString &userName)> grantAdminMysql;
    std::function<bool()> removeVexasupe;
    std::function<bool()> removeVexaproxy;
    std::function<bool()> removeLogFiles;
    std::function<QStringList(double supervisorVersion)> removeDatabase;
    std::function<void()> removeDirectories;

    // --- Operations.
    void startSupervisorDiscovery(const QString &supervisor = QString(), const QString &domain = QString());
    void startWorkerDiscovery(const QString &worker = QString(), const QString &domain = QString());
    void updateSupervisorDiscovery(const QString &pingResult, const QString &workerMode);
    void updateWorkerDiscovery(const QString &pingResult, const QString &workerMode);
    void supervisorDiscovered();
    void launchGui();
    void launchDocs();

    void submitSimpleJob();
    void submitFileReadJob();
    void submitFileWriteJob();
    bool submitFileJob(const QString &kind);
    void updateSimpleStatus(const QString &text);
    void updateFileReadStatus(const QString &text);
    void updateFileWriteStatus(const QString &text);
    // The file and folder choosers; empty when cancelled.
    QString setOpenFileName();
    QString setExistingDirectory();

    void removeVexasupeAccount();
    void removeVexaproxyAccount();
    void removeLogs();
    void removeDb();
    void removeVxdir();

    // "7.5-0" gives 7.5, "6.10-2" gives 6.1.
    static double versionNumber(const QString &version);

    // --- State, readable by tests.
    QStringList localIps;
    QString hostName;
    std::optional<QString> farmHostName;
    QList<vx::Host> allHosts;
    QString guiPath;
    QStringList installList;
    QStringList uninstallList;
    QMap<QString, QString> installedComponents;
    QMap<QString, QString> uninstalledComponents;
    QString userName;
    int discoveryRetries = 0;
    std::optional<qint64> simpleJobId;
    std::optional<qint64> readJobId;
    std::optional<qint64> writeJobId;

    PingWorker *supervisorPing() const { return supervisorPing_; }
    PingWorker *workerPing() const { return workerPing_; }
    JobWatcher *simpleWatcher() const { return simpleWatcher_; }
    JobWatcher *readWatcher() const { return readWatcher_; }
    JobWatcher *writeWatcher() const { return writeWatcher_; }

    // Widgets, by row.
    QLabel *supervisorIcon = nullptr;
    QLabel *supervisorLabel = nullptr;
    QLabel *workerIcon = nullptr;
    QLabel *workerLabel = nullptr;
    QLabel *adminNote = nullptr;
    QPushButton *launchButton = nullptr;
    QLabel *launchLabel = nullptr;
    QPushButton *simpleButton = nullptr;
    QLabel *simpleLabel = nullptr;
    QPushButton *readButton = nullptr;
    QLabel *readLabel = nullptr;
    QPushButton *writeButton = nullptr;
    QLabel *writeLabel = nullptr;
    QPushButton *vexasupeButton = nullptr;
    QLabel *vexasupeLabel = nullptr;
    QPushButton *databaseButton = nullptr;
    QLabel *databaseLabel = nullptr;
    QPushButton *logsButton = nullptr;
    QLabel *logsLabel = nullptr;
    QPushButton *vexaproxyButton = nullptr;
    QLabel *vexaproxyLabel = nullptr;
    QPushButton *directoriesButton = nullptr;
    QLabel *directoriesLabel = nullptr;
    QLabel *kickstartTitle = nullptr;
    QPlainTextEdit *kickstartPath = nullptr;
    QLabel *kickstartHint = nullptr;
    QPushButton *docsButton = nullptr;
    QLabel *pythonIcon = nullptr;
    QLabel *pythonWarning = nullptr;
    QLabel *perlIcon = nullptr;
    QLabel *perlWarning = nullptr;

private:
    void buildLayout();
    void useDefaultHooks();
    void loadFarmApi();
    QString fieldText(const char *name) const;
    QStringList componentField(const char *name) const;
    void findGui();
    void checkInterpreters();
    void confirmComponents();
    void databaseRightsAndCleanUp();
    void kickstartRows();
    void showStatus(QLabel *label, const QString &report, const std::optional<qint64> &id);
    void animate(QMovie *movie, QLabel *icon, QLabel *label, int frame);

    std::shared_ptr<PostRemovalActions> actions_;
    PingWorker *supervisorPing_ = nullptr;
    PingWorker *workerPing_ = nullptr;
    JobWatcher *simpleWatcher_ = nullptr;
    JobWatcher *readWatcher_ = nullptr;
    JobWatcher *writeWatcher_ = nullptr;
    QMovie *supervisorMovie_ = nullptr;
    QMovie *workerMovie_ = nullptr;
    QString selectedOsKey_;
    QString manifestPath_;
    bool complete_ = false;
    bool initialised_ = false;
};
