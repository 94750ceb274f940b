/*
 * Runs the wizard's last page, which reports on the install or uninstall and offers follow-up
 * actions. initializePage does the setup once: it reads wizard fields, loads the farm API, starts
 * background pings for a supervisor and the local worker, and sorts manifest components into
 * installed and uninstalled maps. Those maps decide which clean-up rows are shown. Ping answers
 * come back through result signals and update the discovery rows. A recognised supervisor leads to
 * identifying this machine on the farm and enabling the simple test job. Outside effects go
 * through replaceable callables set in useDefaultHooks, which forward to PostRemovalActions when
 * one was given, and the destructor stops every background worker before the page goes.
 */
#include "wizard/finishedPage.h"

#include "stages/interpreterCheck.h"
#include "utils/base/commandRunner.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/brand/brandAssets.h"
#include "utils/core/moduleUtils.h"
#include "utils/core/registration.h"
#include "utils/core/settings.h"
#include "utils/discovery/jobWatcher.h"
#include "utils/discovery/pingWorker.h"
#include "utils/discovery/testJobs.h"
#include "utils/platform/generalUtils.h"
#include "utils/programs/programUtils.h"
#include "vx/configOperations.h"
#include "vx/jobOperations.h"
#include "vx/nativeCore.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHostInfo>
#include <QLabel>
#include <QMovie>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QWizard>
#include <cstdio>
#include <exception>

namespace {

// Resource paths: the check marks a found supervisor or worker, the small warning marks one not
// found, and the large warning sits in the interpreter warning rows.
const char *kFoundIcon = ":/green_check-16x16.png";
const char *kNotFoundIcon = ":/warning-16x16.png";
const char *kInterpreterIcon = ":/warning-32x32.png";
// animate() keeps a row spinning only while its label starts with "Looking for", so these starting
// texts must keep that prefix.
const QString kLookingForSupervisor = QStringLiteral("Looking for supervisor...");
const QString kLookingForWorker = QStringLiteral("Looking for worker...");
// Component names, compared with the wizard's install and uninstall lists and with the manifest's
// component records.
const QString kWorker = QStringLiteral("vexa-worker");
const QString kSupervisor = QStringLiteral("vexa-supervisor");

// The label has no parent here; adding it to a layout on the page reparents it, and the page then
// owns it.
QLabel *wrappingLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// A farm API call that may fail without the core or without an answer: the fallback then.
template <typename T, typename Call>
T farmValue(Call call, T fallback)
{
    // No farm call is attempted without the core. Only std::exception is caught; it is logged at
    // debug level and the fallback is returned.
    if (!vx::available())
        return fallback;
    try {
        return call();
    } catch (const std::exception &error) {
        VLOG_DEBUG(QString::fromUtf8(error.what()));
        return fallback;
    }
}

// A missing key, a null value and an empty string all give the fallback. For example,
// {"vx_domain": ""} with fallback "x" gives "x".
QString configText(const QVariantMap &config, const QString &key, const QString &fallback = QString())
{
    const QVariant value = config.value(key);
    return value.isNull() || value.toString().isEmpty() ? fallback : value.toString();
}

// The supervisor named in this machine's vx.conf becomes the farm API's current one.
void useLocalSupervisor()
{
    // Without the core, localconfig falls back to an empty map and the name is empty, so no
    // supervisor is set. setsupervisor is wrapped to return bool only so farmValue can absorb a
    // failure.
    const QString supervisor =
        configText(farmValue<QVariantMap>([] { return vx::localconfig(); }, {}), QStringLiteral("vx_supervisor"));
    if (!supervisor.isEmpty())
        farmValue<bool>([&] { vx::setsupervisor(supervisor); return true; }, false);
}

// A parse failure gives an empty Mapping, which both discovery handlers treat exactly like
// "nothing answered".
moduleUtils::Mapping pingMapping(const QString &text)
{
    try {
        return moduleUtils::parseLiteral(text).value<moduleUtils::Mapping>();
    } catch (const std::exception &) {
        return {};
    }
}

// USER is used first, and USERNAME only when USER is unset or empty. The result appears only in
// the launch log line.
QString loginName()
{
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("USERNAME") : user;
}

}  // namespace

// actions_ may be null; the hooks from useDefaultHooks then log and report failure instead of
// acting. The layout is built before the movie and ping connections because their lambdas use its
// labels.
FinishedPage::FinishedPage(std::shared_ptr<PostRemovalActions> actions, QWidget *parent)
    : QWizardPage(parent), actions_(std::move(actions))
{
    brandAssets::ensureResources();
    setObjectName(QStringLiteral("finishedPage"));
    setTitle(QStringLiteral("Finished/Testing"));
    buildLayout();
    useDefaultHooks();

    // Each row has its own movie, so one row can stop spinning while the other keeps going.
    supervisorMovie_ = new QMovie(QStringLiteral(":/working.gif"), QByteArray(), this);
    workerMovie_ = new QMovie(QStringLiteral(":/working.gif"), QByteArray(), this);
    // The movie only supplies frame numbers; animate() loads a matching still image per frame into
    // the icon label.
    connect(supervisorMovie_, &QMovie::frameChanged, this,
            [this](int frame) { animate(supervisorMovie_, supervisorIcon, supervisorLabel, frame); });
    connect(workerMovie_, &QMovie::frameChanged, this,
            [this](int frame) { animate(workerMovie_, workerIcon, workerLabel, frame); });

    supervisorPing_ = new PingWorker(true, 1000, this);
    workerPing_ = new PingWorker(false, 1000, this);
    // After a worker signals a result, the handler reads answer() and workerMode() back from that
    // worker.
    connect(supervisorPing_, &WorkerThread::result, this, [this] {
        updateSupervisorDiscovery(supervisorPing_->answer(), supervisorPing_->workerMode());
    });
    connect(workerPing_, &WorkerThread::result, this,
            [this] { updateWorkerDiscovery(workerPing_->answer(), workerPing_->workerMode()); });

    // The watchers start with no job; each one's status reports go to the label for its own test
    // job.
    simpleWatcher_ = new JobWatcher(std::nullopt, this);
    readWatcher_ = new JobWatcher(std::nullopt, this);
    writeWatcher_ = new JobWatcher(std::nullopt, this);
    connect(simpleWatcher_, &JobWatcher::statusReported, this, &FinishedPage::updateSimpleStatus);
    connect(readWatcher_, &JobWatcher::statusReported, this, &FinishedPage::updateFileReadStatus);
    connect(writeWatcher_, &JobWatcher::statusReported, this, &FinishedPage::updateFileWriteStatus);
}

FinishedPage::~FinishedPage()
{
    // The workers are children; they must end before the page's members go.
    for (WorkerThread *worker : std::initializer_list<WorkerThread *>{simpleWatcher_, readWatcher_, writeWatcher_,
                                                                       supervisorPing_, workerPing_}) {
        // Each worker is asked to cancel and is then waited for, one after another.
        worker->cancel();
        worker->wait();
    }
}

// The rows sit in a scroll area: at the wizard's smallest size the wrapped labels need more height
// than the page has, and scrolling keeps them whole instead of squeezing them.
void FinishedPage::buildLayout()
{
    // Zero margins let the scroll area fill the whole page.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget keeps the content as wide as the viewport, so wrapped labels wrap instead
    // of widening the content and adding a horizontal scrollbar.
    scroll->setWidgetResizable(true);
    // Both the viewport and the content are left unfilled so the wizard page's own background
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    // Enough for the discovery rows and a few buttons before scrolling starts.
    scroll->setMinimumHeight(320);
    outer->addWidget(scroll);
    auto *grid = new QGridLayout(content);
    int row = 0;
    // Icon and text are centred between two stretches and span both grid columns. The fixed 16x16
    // size matches the 16-pixel icons, so swapping icons doesn't shift the text.
    auto iconRow = [&](QLabel *&icon, QLabel *&label, const QString &text) {
        auto *line = new QHBoxLayout;
        icon = new QLabel;
        icon->setFixedSize(16, 16);
        label = new QLabel(text);
        line->addStretch();
        line->addWidget(icon);
        line->addWidget(label);
        line->addStretch();
        grid->addLayout(line, row++, 0, 1, 2);
    };
    // The button goes in column 0 and its wrapping label in column 1 of the same row; only then is
    // row advanced.
    auto buttonRow = [&](QPushButton *&button, const QString &buttonText, QLabel *&label, const QString &labelText) {
        button = new QPushButton(buttonText);
        label = wrappingLabel(labelText);
        grid->addWidget(button, row, 0);
        grid->addWidget(label, row++, 1);
    };

    iconRow(supervisorIcon, supervisorLabel, kLookingForSupervisor);
    iconRow(workerIcon, workerLabel, kLookingForWorker);
    // Hidden until databaseRightsAndCleanUp receives a non-empty note from a grant hook.
    adminNote = wrappingLabel(QString());
    adminNote->setAlignment(Qt::AlignCenter);
    adminNote->hide();
    grid->addWidget(adminNote, row++, 0, 1, 2);

    // Starts disabled; findGui either enables it and retitles it, or hides it.
    launchButton = new QPushButton(QStringLiteral("Launch Vexa! Interface"));
    launchButton->setEnabled(false);
    launchLabel = new QLabel;
    grid->addWidget(launchButton, row, 0);
    grid->addWidget(launchLabel, row, 1);
    grid->setRowMinimumHeight(row++, 60);

    buttonRow(simpleButton, QStringLiteral("Submit basic test job"), simpleLabel,
              QStringLiteral("Test basic operation of Vexa! on this worker."));
    buttonRow(readButton, QStringLiteral("Submit file read test job"), readLabel,
              QStringLiteral("Test if this worker can read files from your central file server."));
    buttonRow(writeButton, QStringLiteral("Submit file write test job"), writeLabel,
              QStringLiteral("Test if this worker can write files to your central file server."));
    // The simple job button stays disabled until supervisorDiscovered identifies this machine to
    // the supervisor.
    simpleButton->setEnabled(false);
    for (QWidget *widget : {static_cast<QWidget *>(readButton), static_cast<QWidget *>(readLabel),
                            static_cast<QWidget *>(writeButton), static_cast<QWidget *>(writeLabel)})
        widget->setEnabled(false);

    buttonRow(vexasupeButton, QStringLiteral("Remove 'vexasupe' user"), vexasupeLabel,
              QStringLiteral("You have uninstalled the supervisor.  Click this button to remove the 'vexasupe' "
                             "user.  Note: The user's homedir must be removed by hand."));
    buttonRow(databaseButton, QStringLiteral("Remove Vexa database"), databaseLabel,
              QStringLiteral("You have uninstalled the supervisor.  Click this button to completely remove all vexa "
                             "data from the local database, and the DB server software itself (for Vexa 7.0+)"));
    buttonRow(logsButton, QStringLiteral("Remove all log files"), logsLabel,
              QStringLiteral("You have uninstalled the worker or supervisor.  Click this button to remove all job and "
                             "supervisor/worker logs on the local machine. If you have configured logs to be written "
                             "somewhere other than the default location, those logs must be removed by hand."));
    buttonRow(vexaproxyButton, QStringLiteral("Remove 'vexaproxy' user"), vexaproxyLabel,
              QStringLiteral("You have uninstalled the worker.  Click this button to remove the 'vexaproxy' user.  "
                             "Note: The user's homedir must be removed by hand."));
    buttonRow(directoriesButton, QStringLiteral("Remove zmt directories"), directoriesLabel,
              QStringLiteral("You have chosen to unintall all Vexa components. Uninstalling will remove all known "
                             "files, but any generated or modified files will remain on your OS. Click this button "
                             "to remove ZMT application directories and their remaining contents."));
    // Every clean-up row starts hidden; databaseRightsAndCleanUp shows only those that fit what
    // was uninstalled.
    for (QWidget *widget : {static_cast<QWidget *>(vexasupeButton), static_cast<QWidget *>(vexasupeLabel),
                            static_cast<QWidget *>(databaseButton), static_cast<QWidget *>(databaseLabel),
                            static_cast<QWidget *>(logsButton), static_cast<QWidget *>(logsLabel),
                            static_cast<QWidget *>(vexaproxyButton), static_cast<QWidget *>(vexaproxyLabel),
                            static_cast<QWidget *>(directoriesButton), static_cast<QWidget *>(directoriesLabel)})
        widget->hide();

    kickstartTitle = wrappingLabel(QStringLiteral("A kickstart file has been saved at:"));
    grid->addWidget(kickstartTitle, row++, 0, 1, 2);
    kickstartPath = new QPlainTextEdit;
    // Room for a path wrapped onto two lines, with the document's margins and the frame.
    kickstartPath->setFixedHeight(kickstartPath->fontMetrics().lineSpacing() * 2
                                  + 2 * static_cast<int>(kickstartPath->document()->documentMargin())
                                  + 2 * kickstartPath->frameWidth() + 4);
    grid->addWidget(kickstartPath, row++, 0, 1, 2);
    kickstartHint = wrappingLabel(QStringLiteral("Use this file to repeat this installation on another computer."));
    grid->addWidget(kickstartHint, row++, 0, 1, 2);

    docsButton = new QPushButton(QStringLiteral("View online documentation"));
    grid->addWidget(docsButton, row++, 0, 1, 2, Qt::AlignCenter);

    // Icon and label sit in one holder so both can be shown or hidden together. checkInterpreters
    // shows label->parentWidget(), so the label must stay a direct child of this holder.
    auto warningRow = [&](QLabel *&icon, QLabel *&label) {
        auto *holder = new QWidget;
        auto *line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        icon = new QLabel;
        icon->setPixmap(QPixmap(QString::fromLatin1(kInterpreterIcon)));
        label = wrappingLabel(QString());
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        line->addWidget(icon);
        line->addWidget(label, 1);
        holder->setMinimumHeight(40);
        grid->addWidget(holder, row++, 0, 1, 2, Qt::AlignCenter);
        holder->hide();
    };
    warningRow(pythonIcon, pythonWarning);
    warningRow(perlIcon, perlWarning);
    // The label column takes the spare width, and a stretch row after the last one pushes all rows
    // to the top.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);

    connect(launchButton, &QPushButton::clicked, this, &FinishedPage::launchGui);
    connect(docsButton, &QPushButton::clicked, this, &FinishedPage::launchDocs);
    connect(simpleButton, &QPushButton::clicked, this, &FinishedPage::submitSimpleJob);
    connect(readButton, &QPushButton::clicked, this, &FinishedPage::submitFileReadJob);
    connect(writeButton, &QPushButton::clicked, this, &FinishedPage::submitFileWriteJob);
    connect(vexasupeButton, &QPushButton::clicked, this, &FinishedPage::removeVexasupeAccount);
    connect(vexaproxyButton, &QPushButton::clicked, this, &FinishedPage::removeVexaproxyAccount);
    connect(logsButton, &QPushButton::clicked, this, &FinishedPage::removeLogs);
    connect(databaseButton, &QPushButton::clicked, this, &FinishedPage::removeDb);
    connect(directoriesButton, &QPushButton::clicked, this, &FinishedPage::removeVxdir);
}

void FinishedPage::useDefaultHooks()
{
    // Despite its name, this hook only answers whether the named program is installed.
    installedVersion = [](const QString &name) { return Program(name).isInstalled(); };
    guiFolders = [] {
        QStringList folders;
        // Candidate folders for macOS, Linux and Windows are listed together; each is passed
        // through osPaths::resolve, and findGui skips any that don't exist.
        for (const char *folder : {"/Applications/zmt/vexa/", "/usr/local/zmt/vexa/vexaui", "/usr/local/zmt/vexa/bin",
                                   "C:/Program Files/zmt/vexa", "C:/Program Files/zmt/vexa/bin",
                                   "C:/Program Files (x86)/zmt/vexa/bin"})
            folders << osPaths::resolve(QString::fromLatin1(folder));
        return folders;
    };
    runInterpreter = interpreterCheck::runInterpreter;
    openUrl = [](const QString &url) { QDesktopServices::openUrl(QUrl(url)); };

    // Without an implementation of the work, each action is logged as not done and reports failure.
    auto missing = [](const char *what) {
        // Logged as a warning, so a page built without actions_ is visible in the log.
        VLOG_WARNING(QStringLiteral("No clean-up actions are available for '%1'").arg(QLatin1String(what)));
    };
    // The grant hooks return a note for the user; an empty note means nothing is shown, which is
    // also what happens without actions_.
    grantAdminPgsql = [this, missing](const QString &user) {
        if (actions_)
            return actions_->add_current_user_as_admin_pgsql(user);
        missing("add_current_user_as_admin_pgsql");
        return QString();
    };
    grantAdminMysql = [this, missing](const QString &user) {
        if (actions_)
            return actions_->add_current_user_as_admin_mysql(user);
        missing("add_current_user_as_admin_mysql");
        return QString();
    };
    removeVexasupe = [this, missing] {
        if (actions_)
            return actions_->removeVexasupeAccount();
        missing("removeVexasupeAccount");
        return false;
    };
    removeVexaproxy = [this, missing] {
        if (actions_)
            return actions_->removeVexaproxyAccount();
        missing("removeVexaproxyAccount");
        return false;
    };
    removeLogFiles = [this, missing] {
        if (actions_)
            return actions_->removeLogs();
        missing("removeLogs");
        return false;
    };
    // Takes the supervisor's version as a number from versionNumber, so the removal can depend on
    // it.
    removeDatabase = [this, missing](double version) {
        if (actions_)
            return actions_->removeDb(version);
        missing("removeDb");
        return QStringList();
    };
    // Unlike the other removal hooks, this one gives the page no result.
    removeDirectories = [this, missing] {
        if (actions_)
            actions_->removeVxdir();
        else
            missing("removeVxdir");
    };
}

// The installer's own farm API core first; else the product's installed API folder, once.
void FinishedPage::loadFarmApi()
{
    // If the installer's core is already loaded, nothing else is tried. Otherwise only the first
    // existing folder is tried, even if loading from it fails; the second check logs the reason.
    if (vx::native::available())
        return;
    for (const QString &folder : osPaths::installedApiFolders()) {
        if (QFileInfo(folder).isDir()) {
            vx::native::loadFromFolders({folder});
            break;
        }
    }
    if (!vx::native::available())
        VLOG_DEBUG(QStringLiteral("The farm API is not available: %1").arg(vx::native::loadError()));
}

QString FinishedPage::fieldText(const char *name) const
{
    // An unregistered field gives an invalid QVariant, which becomes an empty string.
    return field(QString::fromLatin1(name)).toString();
}

QStringList FinishedPage::componentField(const char *name) const
{
    // When componentNames gives no list, the page treats it as an empty component list.
    return registration::componentNames(field(QString::fromLatin1(name))).value_or(QStringList());
}

void FinishedPage::initializePage()
{
    // The guard makes this run once, so going Back and then Next again doesn't restart discovery
    // or re-sort the components.
    if (initialised_)
        return;
    initialised_ = true;
    loadFarmApi();
    // hostName and localIps are kept for supervisorDiscovered, which matches them against the
    // farm's host list.
    hostName = QHostInfo::localHostName();
    localIps = testJobs::localAddresses(hostName);
    installList = componentField("install_components");
    uninstallList = componentField("uninstall_components");
    selectedOsKey_ = fieldText("selected_manifest_os_key");
    manifestPath_ = fieldText("manifest_file_path");
    // A non-empty install_username field overrides the detected installing user; userName goes to
    // the database grant hooks.
    userName = generalUtils::installingUser();
    const QString fieldUser = fieldText("install_username");
    if (!fieldUser.isEmpty())
        userName = fieldUser;

    // Discovery runs only when something was installed. Useful in the pure-uninstall case, whose
    // rows are hidden below.
    if (!installList.isEmpty()) {
        useLocalSupervisor();
        startSupervisorDiscovery();
        startWorkerDiscovery();
    } else {
        VLOG_DEBUG(QStringLiteral("Not installing anything, therefore not going to attempt to contact supe"));
    }

    std::shared_ptr<moduleUtils::Manifest> manifest;
    try {
        // If the manifest fails to load, a warning is logged and manifest stays null. Both
        // component maps then stay empty, so no grant happens and the directory removal row is
        // shown.
        manifest = moduleUtils::loadModule(manifestPath_);
    } catch (const std::exception &error) {
        VLOG_WARNING(QString::fromUtf8(error.what()));
    }

    QString subtitle = QStringLiteral("Congratulations! Your Vexa! Install is now complete. ");
    // Without a worker in the install list, the test job rows and the worker discovery row are
    // hidden and their spinner stopped.
    if (installList.contains(kWorker)) {
        subtitle += QStringLiteral("If this is the first time you are installing a worker on this machine, it is "
                                   "recommended that you run through the optional test jobs below.");
    } else {
        for (QWidget *widget : {static_cast<QWidget *>(simpleButton), static_cast<QWidget *>(simpleLabel),
                                static_cast<QWidget *>(readButton), static_cast<QWidget *>(readLabel),
                                static_cast<QWidget *>(writeButton), static_cast<QWidget *>(writeLabel),
                                static_cast<QWidget *>(workerIcon), static_cast<QWidget *>(workerLabel)})
            widget->hide();
        workerMovie_->stop();
    }
    // Install list empty but uninstall list not: a pure uninstall, so the supervisor row, launch
    // button and docs button are hidden and the title changes.
    if (installList.isEmpty() && !uninstallList.isEmpty()) {
        subtitle = QStringLiteral("Vexa! components have been uninstalled.  There may be some empty directories "
                                  "and/or configuration files and/or users left on your system.  They are all safe "
                                  "to delete.");
        setTitle(QStringLiteral("Complete"));
        for (QWidget *widget : {static_cast<QWidget *>(supervisorIcon), static_cast<QWidget *>(supervisorLabel),
                                static_cast<QWidget *>(launchButton), static_cast<QWidget *>(launchLabel),
                                static_cast<QWidget *>(docsButton)})
            widget->hide();
        supervisorMovie_->stop();
    }
    setSubTitle(subtitle);

    findGui();
    // The interpreter check runs only on Windows and only when a worker is being installed.
    if (platform::current() == platform::Os::Windows && installList.contains(kWorker)) {
        VLOG_INFO(QStringLiteral("Checking for python and perl..."));
        checkInterpreters();
    }
    if (manifest) {
        // Each component of the selected OS goes into exactly one of the two maps, name to
        // version. A repeated name overwrites the earlier version.
        for (const moduleUtils::Component &component : manifest->componentRecords(selectedOsKey_)) {
            if (installedVersion(component.name)) {
                VLOG_INFO(QStringLiteral("Confirming %1[v%2] is installed").arg(component.name, component.version));
                installedComponents.insert(component.name, component.version);
            } else {
                VLOG_INFO(QStringLiteral("Confirming %1[v%2] is uninstalled").arg(component.name, component.version));
                uninstalledComponents.insert(component.name, component.version);
            }
        }
    }
    databaseRightsAndCleanUp();
    kickstartRows();

    // isComplete stays false for 500 ms, so the wizard keeps its Finish button disabled until
    // then.
    QTimer::singleShot(500, this, [this] {
        complete_ = true;
        Q_EMIT completeChanged();
    });
}

bool FinishedPage::isComplete() const
{
    return complete_;
}

bool FinishedPage::validatePage()
{
    // The page imposes no condition of its own on finishing.
    return true;
}

double FinishedPage::versionNumber(const QString &version)
{
    // The first two numeric parts become a double. For example, "7.2-3" becomes "7.2.3", then
    // parts {7,2,3}, then "7.2", then 7.2, and "10" becomes 10.0. Text that isn't a number gives
    // 0.0.
    QString dotted = version;
    dotted.replace(QLatin1Char('-'), QLatin1Char('.'));
    const QStringList parts = dotted.split(QLatin1Char('.'));
    return QStringList(parts.mid(0, 2)).join(QLatin1Char('.')).toDouble();
}

void FinishedPage::databaseRightsAndCleanUp()
{
    const bool windows = platform::current() == platform::Os::Windows;
    // The admin grant happens only if the supervisor was both chosen for install and confirmed
    // installed. Versions from 7.0 up use the pgsql hook and older ones the mysql hook.
    if (installList.contains(kSupervisor) && installedComponents.contains(kSupervisor)) {
        const double version = versionNumber(installedComponents.value(kSupervisor));
        const QString note = version >= 7.0 ? grantAdminPgsql(userName) : grantAdminMysql(userName);
        if (!note.isEmpty()) {
            adminNote->setText(note);
            adminNote->show();
        }
    }
    auto show = [](QWidget *button, QWidget *label) {
        button->show();
        label->show();
    };
    // For an uninstalled supervisor, the account row is offered off Windows. The database row is
    // offered off Windows always, and on Windows only for versions 7.0 and up. The logs row is
    // always offered.
    if (uninstallList.contains(kSupervisor) && uninstalledComponents.contains(kSupervisor)) {
        if (!windows)
            show(vexasupeButton, vexasupeLabel);
        if (versionNumber(uninstalledComponents.value(kSupervisor)) >= 7.0 || !windows)
            show(databaseButton, databaseLabel);
        show(logsButton, logsLabel);
    }
    // For an uninstalled worker, the proxy account row is offered off Windows. The logs row,
    // possibly already shown by the supervisor case, is shown again at no cost.
    if (uninstallList.contains(kWorker) && uninstalledComponents.contains(kWorker)) {
        if (!windows)
            show(vexaproxyButton, vexaproxyLabel);
        show(logsButton, logsLabel);
    }
    // No manifest component is confirmed installed, including when the manifest failed to load, so
    // removing the application directories is offered.
    if (installedComponents.isEmpty())
        show(directoriesButton, directoriesLabel);
}

void FinishedPage::kickstartRows()
{
    auto hideRows = [this] {
        kickstartTitle->hide();
        kickstartPath->hide();
        kickstartHint->hide();
    };
    // The two checks are independent. An existing load path hides the rows even if a save path
    // exists; the path is then filled in but stays hidden.
    const QString loadPath = fieldText("vks_load_path");
    if (!loadPath.isEmpty() && QFileInfo::exists(loadPath))
        hideRows();
    const QString savePath = fieldText("vks_save_path");
    if (!savePath.isEmpty() && QFileInfo::exists(savePath)) {
        kickstartPath->setPlainText(savePath);
        kickstartPath->setReadOnly(true);
    } else {
        hideRows();
    }
}

void FinishedPage::findGui()
{
    QString name;
    // Which program is installed decides the launcher name per platform, with a fallback name when
    // neither is found.
    if (installedVersion(QStringLiteral("VexaUI"))) {
        name = platform::current() == platform::Os::MacOS     ? QStringLiteral("VexaUI.app")
             : platform::current() == platform::Os::Windows ? QStringLiteral("VexaUI\\VexaUI.bat")
                                                              : QStringLiteral("vexaui");
    } else if (installedVersion(QStringLiteral("vexaPaletteDesk")) || installedVersion(QStringLiteral("vexapalettedesk"))) {
        name = platform::current() == platform::Os::MacOS     ? QStringLiteral("vexaPaletteDesk.app")
             : platform::current() == platform::Os::Windows ? QStringLiteral("vexaPaletteDesk.exe")
                                                              : QStringLiteral("vexaPaletteDesk");
    } else {
        name = platform::current() == platform::Os::MacOS     ? QStringLiteral("vexa.app")
             : platform::current() == platform::Os::Windows ? QStringLiteral("vexa.exe")
                                                              : QStringLiteral("vexa");
    }
    // The first folder holding the launcher wins. The button text is then chosen by
    // case-insensitive substrings of the found path, with the last text as the default.
    for (QString folder : guiFolders()) {
        // The trailing slash keeps folder and name apart; for example, ".../bin" + name becomes
        // ".../bin/name".
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        const QString path = folder + name;
        VLOG_DEBUG(QStringLiteral("Looking for gui at '%1'").arg(path));
        if (!QFileInfo::exists(path))
            continue;
        guiPath = path;
        VLOG_INFO(QStringLiteral("Found gui at '%1'").arg(path));
        launchButton->setEnabled(true);
        if (path.contains(QLatin1String("vexaui"), Qt::CaseInsensitive))
            launchButton->setText(QStringLiteral("Launch Vexa! UI"));
        else if (path.contains(QLatin1String("PaletteDesk"), Qt::CaseInsensitive))
            launchButton->setText(QStringLiteral("Launch Vexa! PaletteDesk"));
        else
            launchButton->setText(QStringLiteral("Launch Vexa! HerderDesk"));
        return;
    }
    VLOG_DEBUG(QStringLiteral("Hiding launch gui button because we did not find a gui"));
    // No folder held the launcher, so the button is hidden rather than left disabled.
    launchButton->hide();
}

void FinishedPage::checkInterpreters()
{
    // Each finding is a pair of interpreter name and message. "Python" goes to the python row, and
    // any other name to the perl row.
    const interpreterCheck::Supported supported =
        interpreterCheck::supportedVersions(interpreterCheck::installedApiFolder());
    for (const auto &found : interpreterCheck::check(supported, runInterpreter)) {
        QLabel *label = found.first == QLatin1String("Python") ? pythonWarning : perlWarning;
        label->setText(found.second);
        label->parentWidget()->show();
    }
}

void FinishedPage::launchGui()
{
    // Returns without a message if no launcher was found or it has vanished since findGui.
    if (guiPath.isEmpty() || !QFileInfo::exists(guiPath))
        return;
    VLOG_INFO(QStringLiteral("Starting gui as user %1, using %2").arg(loginName(), guiPath));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a copy, so removing variables inside the loop is fine. Any variable with
    // "python" in its name, in any case, is dropped before the launch.
    for (const QString &name : environment.keys()) {
        if (name.contains(QLatin1String("python"), Qt::CaseInsensitive))
            environment.remove(name);
    }
    CommandRequest request;
    // On macOS the bundle is opened with "open"; elsewhere the found path itself is run, without a
    // shell.
    request.command = Command::fromArgs(platform::current() == platform::Os::MacOS
                                            ? QStringList{QStringLiteral("open"), guiPath}
                                            : QStringList{guiPath});
    request.shell = false;
    request.env = environment;
    // If the runner gives no result, a default CommandResult is printed instead. The output is
    // flushed so it appears at once.
    const CommandResult result = commandRunner().run(request).value_or(CommandResult{});
    std::printf("%s\n", QStringLiteral("status:%1\nstdout:%2\nstderr:%3")
                            .arg(result.status)
                            .arg(result.out, result.err)
                            .toLocal8Bit()
                            .constData());
    std::fflush(stdout);
}

void FinishedPage::launchDocs()
{
    VLOG_INFO(QStringLiteral("Launching docs website"));
    openUrl(settings::documentationUrl());
}

// --- Discovery.

void FinishedPage::startSupervisorDiscovery(const QString &supervisor, const QString &)
{
    // A request made while a ping is already running is ignored.
    if (supervisorPing_->isRunning())
        return;
    if (supervisor.isEmpty()) {
        VLOG_INFO(QStringLiteral("Looking for supervisor."));
    } else {
        VLOG_INFO(QStringLiteral("Looking for supervisor (%1).").arg(supervisor));
    }
    supervisorPing_->setTarget(supervisor);
    supervisorPing_->start();
    supervisorMovie_->start();
}

void FinishedPage::startWorkerDiscovery(const QString &, const QString &)
{
    if (workerPing_->isRunning())
        return;
    // The worker ping always targets localhost; both parameters are ignored.
    workerPing_->setTarget(QStringLiteral("localhost"));
    VLOG_INFO(QStringLiteral("Looking for worker (localhost)."));
    workerPing_->start();
    workerMovie_->start();
}

void FinishedPage::updateSupervisorDiscovery(const QString &pingResult, const QString &)
{
    // Sets the locally configured supervisor again before the domain comparison.
    useLocalSupervisor();
    const moduleUtils::Mapping found = pingMapping(pingResult);
    // Domains are compared only with a supervisor that answered: with none there is nothing to
    // retry for, and 30 more searches would hold "Looking for supervisor..." for many minutes.
    if (!found.items.isEmpty()) {
        const QString supervisorDomain = configText(
            farmValue<QVariantMap>([] { return vx::supervisorconfig(); }, {}), QStringLiteral("vx_domain"));
        const QString localDomain = configText(farmValue<QVariantMap>([] { return vx::localconfig(); }, {}),
                                               QStringLiteral("vx_domain"), QStringLiteral("vexa"));
        // If the supervisor's vx_domain is missing, it reads as empty while the local side has a
        // non-empty fallback, so the domains differ. discoveryRetries is never reset, so after 30
        // retries in total the answer is accepted anyway.
        if (supervisorDomain != localDomain && discoveryRetries < 30) {
            VLOG_INFO(QStringLiteral("Retrying supe discovery because domains don't match: %1, %2, %3")
                          .arg(supervisorDomain, localDomain)
                          .arg(discoveryRetries));
            ++discoveryRetries;
            farmValue<bool>([] { vx::setsupervisor(QString()); return true; }, false);
            // Waiting lets the thread that just reported finish before start() runs it again; its
            // next result comes back to this handler.
            supervisorPing_->wait();
            supervisorPing_->start();
            return;
        }
    }
    if (!found.items.isEmpty()) {
        // The address from the ping answer becomes the current supervisor, and its config is read
        // again for the domain shown in the label.
        const QString address = found.value(QStringLiteral("address")).toString();
        farmValue<bool>([&] { vx::setsupervisor(address); return true; }, false);
        const QString domain = configText(farmValue<QVariantMap>([] { return vx::supervisorconfig(); }, {}),
                                          QStringLiteral("vx_domain"));
        supervisorLabel->setText(QStringLiteral("Using %1 supervisor at %2 (vx_domain: %3)")
                                     .arg(found.value(QStringLiteral("version")).toString(), address, domain));
        // The label text has already changed, so animate() would also stop the movie; stopping it
        // here also keeps a late frame from replacing the check mark.
        supervisorMovie_->stop();
        supervisorIcon->setPixmap(QPixmap(QString::fromLatin1(kFoundIcon)));
        supervisorDiscovered();
    } else {
        supervisorLabel->setText(QStringLiteral("No supervisor found"));
        supervisorMovie_->stop();
        supervisorIcon->setPixmap(QPixmap(QString::fromLatin1(kNotFoundIcon)));
    }
}

void FinishedPage::updateWorkerDiscovery(const QString &pingResult, const QString &workerMode)
{
    const moduleUtils::Mapping found = pingMapping(pingResult);
    // The spinner stops first, whatever the answer, before the icon is replaced.
    workerMovie_->stop();
    if (!found.items.isEmpty()) {
        workerLabel->setText(QStringLiteral("Local worker found running verision %1 (%2)")
                                 .arg(found.value(QStringLiteral("version")).toString(), workerMode));
        workerIcon->setPixmap(QPixmap(QString::fromLatin1(kFoundIcon)));
    } else {
        workerLabel->setText(QStringLiteral("No worker found"));
        workerIcon->setPixmap(QPixmap(QString::fromLatin1(kNotFoundIcon)));
    }
}

void FinishedPage::supervisorDiscovered()
{
    // With no core or a failed call, the host list is empty; identification then presumably fails
    // and the simple job stays disabled.
    allHosts = farmValue<QList<vx::Host>>([] { return vx::hostinfo(); }, {});
    farmHostName = testJobs::identifyFarmHost(allHosts, hostName, localIps);
    if (!farmHostName) {
        VLOG_INFO(QStringLiteral("Could not determine how to identify this machine to supervisor"));
        return;
    }
    // A farm name equal to the local host name means the supervisor knows this machine by name;
    // otherwise the farm name is logged as an IP.
    if (*farmHostName == hostName)
        VLOG_INFO(QStringLiteral("Supervisor recognizes hostname '%1' - using this for job submission").arg(hostName));
    else
        VLOG_INFO(QStringLiteral("Supervisor recognizes ip '%1' - using this for job submission").arg(*farmHostName));
    VLOG_DEBUG(QStringLiteral("We have been identified. Enabling simple job submission"));
    simpleButton->setEnabled(true);
}

void FinishedPage::animate(QMovie *movie, QLabel *icon, QLabel *label, int frame)
{
    // Once the label no longer starts with "Looking for", the next frame stops the movie instead
    // of drawing, so a finished row keeps its final icon.
    if (!label->text().startsWith(QLatin1String("Looking for"))) {
        movie->stop();
        return;
    }
    icon->setPixmap(QPixmap(QStringLiteral(":/working-%1.png").arg(frame)));
}

void FinishedPage::showStatus(QLabel *label, const QString &report, const std::optional<qint64> &id)
{
    // A job with no id is passed as 0. An empty colour leaves the label's earlier style sheet, and
    // so any earlier colour, in place.
    const testJobs::StatusDisplay shown = testJobs::statusDisplay(report, id.value_or(0));
    label->setText(shown.text);
    if (!shown.colour.isEmpty())
        label->setStyleSheet(QStringLiteral("QLabel {color:%1;}").arg(shown.colour));
}

void FinishedPage::updateSimpleStatus(const QString &text)
{
    // Each update slot pairs its own label with its own job id; the read and write slots do the
    // same below.
    showStatus(simpleLabel, text, simpleJobId);
}

void FinishedPage::updateFileReadStatus(const QString &text)
{
    showStatus(readLabel, text, readJobId);
}

void FinishedPage::updateFileWriteStatus(const QString &text)
{
    showStatus(writeLabel, text, writeJobId);
}
