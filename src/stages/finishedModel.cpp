/*
 * Holds the state of every row on the finished/testing page and updates it from background checks;
 * the page draws each row from this state. start runs once and does the work in a fixed order: it
 * reads the wizard fields, loads the farm API, starts the supervisor and worker pings, then sets
 * the header, the GUI launcher, the interpreter warnings, the component confirmation, the admin
 * grant, the clean-up rows and the kickstart row. Every edit goes through change, which emits
 * rowChanged for that row. Ping results and job watcher reports arrive on the model's thread
 * through signal connections. The hooks for installed checks, GUI folders, the interpreter runner
 * and the URL opener can be replaced by setters before start.
 */
#include "stages/finishedModel.h"

#include "stages/interpreterCheck.h"
#include "stages/manifestRepository.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/cleanup/removalActions.h"
#include "utils/core/moduleUtils.h"
#include "utils/core/registration.h"
#include "utils/discovery/jobWatcher.h"
#include "utils/discovery/pingWorker.h"
#include "utils/discovery/testJobs.h"
#include "utils/platform/generalUtils.h"
#include "utils/programs/programUtils.h"
#include "vx/configOperations.h"
#include "vx/jobOperations.h"
#include "vx/nativeCore.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QTimer>
#include <exception>

namespace {

// Component names compared against the install and uninstall lists and against the components
// confirmed from the manifest.
const QString kWorker = QStringLiteral("vexa-worker");
const QString kSupervisor = QStringLiteral("vexa-supervisor");

// A farm API call that may fail without the core or without an answer: the fallback then.
template <typename T, typename Call>
T farmValue(Call call, T fallback)
{
    // Without the core the call is never made, so every farm lookup degrades to its fallback
    // instead of failing.
    if (!vx::available())
        return fallback;
    // Only std::exception is caught; it is logged at debug level and the fallback is returned, so
    // an unanswered farm call never aborts the page's setup.
    try {
        return call();
    } catch (const std::exception &error) {
        VLOG_DEBUG(QString::fromUtf8(error.what()));
        return fallback;
    }
}

QString configText(const QVariantMap &config, const QString &key, const QString &fallback = QString())
{
    const QVariant value = config.value(key);
    // A missing key, a null value and an empty string all yield the fallback, e.g. an absent
    // "vx_domain" with fallback "vexa" gives "vexa".
    return value.isNull() || value.toString().isEmpty() ? fallback : value.toString();
}

// The supervisor named in this machine's vx.conf becomes the farm API's current one.
void useLocalSupervisor()
{
    // If the local config cannot be read, the empty map gives an empty name and setsupervisor is
    // not called.
    const QString supervisor =
        configText(farmValue<QVariantMap>([] { return vx::localconfig(); }, {}), QStringLiteral("vx_supervisor"));
    if (!supervisor.isEmpty())
        farmValue<bool>([&] { vx::setsupervisor(supervisor); return true; }, false);
}

// The installer's own farm API core first; else the product's installed API folder, once.
void loadFarmApi()
{
    // The core already loaded (the installer's own) takes precedence over any installed folder.
    if (vx::native::available())
        return;
    // Only the first folder that exists is tried; the break stops the search even when loading
    // from it fails.
    for (const QString &folder : osPaths::installedApiFolders()) {
        if (QFileInfo(folder).isDir()) {
            vx::native::loadFromFolders({folder});
            break;
        }
    }
    if (!vx::native::available())
        VLOG_DEBUG(QStringLiteral("The farm API is not available: %1").arg(vx::native::loadError()));
}

moduleUtils::Mapping pingMapping(const QString &text)
{
    // Unparseable ping text gives an empty mapping, which the discovery handlers read as "nothing
    // found".
    try {
        return moduleUtils::parseLiteral(text).value<moduleUtils::Mapping>();
    } catch (const std::exception &) {
        return {};
    }
}

// The rows as the page first shows them, before anything is known.
QMap<FinishedModel::Row, FinishedModel::RowState> initialRows()
{
    using Row = FinishedModel::Row;
    QMap<Row, FinishedModel::RowState> rows;
    // Every row gets a default-constructed state first, so later lookups always find an entry;
    // only the differences from the default follow.
    for (Row row : FinishedModel::rows())
        rows.insert(row, {});
    rows[Row::Supervisor].text = QStringLiteral("Looking for supervisor...");
    rows[Row::Worker].text = QStringLiteral("Looking for worker...");
    rows[Row::AdminNote].shown = false;
    rows[Row::LaunchGui].buttonEnabled = false;
    rows[Row::LaunchGui].buttonText = QStringLiteral("Launch Vexa! Interface");
    rows[Row::SimpleJob].buttonEnabled = false;
    rows[Row::SimpleJob].text = QStringLiteral("Test basic operation of Vexa! on this worker.");
    rows[Row::ReadJob].text = QStringLiteral("Test if this worker can read files from your central file server.");
    rows[Row::WriteJob].text = QStringLiteral("Test if this worker can write files to your central file server.");
    // The read and write tests start with both button and text disabled.
    for (Row row : {Row::ReadJob, Row::WriteJob}) {
        rows[row].buttonEnabled = false;
        rows[row].textEnabled = false;
    }
    rows[Row::RemoveVexasupe].text = removalActions::labels::vexasupeRow();
    rows[Row::RemoveDatabase].text = removalActions::labels::databaseRow();
    rows[Row::RemoveLogs].text = removalActions::labels::logsRow();
    rows[Row::RemoveVexaproxy].text = removalActions::labels::vexaproxyRow();
    rows[Row::RemoveDirectories].text = removalActions::labels::vxdirRow();
    // These rows stay hidden unless offerCleanUp or checkInterpreters later finds a reason to show
    // them.
    for (Row row : {Row::RemoveVexasupe, Row::RemoveDatabase, Row::RemoveLogs, Row::RemoveVexaproxy,
                    Row::RemoveDirectories, Row::PythonWarning, Row::PerlWarning})
        rows[row].shown = false;
    return rows;
}

}  // namespace

QList<FinishedModel::Row> FinishedModel::rows()
{
    // The page's row order; initialRows creates an entry for each listed row, and a row left out
    // would only appear when change inserts a default state for it.
    return {Row::Supervisor,     Row::Worker,         Row::AdminNote,      Row::LaunchGui,
            Row::SimpleJob,      Row::ReadJob,        Row::WriteJob,       Row::RemoveVexasupe,
            Row::RemoveDatabase, Row::RemoveLogs,     Row::RemoveVexaproxy, Row::RemoveDirectories,
            Row::Kickstart,      Row::Docs,           Row::PythonWarning,  Row::PerlWarning};
}

FinishedModel::FinishedModel(std::shared_ptr<PostRemovalActions> actions, QObject *parent)
    : QObject(parent), actions_(std::move(actions)), rows_(initialRows()),
      title_(QStringLiteral("Finished/Testing"))
{
    // Rows travel in signals, queued ones included.
    qRegisterMetaType<FinishedModel::Row>();
    // Defaults go in first so that start always has callable hooks even if no setter is used.
    useDefaultHooks();

    // Both pings and watchers are children of the model, so Qt deletes them with it; the
    // destructor makes sure their threads have ended first.
    supervisorPing_ = new PingWorker(true, 1000, this);
    workerPing_ = new PingWorker(false, 1000, this);
    // The lambda runs in the model's thread because the model is the context object, and reads the
    // answer only once the worker has signalled its result.
    connect(supervisorPing_, &WorkerThread::result, this, [this] {
        updateSupervisorDiscovery(supervisorPing_->answer(), supervisorPing_->workerMode());
    });
    connect(workerPing_, &WorkerThread::result, this,
            [this] { updateWorkerDiscovery(workerPing_->answer(), workerPing_->workerMode()); });

    simpleWatcher_ = new JobWatcher(std::nullopt, this);
    readWatcher_ = new JobWatcher(std::nullopt, this);
    writeWatcher_ = new JobWatcher(std::nullopt, this);
    connect(simpleWatcher_, &JobWatcher::statusReported, this, &FinishedModel::updateSimpleStatus);
    connect(readWatcher_, &JobWatcher::statusReported, this, &FinishedModel::updateFileReadStatus);
    connect(writeWatcher_, &JobWatcher::statusReported, this, &FinishedModel::updateFileWriteStatus);
}

FinishedModel::~FinishedModel()
{
    // The workers are children; they must end before the model's members go.
    for (WorkerThread *worker : std::initializer_list<WorkerThread *>{simpleWatcher_, readWatcher_, writeWatcher_,
                                                                       supervisorPing_, workerPing_}) {
        // Cancel, then wait: deleting a QThread that is still running aborts the process, and the
        // running code could still touch the model.
        worker->cancel();
        worker->wait();
    }
}

void FinishedModel::useDefaultHooks()
{
    // Used for truth only: confirmComponents and findGui treat the result as installed or not.
    installedVersion_ = [](const QString &name) { return Program(name).isInstalled(); };
    guiFolders_ = [] {
        QStringList folders;
        // Candidates for every platform are listed together; folders that do not exist here simply
        // fail the existence check in findGui, and the first match wins.
        for (const char *folder : {"/Applications/zmt/vexa/", "/usr/local/zmt/vexa/vexaui", "/usr/local/zmt/vexa/bin",
                                   "C:/Program Files/zmt/vexa", "C:/Program Files/zmt/vexa/bin",
                                   "C:/Program Files (x86)/zmt/vexa/bin"})
            folders << osPaths::resolve(QString::fromLatin1(folder));
        return folders;
    };
    runInterpreter_ = interpreterCheck::runInterpreter;
    // The default opener only logs, so a URL is never opened unless a real opener is set.
    openUrl_ = [](const QString &url) { VLOG_WARNING(QStringLiteral("No browser to open '%1'").arg(url)); };
}

void FinishedModel::setInstalledVersion(InstalledVersion installedVersion)
{
    installedVersion_ = std::move(installedVersion);
}

void FinishedModel::setGuiFolders(Folders guiFolders)
{
    guiFolders_ = std::move(guiFolders);
}

void FinishedModel::setInterpreterRunner(InterpreterRunner runner)
{
    runInterpreter_ = std::move(runner);
}

void FinishedModel::setUrlOpener(UrlOpener openUrl)
{
    openUrl_ = std::move(openUrl);
}

void FinishedModel::change(Row row, const std::function<void(RowState &)> &edit)
{
    // operator[] inserts a default state if the row is absent; rowChanged is emitted after every
    // edit, even one that changes nothing.
    edit(rows_[row]);
    Q_EMIT rowChanged(row);
}

void FinishedModel::show(Row row, bool shown)
{
    change(row, [shown](RowState &state) { state.shown = shown; });
}

void FinishedModel::readFields(const FieldLookup &field)
{
    // A missing field converts to an empty string, which the later checks treat as "not given".
    const auto text = [&field](const char *name) { return field(QString::fromLatin1(name)).toString(); };
    const auto components = [&field](const char *name) {
        // A value that does not parse as component names becomes an empty list rather than an
        // error.
        return registration::componentNames(field(QString::fromLatin1(name))).value_or(QStringList());
    };
    installList_ = components("install_components");
    uninstallList_ = components("uninstall_components");
    selectedOsKey_ = text("selected_manifest_os_key");
    manifestPath_ = text("manifest_file_path");
    kickstartLoadPath_ = text("vks_load_path");
    kickstartSavePath_ = text("vks_save_path");
    installProblems_ = text("install_problems");
    // The installing user is the default; a non-empty install_username field overrides it.
    userName_ = generalUtils::installingUser();
    const QString fieldUser = text("install_username");
    if (!fieldUser.isEmpty())
        userName_ = fieldUser;
}

void FinishedModel::start(const FieldLookup &field)
{
    // The guard makes repeat calls no-ops, so fields are read and pings started only once.
    if (started_)
        return;
    started_ = true;
    // Loaded before any farm call below, since farmValue returns fallbacks while the core is
    // unavailable.
    loadFarmApi();
    hostName_ = QHostInfo::localHostName();
    // The host name and local addresses are kept for identifyFarmHost once a supervisor answers.
    localIps_ = testJobs::localAddresses(hostName_);
    readFields(field);

    // The local supervisor is applied before the ping so the search starts with the one named in
    // vx.conf.
    if (!installList_.isEmpty()) {
        useLocalSupervisor();
        startSupervisorDiscovery();
        startWorkerDiscovery();
    } else {
        VLOG_DEBUG(QStringLiteral("Not installing anything, therefore not going to attempt to contact supe"));
    }
    decideHeader();
    findGui();
    if (platform::current() == platform::Os::Windows && installList_.contains(kWorker)) {
        VLOG_INFO(QStringLiteral("Checking for python and perl..."));
        checkInterpreters();
    }
    // Must run before grantAdministrator and offerCleanUp: both read the installed and uninstalled
    // maps it fills.
    confirmComponents();
    grantAdministrator();
    offerCleanUp();
    kickstartRows();

    // The timer has the model as context, so it never fires after the model is destroyed.
    QTimer::singleShot(500, this, [this] {
        ready_ = true;
        Q_EMIT readyChanged();
    });
}

// The title and subtitle, and the rows that have no meaning for what was done.
void FinishedModel::decideHeader()
{
    subTitle_ = QStringLiteral("Congratulations! Your Vexa! Install is now complete. ");
    if (installList_.contains(kWorker)) {
        subTitle_ += QStringLiteral("If this is the first time you are installing a worker on this machine, it is "
                                    "recommended that you run through the optional test jobs below.");
    } else {
        for (Row row : {Row::SimpleJob, Row::ReadJob, Row::WriteJob, Row::Worker})
            show(row, false);
    }
    // An uninstall-only run replaces the subtitle set above; install problems, checked last,
    // override both title and subtitle.
    if (installList_.isEmpty() && !uninstallList_.isEmpty()) {
        subTitle_ = QStringLiteral("Vexa! components have been uninstalled.  There may be some empty directories "
                                   "and/or configuration files and/or users left on your system.  They are all safe "
                                   "to delete.");
        title_ = QStringLiteral("Complete");
        for (Row row : {Row::Supervisor, Row::LaunchGui, Row::Docs})
            show(row, false);
    }
    // The install page named what failed or was not run: a run like that is no success.
    if (!installProblems_.isEmpty()) {
        title_ = QStringLiteral("Finished With Errors");
        subTitle_ = QStringLiteral("Not everything asked was done. %1 The log has the details.").arg(installProblems_);
    }
}

void FinishedModel::confirmComponents()
{
    // A read error is only logged; with no manifest both maps stay empty, so no admin grant
    // follows and offerCleanUp shows only RemoveDirectories.
    const manifestRepository::ReadManifest read = manifestRepository::readManifest(manifestPath_);
    if (!read.error.isEmpty())
        VLOG_WARNING(read.error);
    if (!read.manifest)
        return;
    // Each component is sorted by whether it is installed now, regardless of the lists; the
    // version recorded is the manifest's.
    for (const moduleUtils::Component &component : read.manifest->componentRecords(selectedOsKey_)) {
        if (installedVersion_(component.name)) {
            VLOG_INFO(QStringLiteral("Confirming %1[v%2] is installed").arg(component.name, component.version));
            installedComponents_.insert(component.name, component.version);
        } else {
            VLOG_INFO(QStringLiteral("Confirming %1[v%2] is uninstalled").arg(component.name, component.version));
            uninstalledComponents_.insert(component.name, component.version);
        }
    }
}

double FinishedModel::versionNumber(const QString &version)
{
    // Keeps the first two parts as a number: "7.1-3" becomes "7.1.3", then "7.1", then 7.1; "10"
    // gives 10.0, and text that does not parse gives 0.0.
    QString dotted = version;
    dotted.replace(QLatin1Char('-'), QLatin1Char('.'));
    const QStringList parts = dotted.split(QLatin1Char('.'));
    return QStringList(parts.mid(0, 2)).join(QLatin1Char('.')).toDouble();
}

// A supervisor installed now: the installing user becomes an administrator in the farm's
// database (PostgreSQL from 7.0, MySQL before), and the note of that is shown.
void FinishedModel::grantAdministrator()
{
    // Both requested and confirmed installed; otherwise there is no supervisor to grant access on.
    if (!installList_.contains(kSupervisor) || !installedComponents_.contains(kSupervisor))
        return;
    const bool postgres = versionNumber(installedComponents_.value(kSupervisor)) >= 7.0;
    QString note;
    // Without actions for that name the note stays empty and the AdminNote row stays hidden.
    if (PostRemovalActions *actions =
            actionsFor(postgres ? "add_current_user_as_admin_pgsql" : "add_current_user_as_admin_mysql"))
        note = postgres ? actions->add_current_user_as_admin_pgsql(userName_)
                        : actions->add_current_user_as_admin_mysql(userName_);
    if (!note.isEmpty()) {
        change(Row::AdminNote, [&note](RowState &state) {
            state.text = note;
            state.shown = true;
        });
    }
}

// The clean-up rows, by what was uninstalled and is gone now and by the platform.
void FinishedModel::offerCleanUp()
{
    const bool windows = platform::current() == platform::Os::Windows;
    // Requested and confirmed gone; then e.g. on Windows a 6.5 supervisor shows only RemoveLogs,
    // while 7.0 also shows RemoveDatabase.
    if (uninstallList_.contains(kSupervisor) && uninstalledComponents_.contains(kSupervisor)) {
        if (!windows)
            show(Row::RemoveVexasupe, true);
        if (versionNumber(uninstalledComponents_.value(kSupervisor)) >= 7.0 || !windows)
            show(Row::RemoveDatabase, true);
        show(Row::RemoveLogs, true);
    }
    if (uninstallList_.contains(kWorker) && uninstalledComponents_.contains(kWorker)) {
        if (!windows)
            show(Row::RemoveVexaproxy, true);
        show(Row::RemoveLogs, true);
    }
    // RemoveDirectories appears only when no manifest component is installed any more.
    if (installedComponents_.isEmpty())
        show(Row::RemoveDirectories, true);
}

// The saved kickstart's path, unless this run replayed one.
void FinishedModel::kickstartRows()
{
    // A replayed kickstart hides the row even if a save path also exists; the text is set only
    // when the saved file exists.
    const bool replayed = !kickstartLoadPath_.isEmpty() && QFileInfo::exists(kickstartLoadPath_);
    const bool saved = !kickstartSavePath_.isEmpty() && QFileInfo::exists(kickstartSavePath_);
    change(Row::Kickstart, [&](RowState &state) {
        if (saved)
            state.text = kickstartSavePath_;
        state.shown = saved && !replayed;
    });
}

void FinishedModel::findGui()
{
    QString name;
    // Preference order: VexaUI, then PaletteDesk under either spelling, then the plain vexa
    // binary; the file name depends on the platform.
    if (installedVersion_(QStringLiteral("VexaUI"))) {
        name = platform::current() == platform::Os::MacOS     ? QStringLiteral("VexaUI.app")
             : platform::current() == platform::Os::Windows ? QStringLiteral("VexaUI\\VexaUI.bat")
                                                              : QStringLiteral("vexaui");
    } else if (installedVersion_(QStringLiteral("vexaPaletteDesk")) || installedVersion_(QStringLiteral("vexapalettedesk"))) {
        name = platform::current() == platform::Os::MacOS     ? QStringLiteral("vexaPaletteDesk.app")
             : platform::current() == platform::Os::Windows ? QStringLiteral("vexaPaletteDesk.exe")
                                                              : QStringLiteral("vexaPaletteDesk");
    } else {
        name = platform::current() == platform::Os::MacOS     ? QStringLiteral("vexa.app")
             : platform::current() == platform::Os::Windows ? QStringLiteral("vexa.exe")
                                                              : QStringLiteral("vexa");
    }
    // The folder is taken by value so the appended slash does not alter the hook's list; the first
    // existing path is kept in guiPath_.
    for (QString folder : guiFolders_()) {
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        const QString path = folder + name;
        VLOG_DEBUG(QStringLiteral("Looking for gui at '%1'").arg(path));
        if (!QFileInfo::exists(path))
            continue;
        guiPath_ = path;
        VLOG_INFO(QStringLiteral("Found gui at '%1'").arg(path));
        change(Row::LaunchGui, [&path](RowState &state) {
            state.buttonEnabled = true;
            // The label comes from the whole path, case-insensitively:
            // "/usr/local/zmt/vexa/vexaui/vexaui" contains "vexaui" and gives "Launch Vexa! UI".
            if (path.contains(QLatin1String("vexaui"), Qt::CaseInsensitive))
                state.buttonText = QStringLiteral("Launch Vexa! UI");
            else if (path.contains(QLatin1String("PaletteDesk"), Qt::CaseInsensitive))
                state.buttonText = QStringLiteral("Launch Vexa! PaletteDesk");
            else
                state.buttonText = QStringLiteral("Launch Vexa! HerderDesk");
        });
        return;
    }
    VLOG_DEBUG(QStringLiteral("Hiding launch gui button because we did not find a gui"));
    // With no GUI found the button is hidden, not just left disabled.
    change(Row::LaunchGui, [](RowState &state) { state.buttonShown = false; });
}

void FinishedModel::checkInterpreters()
{
    const interpreterCheck::Supported supported =
        interpreterCheck::supportedVersions(interpreterCheck::installedApiFolder());
    // Each result pairs an interpreter name with its warning text; any name other than "Python"
    // goes to the Perl row.
    for (const auto &found : interpreterCheck::check(supported, runInterpreter_)) {
        change(found.first == QLatin1String("Python") ? Row::PythonWarning : Row::PerlWarning,
               [&found](RowState &state) {
                   state.text = found.second;
                   state.shown = true;
               });
    }
}

// --- Discovery.

void FinishedModel::startSupervisorDiscovery(const QString &supervisor)
{
    // A ping already running is left alone, so repeated calls do not restart it.
    if (supervisorPing_->isRunning())
        return;
    if (supervisor.isEmpty()) {
        VLOG_INFO(QStringLiteral("Looking for supervisor."));
    } else {
        VLOG_INFO(QStringLiteral("Looking for supervisor (%1).").arg(supervisor));
    }
    supervisorPing_->setTarget(supervisor);
    supervisorPing_->start();
    change(Row::Supervisor, [](RowState &state) { state.search = Search::Running; });
}

void FinishedModel::startWorkerDiscovery()
{
    if (workerPing_->isRunning())
        return;
    workerPing_->setTarget(QStringLiteral("localhost"));
    VLOG_INFO(QStringLiteral("Looking for worker (localhost)."));
    workerPing_->start();
    change(Row::Worker, [](RowState &state) { state.search = Search::Running; });
}

void FinishedModel::updateSupervisorDiscovery(const QString &pingResult, const QString &)
{
    // The vx.conf supervisor is applied again on every result, before the domain lookups read the
    // supervisor's config.
    useLocalSupervisor();
    const moduleUtils::Mapping found = pingMapping(pingResult);
    // Domains are compared only with a supervisor that answered: with none there is nothing to
    // retry for, and 30 more searches would hold "Looking for supervisor..." for many minutes.
    if (!found.items.isEmpty()) {
        const QString supervisorDomain = configText(
            farmValue<QVariantMap>([] { return vx::supervisorconfig(); }, {}), QStringLiteral("vx_domain"));
        const QString localDomain = configText(farmValue<QVariantMap>([] { return vx::localconfig(); }, {}),
                                               QStringLiteral("vx_domain"), QStringLiteral("vexa"));
        // The local domain defaults to "vexa" and the supervisor's to empty, so a supervisor
        // giving no domain mismatches; after 30 retries the answer is accepted as it is.
        if (supervisorDomain != localDomain && discoveryRetries_ < 30) {
            VLOG_INFO(QStringLiteral("Retrying supe discovery because domains don't match: %1, %2, %3")
                          .arg(supervisorDomain, localDomain)
                          .arg(discoveryRetries_));
            ++discoveryRetries_;
            // The current supervisor is cleared before searching again; wait ensures the thread
            // has ended, since start on a running QThread does nothing.
            farmValue<bool>([] { vx::setsupervisor(QString()); return true; }, false);
            supervisorPing_->wait();
            supervisorPing_->start();
            return;
        }
    }
    if (found.items.isEmpty()) {
        change(Row::Supervisor, [](RowState &state) {
            state.text = QStringLiteral("No supervisor found");
            state.search = Search::NotFound;
        });
        return;
    }
    // The answering address becomes the current supervisor before its vx_domain is read for the
    // row text.
    const QString address = found.value(QStringLiteral("address")).toString();
    farmValue<bool>([&] { vx::setsupervisor(address); return true; }, false);
    const QString domain =
        configText(farmValue<QVariantMap>([] { return vx::supervisorconfig(); }, {}), QStringLiteral("vx_domain"));
    change(Row::Supervisor, [&](RowState &state) {
        state.text = QStringLiteral("Using %1 supervisor at %2 (vx_domain: %3)")
                         .arg(found.value(QStringLiteral("version")).toString(), address, domain);
        state.search = Search::Found;
    });
    supervisorDiscovered();
}

void FinishedModel::updateWorkerDiscovery(const QString &pingResult, const QString &workerMode)
{
    // The worker mode passed with the result is only shown in the row text.
    const moduleUtils::Mapping found = pingMapping(pingResult);
    change(Row::Worker, [&](RowState &state) {
        if (found.items.isEmpty()) {
            state.text = QStringLiteral("No worker found");
            state.search = Search::NotFound;
        } else {
            state.text = QStringLiteral("Local worker found running verision %1 (%2)")
                             .arg(found.value(QStringLiteral("version")).toString(), workerMode);
            state.search = Search::Found;
        }
    });
}

void FinishedModel::supervisorDiscovered()
{
    // A failed host lookup falls back to an empty list; when no identity is found, the simple job
    // button stays disabled.
    allHosts_ = farmValue<QList<vx::Host>>([] { return vx::hostinfo(); }, {});
    farmHostName_ = testJobs::identifyFarmHost(allHosts_, hostName_, localIps_);
    if (!farmHostName_) {
        VLOG_INFO(QStringLiteral("Could not determine how to identify this machine to supervisor"));
        return;
    }
    if (*farmHostName_ == hostName_)
        VLOG_INFO(QStringLiteral("Supervisor recognizes hostname '%1' - using this for job submission").arg(hostName_));
    else
        VLOG_INFO(QStringLiteral("Supervisor recognizes ip '%1' - using this for job submission").arg(*farmHostName_));
    VLOG_DEBUG(QStringLiteral("We have been identified. Enabling simple job submission"));
    change(Row::SimpleJob, [](RowState &state) { state.buttonEnabled = true; });
}

void FinishedModel::showJobStatus(Row row, const QString &report, const std::optional<qint64> &id)
{
    // Before a job is submitted there is no id, so 0 is passed.
    const testJobs::StatusDisplay shown = testJobs::statusDisplay(report, id.value_or(0));
    change(row, [&shown](RowState &state) {
        state.text = shown.text;
        // A status with no colour keeps whatever colour the row had.
        if (!shown.colour.isEmpty())
            state.colour = shown.colour;
    });
}

// Each watcher routes its report to its own row together with that test's job id.
void FinishedModel::updateSimpleStatus(const QString &text)
{
    showJobStatus(Row::SimpleJob, text, simpleJobId_);
}

void FinishedModel::updateFileReadStatus(const QString &text)
{
    showJobStatus(Row::ReadJob, text, readJobId_);
}

void FinishedModel::updateFileWriteStatus(const QString &text)
{
    showJobStatus(Row::WriteJob, text, writeJobId_);
}
