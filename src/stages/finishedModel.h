// FinishedModel: what the wizard's last page shows and does, without widgets. After an install it
// looks for the supervisor and the local worker, finds the product's GUI, warns about the Python
// and Perl interpreters (Windows), makes the installing user a farm administrator, shows where the
// kickstart file was saved and runs the test jobs; after an uninstall it offers the clean-up.
//
// The page is a set of rows (Row); each has a RowState here, and rowChanged tells the page which
// one to show again. The page keeps the dialogs (the permissions box, the file choosers, the
// database error boxes) and asks the model for their texts and for what follows them.
//
// The machine is reached through the hooks below (installed versions, where the GUI is looked for,
// the interpreter runner, the browser) and the PostRemovalActions given to the constructor, so
// tests drive the model without a machine or a display.
#pragma once

#include "stages/postRemovalActions.h"
#include "utils/discovery/fileTestJobs.h"
#include "vx/host.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class JobWatcher;
class PingWorker;

class FinishedModel : public QObject {
    Q_OBJECT
public:
    enum class Row {
        Supervisor,
        Worker,
        AdminNote,
        LaunchGui,
        SimpleJob,
        ReadJob,
        WriteJob,
        RemoveVexasupe,
        RemoveDatabase,
        RemoveLogs,
        RemoveVexaproxy,
        RemoveDirectories,
        Kickstart,
        Docs,
        PythonWarning,
        PerlWarning,
    };
    Q_ENUM(Row)
    static QList<Row> rows();

    // The icon of the supervisor and worker rows.
    enum class Search { NotStarted, Running, Found, NotFound };

    struct RowState {
        bool shown = true;
        bool buttonShown = true;  // the launch button hides alone when no GUI is found
        bool buttonEnabled = true;
        bool textEnabled = true;
        QString buttonText;  // empty: the button keeps its caption
        QString text;        // the row's label (the kickstart row: the saved file's path)
        QString colour;      // empty: the label's own colour
        Search search = Search::NotStarted;
    };

    // The wizard fields the model reads when the page is entered, by name.
    using FieldLookup = std::function<QVariant(const QString &name)>;

    using InstalledVersion = std::function<std::optional<QString>(const QString &name)>;
    using Folders = std::function<QStringList()>;
    using InterpreterRunner = std::function<std::optional<QString>(const QString &, const QStringList &)>;
    using UrlOpener = std::function<void(const QString &url)>;

    // Without actions every clean-up step is logged as not done and reports failure.
    explicit FinishedModel(std::shared_ptr<PostRemovalActions> actions = nullptr, QObject *parent = nullptr);
    ~FinishedModel() override;

    // --- Hooks; the defaults reach the machine, except the browser, which the page gives.
    // The installed version of a component or program, nothing when it is not installed.
    void setInstalledVersion(InstalledVersion installedVersion);
    // The folders the GUI is looked for in, in order, as seen on this machine.
    void setGuiFolders(Folders guiFolders);
    // Runs an interpreter's version question (Windows check).
    void setInterpreterRunner(InterpreterRunner runner);
    // Opens a web address in the desktop's browser.
    void setUrlOpener(UrlOpener openUrl);

    // Reads the fields, starts the discovery after an install and decides every row; once only.
    // ready() follows half a second later.
    void start(const FieldLookup &field);
    bool isReady() const { return ready_; }

    QString title() const { return title_; }
    QString subTitle() const { return subTitle_; }
    RowState row(Row row) const { return rows_.value(row); }

    // --- Discovery.
    void startSupervisorDiscovery(const QString &supervisor = QString());
    void startWorkerDiscovery();
    void updateSupervisorDiscovery(const QString &pingResult, const QString &workerMode);
    void updateWorkerDiscovery(const QString &pingResult, const QString &workerMode);
    // The supervisor answered: find this machine among its hosts and offer the basic test job.
    void supervisorDiscovered();

    void launchGui();
    void launchDocs();

    // --- Test jobs.
    void submitSimpleJob();
    // The text of the permissions box shown before a file job's chooser; nothing (and a warning
    // logged) when this machine is not among the supervisor's hosts.
    std::optional<QString> fileJobPermissions(fileTestJobs::Kind kind) const;
    // Opens the help page the permissions box's Help button leads to.
    void openPermissionsHelp();
    // Submits the file job on what the chooser gave (empty: cancelled); true when it runs.
    bool submitFileJob(fileTestJobs::Kind kind, const QString &chosen);
    void updateSimpleStatus(const QString &text);
    void updateFileReadStatus(const QString &text);
    void updateFileWriteStatus(const QString &text);

    // --- Clean-up after an uninstall.
    void removeVexasupeAccount();
    void removeVexaproxyAccount();
    void removeLogs();
    // The texts of the "DB Error" boxes to show, in order.
    QStringList removeDatabase();
    void removeDirectories();

    // "7.5-0" gives 7.5, "6.10-2" gives 6.1.
    static double versionNumber(const QString &version);

    // --- State.
    QString hostName() const { return hostName_; }
    QStringList localIps() const { return localIps_; }
    std::optional<QString> farmHostName() const { return farmHostName_; }
    QList<vx::Host> allHosts() const { return allHosts_; }
    QString guiPath() const { return guiPath_; }
    QStringList installList() const { return installList_; }
    QStringList uninstallList() const { return uninstallList_; }
    QMap<QString, QString> installedComponents() const { return installedComponents_; }
    QMap<QString, QString> uninstalledComponents() const { return uninstalledComponents_; }
    QString userName() const { return userName_; }
    int discoveryRetries() const { return discoveryRetries_; }
    std::optional<qint64> simpleJobId() const { return simpleJobId_; }
    std::optional<qint64> readJobId() const { return readJobId_; }
    std::optional<qint64> writeJobId() const { return writeJobId_; }

    PingWorker *supervisorPing() const { return supervisorPing_; }
    PingWorker *workerPing() const { return workerPing_; }
    JobWatcher *simpleWatcher() const { return simpleWatcher_; }
    JobWatcher *readWatcher() const { return readWatcher_; }
    JobWatcher *writeWatcher() const { return writeWatcher_; }

Q_SIGNALS:
    void rowChanged(FinishedModel::Row row);
    void readyChanged();

private:
    void useDefaultHooks();
    void readFields(const FieldLookup &field);
    void decideHeader();
    void findGui();
    void checkInterpreters();
    void confirmComponents();
    void grantAdministrator();
    void offerCleanUp();
    void kickstartRows();
    // The clean-up and grant work, or nothing (and a warning naming the step) without any.
    PostRemovalActions *actionsFor(const char *step) const;
    // Disables the row's button, removes the account and says how that went.
    void removeAccount(Row row, const QString &account, const char *step, bool (PostRemovalActions::*remove)());
    void change(Row row, const std::function<void(RowState &)> &edit);
    void show(Row row, bool shown);
    void showJobStatus(Row row, const QString &report, const std::optional<qint64> &id);

    std::shared_ptr<PostRemovalActions> actions_;
    InstalledVersion installedVersion_;
    Folders guiFolders_;
    InterpreterRunner runInterpreter_;
    UrlOpener openUrl_;

    QMap<Row, RowState> rows_;
    QString title_;
    QString subTitle_;
    bool started_ = false;
    bool ready_ = false;

    QStringList localIps_;
    QString hostName_;
    std::optional<QString> farmHostName_;
    QList<vx::Host> allHosts_;
    QString guiPath_;
    QString installProblems_;  // what the install page says failed or was not run; empty: all done
    QStringList installList_;
    QStringList uninstallList_;
    QMap<QString, QString> installedComponents_;
    QMap<QString, QString> uninstalledComponents_;
    QString userName_;
    QString selectedOsKey_;
    QString manifestPath_;
    QString kickstartLoadPath_;
    QString kickstartSavePath_;
    int discoveryRetries_ = 0;
    std::optional<qint64> simpleJobId_;
    std::optional<qint64> readJobId_;
    std::optional<qint64> writeJobId_;

    PingWorker *supervisorPing_ = nullptr;
    PingWorker *workerPing_ = nullptr;
    JobWatcher *simpleWatcher_ = nullptr;
    JobWatcher *readWatcher_ = nullptr;
    JobWatcher *writeWatcher_ = nullptr;
};
