/*
 * Runs the chosen installs and uninstalls on the wizard's commit page and shows one row per
 * component, with a name, a progress bar and a status. initializePage does its work once. It loads
 * the selection and manifest from the wizard fields, relaunches with administrator rights off
 * Windows when needed, saves a kickstart, finishes an interrupted run, and then builds the rows
 * and queues one thread per action on the scheduler. Progress comes back through update, updateRow
 * and uninstallFinished, which fill rows_ and updated_. A single-shot timer polls the scheduler
 * until installFinished runs, once, guarded by finished_. installFinished closes the rows, runs
 * the post-install steps and writes the outcome to the subtitle and the install_problems field.
 */
#include "wizard/installUninstallPage.h"

#include "stages/genericBase.h"
#include "stages/stageSupport.h"
#include "utils/brand/messageBoxes.h"
#include "utils/brand/progressRow.h"
#include "utils/core/kickstart.h"
#include "utils/base/log.h"
#include "utils/platform/generalUtils.h"
#include "utils/base/platform.h"
#include "utils/platform/administrator.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/systemCommands.h"
#include "utils/update/processReplacement.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>
#include <QWizard>

namespace {

// These are the names of the fields that hold the supervisor and the domain; they are read each
// time vx.conf is updated.
const QString kSupervisorField = QStringLiteral("vx_supervisor");
const QString kDomainField = QStringLiteral("vx_domain");

QString colorStyle(const QString &color)
{
    // For example, colorStyle("red") gives "QLabel {color:red;}".
    return QStringLiteral("QLabel {color:%1;}").arg(color);
}

}  // namespace

InstallUninstallPage::InstallUninstallPage(const Registration &registration, const QString &vksPath, bool root,
                                           const QString &stderrPath, QWidget *parent)
    : QWizardPage(parent)
    , registration_(stageSupport::unwrapped(registration))
    , vksPath_(vksPath)
    , root_(root)
    , stderrPath_(stderrPath)
    , isAdministrator_([] { return platform::isAdministrator(); })
    , endRun_([](int status) { QCoreApplication::exit(status); })
{
    setObjectName(QStringLiteral("installUninstallPage"));
    setTitle(QStringLiteral("Install/Upgrade"));
    setSubTitle(QStringLiteral("Installing/upgrading... (this may take a while)"));
    // On a commit page, Next becomes Commit, and the user cannot go back past this page.
    setCommitPage(true);

    // A wizard started with a kickstart opens here: its keys are the fields the other pages would
    // have set.
    if (!registration_.isEmpty()) {
        // Each kickstart key gets a hidden line edit registered as a field. If the kickstart
        // leaves vks_load_path empty, it falls back to the path given at start-up.
        for (const QString &key : registration::kickstartKeys()) {
            auto *edit = new QLineEdit(this);
            edit->setObjectName(QStringLiteral("field_") + key);
            edit->hide();
            edit->setText(key == QLatin1String("vks_load_path") && registration::text(registration_, key).isEmpty()
                              ? vksPath_
                              : registration::text(registration_, key));
            registerField(key, edit);
        }
    }
    // These two editors are created here but registered as fields only in initializePage, and only
    // once, guarded by vksSavePathRegistered_.
    vksSavePath_ = new QLineEdit(this);
    vksSavePath_->setObjectName(QStringLiteral("field_vks_save_path"));
    vksSavePath_->hide();
    problems_ = new QLineEdit(this);
    problems_->setObjectName(QStringLiteral("field_install_problems"));
    problems_->hide();

    auto *layout = new QVBoxLayout(this);
    grid_ = new QGridLayout;
    // Column 1 holds the progress bars. Stretching it gives them the spare width between the name
    // column (0) and the status column (2).
    grid_->setColumnStretch(1, 1);
    layout->addLayout(grid_);
    layout->addStretch(1);

    // Both the scheduler's finished signal and the polling timer lead to installFinished. The
    // timer is single-shot and is armed again by each checkProgress that finds work left.
    connect(&install_scheduler_, &QThread::finished, this, &InstallUninstallPage::installFinished);
    wintimer_.setSingleShot(true);
    connect(&wintimer_, &QTimer::timeout, this, &InstallUninstallPage::checkProgress);
}

InstallUninstallPage::~InstallUninstallPage()
{
    // The destructor asks the scheduler to stop before waiting on each worker.
    if (install_scheduler_.isRunning())
        install_scheduler_.requestStop();
    // Install workers cannot be interrupted: wait for the one still running before it is freed.
    for (const auto &worker : workers_)
        worker->wait();
}

QString InstallUninstallPage::fieldText(const QString &name) const
{
    return field(name).toString();
}

Registration InstallUninstallPage::registrationFromFields() const
{
    // The values come from the current fields, so a field edited on an earlier page wins over what
    // the kickstart held. This is used when saving the kickstart and when relaunching.
    Registration reg;
    for (const QString &key : registration::kickstartKeys())
        reg.insert(key, fieldText(key));
    return reg;
}

// --- Showing the page

void InstallUninstallPage::initializePage()
{
    if (started_)
        return;  // a commit page is shown once; the actions never run twice
    // started_ is set before any step can fail, so a run that stops early is not tried again on a
    // later visit.
    started_ = true;
    if (!vksSavePathRegistered_) {
        registerField(QStringLiteral("vks_save_path"), vksSavePath_);
        registerField(QStringLiteral("install_problems"), problems_);
        vksSavePathRegistered_ = true;
    }
    // vks_save_path starts as the start-up path. checkRightsAndSaveKickstart replaces it when it
    // saves a new file.
    setField(QStringLiteral("vks_save_path"), vksPath_);

    // Each step that returns false has already ended the run itself. A failed manifest load
    // finishes the page, a missing right relaunches or exits, and an untrusted journal exits.
    if (!loadSelection() || !checkRightsAndSaveKickstart())
        return;
    // Before the repairs, which may reinstall vexa-core and so put a stock vx.conf in place.
    keepFarmSettings();
    if (!recoverInterruptedRun())
        return;
    addRows();
    queueActions();
}

bool InstallUninstallPage::recoverInterruptedRun()
{
    const runRecovery::Outcome recovered = finishInterruptedRun();
    if (recovered.untrusted) {
        // Acting as if nothing were half done could undo what the journal would have finished.
        const QString problem = QStringLiteral("Cannot install: %1. Nothing was changed.").arg(*recovered.untrusted);
        VLOG_CRITICAL(problem);
        installFinished();
        // The subtitle is set after installFinished. There are no rows yet, so tellOutcome would
        // otherwise leave it at "Done.".
        setSubTitle(problem);
        messageBoxes::critical(this, QStringLiteral("Run journal"), problem);
        endRun_(1);
        return false;
    }
    if (recovered.repairs.isEmpty())
        return true;
    QStringList lines;
    // Each repair becomes one line of the form "component: found; done".
    for (const runRecovery::Repair &repair : recovered.repairs)
        lines << QStringLiteral("%1: %2; %3").arg(repair.component, repair.found, repair.done);
    messageBoxes::information(this, QStringLiteral("Finished an interrupted run"),
                              QStringLiteral("Finishing what an interrupted run left half done:\n")
                                  + lines.join(QLatin1Char('\n')));
    return true;
}

bool InstallUninstallPage::loadSelection()
{
    StageSelection selection;
    selection.selected_component_group = fieldText(QStringLiteral("selected_component_group"));
    // A field that cannot be read as component names gives an empty list, so nothing of that kind
    // is queued.
    selection.install_components = registration::componentNames(field(QStringLiteral("install_components")))
                                       .value_or(QStringList());
    selection.uninstall_components = registration::componentNames(field(QStringLiteral("uninstall_components")))
                                         .value_or(QStringList());
    selection.manifest_file_path =
        GenericBase::getManifestFilePath(fieldText(QStringLiteral("manifest_file_path")), vksPath_);
    selection.selected_manifest_os_key = fieldText(QStringLiteral("selected_manifest_os_key"));
    // The storage folder is the manifest's folder joined with the OS key. For example, /x/y/m.json
    // with key "k" gives /x/y/k.
    selection.local_storage_directory = QFileInfo(selection.manifest_file_path)
                                            .absoluteDir()
                                            .filePath(selection.selected_manifest_os_key);
    VLOG_DEBUG(QStringLiteral("InstallUninstallPage manifest path is: '%1'").arg(selection.manifest_file_path));
    try {
        selection.manifest = moduleUtils::loadModule(selection.manifest_file_path);
    } catch (const moduleUtils::ManifestError &error) {
        // A ManifestError is only logged; the check below decides by whether a manifest was set.
        VLOG_ERROR(QString::fromUtf8(error.what()));
    }
    if (!selection.manifest) {
        // Nothing can be installed without the manifest: the page ends at once, saying why.
        const QString problem = QStringLiteral("Cannot read manifest '%1'. Nothing was installed.")
                                    .arg(selection.manifest_file_path);
        VLOG_CRITICAL(problem);
        // setSelection runs on this path too, before installFinished, which checks manifest()
        // before the post-install steps. The subtitle is set last for the same reason as in
        // recoverInterruptedRun.
        setSelection(selection);
        installFinished();
        setSubTitle(problem);
        return false;
    }
    setSelection(selection);
    return true;
}

bool InstallUninstallPage::checkRightsAndSaveKickstart()
{
    // Off Windows, the run needs either the --root start (root_) or administrator rights.
    // Otherwise saveAndRelaunch takes over and this page goes no further.
    if (platform::current() != platform::Os::Windows && !root_ && !isAdministrator_()) {
        VLOG_DEBUG(QStringLiteral("Not being run as root, going to try to relaunch as root"));
        saveAndRelaunch();
        return false;
    }
    // A new kickstart is saved only when vks_load_path does not name an existing file. The saved
    // path, if there is one, goes into vks_save_path.
    if (!QFileInfo(fieldText(QStringLiteral("vks_load_path"))).isFile()) {
        const std::optional<QString> saved = saveVks();
        VLOG_INFO(QStringLiteral("Saving kickstart file to '%1'").arg(saved.value_or(QString())));
        if (saved)
            setField(QStringLiteral("vks_save_path"), *saved);
    } else {
        VLOG_INFO(QStringLiteral("Not saving new kickstart file because we were launched with one"));
    }
    return true;
}

std::optional<QString> InstallUninstallPage::saveVks(const QString &path)
{
    return kickstart::saveVks(registrationFromFields(), path, manifest().get());
}

InstallUninstallPage::Row &InstallUninstallPage::ensureRow(const moduleUtils::Component &component, int position)
{
    // An existing row is returned as it is, so a second call for the same name adds no widgets;
    // position is used only the first time.
    auto found = rows_.find(component.name);
    if (found != rows_.end())
        return *found;
    Row row;
    row.name = new QLabel(component.display.isEmpty() ? QStringLiteral("Unknown") : component.display, this);
    row.name->setObjectName(QStringLiteral("name_") + component.name);
    // The theme's bar is too thin for its text: the row shows the percentage beside it.
    auto *progress = new brandWidgets::ProgressRow(this);
    row.bar = progress->bar();
    row.bar->setObjectName(QStringLiteral("progress_") + component.name);
    row.bar->setRange(0, 100);
    row.bar->setValue(0);
    row.status = new QLabel(this);
    row.status->setObjectName(QStringLiteral("status_") + component.name);
    // The status label is made wide enough for "Failed Uninstall", so the columns keep their width
    // as shorter statuses come and go.
    row.status->setMinimumWidth(row.status->fontMetrics().horizontalAdvance(QStringLiteral("Failed Uninstall")));
    grid_->addWidget(row.name, position, 0);
    grid_->addWidget(progress, position, 1);
    grid_->addWidget(row.status, position, 2);
    // rows_ is looked up by name, while rowOrder_ keeps the order in which the rows were added.
    // installFinished and tellOutcome walk rows in that order.
    rowOrder_ << component.name;
    return *rows_.insert(component.name, row);
}

const InstallUninstallPage::Row *InstallUninstallPage::row(const QString &componentName) const
{
    auto found = rows_.find(componentName);
    return found == rows_.end() ? nullptr : &*found;
}

void InstallUninstallPage::addRows()
{
    for (const PageRow &pageRow : pageRows()) {
        Row &row = ensureRow(pageRow.component, pageRow.position);
        // Unchanged components are settled at once with a full bar and a blue status such as "2.1
        // (NC)". Other rows wait for progress.
        if (!pageRow.unchanged)
            continue;
        row.bar->setValue(100);
        row.status->setText(QStringLiteral("%1 (NC)").arg(pageRow.installedVersion));
        row.status->setStyleSheet(colorStyle(QStringLiteral("blue")));
        row.status->setToolTip(QStringLiteral("This component was not changed (NC)."));
    }
}

void InstallUninstallPage::queueActions()
{
    // resolve_dependencies is compared lower-cased with "yes", so "Yes" and "YES" turn it on and
    // anything else turns it off.
    setResolveDependencies(fieldText(QStringLiteral("resolve_dependencies")).toLower() == QLatin1String("yes"));
    const heldBack::Choice choice = chooseActions(pageUninstalls(), pageInstalls());
    // The uninstall threads are created before the install threads. Only the vexa-worker install
    // gets the worker_mode field.
    for (const moduleUtils::Component &component : choice.uninstalls)
        createInstallThread(component, QStringLiteral("uninstall"));
    const QString workerMode = fieldText(QStringLiteral("worker_mode"));
    for (const moduleUtils::Component &component : choice.installs)
        createInstallThread(component, QStringLiteral("install"),
                            component.name == QLatin1String("vexa-worker") ? workerMode : QString());
    showHeldBack(choice.held);
    install_scheduler_.updateQueue(install_queue());
    // Run here, on the main thread, so that vx.conf is in place before the first worker runs.
    installStarted();
    install_scheduler_.start();
    wintimer_.start(progressCheckMs);
}

void InstallUninstallPage::showHeldBack(const QList<heldBack::Held> &held)
{
    if (held.isEmpty())
        return;
    QStringList reasons;
    for (const heldBack::Held &one : held) {
        reasons << one.reason;
        auto found = rows_.find(one.component.name);
        if (found == rows_.end())
            continue;
        // A held-back row gets a full bar, a red "Not installed" status and its reason as the
        // tooltip. It is also marked in updated_, and installFinished leaves it as it is because
        // its bar is already at 100.
        updated_.insert(one.component.name);
        found->bar->setValue(100);
        found->status->setText(QStringLiteral("Not installed"));
        found->status->setStyleSheet(colorStyle(QStringLiteral("red")));
        found->status->setToolTip(one.reason);
    }
    messageBoxes::warning(this, QStringLiteral("Packages not in hand"), reasons.join(QLatin1Char('\n')));
}

void InstallUninstallPage::checkProgress()
{
    // Either the thread being finished or the scheduler's has_finished flag ends the page.
    if (install_scheduler_.isFinished() || install_scheduler_.has_finished) {
        installFinished();
        return;
    }
    // The timer is single-shot, so each check that finds the scheduler still busy arms the next
    // one.
    wintimer_.start(progressCheckMs);
}

bool InstallUninstallPage::isComplete() const
{
    // Next stays disabled until installFinished sets finished_ and emits completeChanged.
    return finished_;
}

// --- Rights on macOS

void InstallUninstallPage::saveAndRelaunch()
{
    if (platform::current() == platform::Os::Windows)
        return;
    QString vks;
    QString problem;
    try {
        // A kickstart error is kept as the problem text for the box below.
        vks = kickstart::writeRelaunchKickstart(registrationFromFields());
    } catch (const kickstart::Error &error) {
        problem = QString::fromUtf8(error.what());
    }
    QString logPath = stderrPath_;
    // The stderr path given at start-up is reused if that file exists. Otherwise a new log is
    // created, and if that also fails, an empty path is passed on.
    if (logPath.isEmpty() || !QFileInfo::exists(logPath)) {
        try {
            logPath = kickstart::createRelaunchLogFile();
        } catch (const kickstart::Error &error) {
            VLOG_WARNING(QString::fromUtf8(error.what()));
            logPath.clear();
        }
    }
    if (vks.isEmpty() || !QFileInfo::exists(vks)) {
        // The message uses the exception text when there was one; otherwise it names the missing
        // path. The run then ends with status 1.
        if (problem.isEmpty())
            problem = QStringLiteral("'%1' does not exist").arg(vks);
        messageBoxes::critical(this, QStringLiteral("Permissions problem"),
                               QStringLiteral("Could not save kickstart file: %1.\nInstallation aborted").arg(problem));
        endRun_(1);
        return;
    }

    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    // The paths are shell-quoted because all the parts are joined into one command string. The
    // relaunched installer gets --root, the log as --stderr and the kickstart as --relaunch.
    const QString command = QStringList{generalUtils::shellQuote(exe), QStringLiteral("--root"), QStringLiteral("-d"),
                                        QStringLiteral("--stderr"), generalUtils::shellQuote(logPath),
                                        QStringLiteral("--relaunch"), generalUtils::shellQuote(vks)}
                                .join(QLatin1Char(' '));
    const QString script = generalUtils::appleScriptSudoStatement(command);
    VLOG_INFO(QStringLiteral("Relaunching as admin user, log will continue in '%1'").arg(logPath));
    VLOG_DEBUG(QStringLiteral("exe for relaunch is: %1").arg(exe));
    // The installing user is put in the environment before the process is replaced, so the
    // relaunched installer inherits it.
    qputenv("VEXA_INSTALLER_USER", generalUtils::installingUser().toUtf8());
    const QString failure = processReplacement::replaceProcess(QStringLiteral("/usr/bin/osascript"),
                                                               {QStringLiteral("-e"), script});
    // Only a failed replacement gets here: without the elevated installer nothing can be installed.
    VLOG_ERROR(QStringLiteral("Could not relaunch as admin user: %1").arg(failure));
    messageBoxes::critical(this, QStringLiteral("Permissions problem"),
                           QStringLiteral("Could not relaunch the installer with administrator rights: %1.\n"
                                          "Installation aborted").arg(failure));
    endRun_(1);
}

// --- vx.conf

void InstallUninstallPage::installStarted()
{
    VLOG_RUNNING(QStringLiteral("InstallUninstallPage"), QStringLiteral("installStarted"));
    if (updateConfig())
        return;
    // The farm API answers false when vx.conf could not be read or written, which is often
    // passing (another program saving the file). One more try a second later, still before the
    // first package tool runs; the wait keeps the window painted but takes no clicks.
    VLOG_WARNING(QStringLiteral("Cannot update vx.conf; trying once more in 1 second"));
    QEventLoop pause;
    // The local event loop quits after configRetryMs, and then the second attempt runs.
    QTimer::singleShot(configRetryMs, &pause, &QEventLoop::quit);
    pause.exec(QEventLoop::ExcludeUserInputEvents);
    if (!updateConfig())
        VLOG_ERROR(QStringLiteral("Cannot update vx.conf: the farm may not point at the chosen supervisor"));
}

bool InstallUninstallPage::updateConfig()
{
    // This returns false when vx.conf was not updated. It is called before the first worker runs
    // and again whenever a row reports 100 or more.
    return updateLocalConfig(fieldText(kSupervisorField), fieldText(kDomainField));
}

// --- Progress

void InstallUninstallPage::update(int percent, const QString &status, const QString &widget_name,
                                  const QString &stdoutText, const QString &stderrText)
{
    // Progress reports are shown in green unless the status counts as a failure, which updateRow
    // turns red.
    updateRow(percent, status, widget_name, stdoutText, stderrText, QStringLiteral("green"));
}

void InstallUninstallPage::updateRow(int percent, const QString &status, const QString &widget_name,
                                     const QString &stdoutText, const QString &stderrText, const QString &color)
{
    // An empty widget name is logged and dropped before any row or config work.
    if (widget_name.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("Bad widget name in updateDataTransferProgress: '%1'").arg(widget_name));
        return;
    }
    // A name that maps to no row changes nothing on screen, but a percent of 100 or more still
    // updates vx.conf below.
    const QString name = stageSupport::displayName(widget_name);
    auto found = rows_.find(name);
    if (found != rows_.end()) {
        Row &row = *found;
        updated_.insert(name);
        row.bar->setValue(percent);
        row.status->setText(status);
        const bool failed = isFailureStatus(status);
        row.status->setStyleSheet(colorStyle(failed ? QStringLiteral("red") : color));
        // A failure status opens a box whose details hold the step's stdout and stderr.
        if (failed)
            problemBox(QStringLiteral("Problem installing %1").arg(name), stdoutText, stderrText);
        // A status containing "ing", such as "Installing", starts the slow fake progress.
        // iptimer_tracker_ only ever gains names here, so each widget name starts at most one
        // animation chain per run.
        if (row.status->text().contains(QLatin1String("ing")) && !iptimer_tracker_.contains(widget_name)) {
            iptimer_tracker_.insert(widget_name);
            QTimer::singleShot(animationStepMs, this, [this, widget_name] { imaginaryProgress(widget_name); });
        }
    }
    if (percent >= 100)
        updateConfig();
}

void InstallUninstallPage::problemBox(const QString &text, const QString &stdoutText, const QString &stderrText)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QStringLiteral("VexaInstaller"));
    box.setText(text);
    box.setInformativeText(QStringLiteral("Click the details button for more information"));
    // The details show both outputs, labelled, in one text.
    box.setDetailedText(QStringLiteral("stdout: %1\n\nstderr: %2").arg(stdoutText, stderrText));
    box.setStandardButtons(QMessageBox::Ok);
    messageBoxes::exec(box);
}

void InstallUninstallPage::imaginaryProgress(const QString &widget_name)
{
    VLOG_DEBUG(QStringLiteral("bumping progress for '%1'").arg(widget_name));
    auto found = rows_.find(stageSupport::displayName(widget_name));
    if (found == rows_.end())
        return;
    QProgressBar *bar = found->bar;
    // An uninstall starts at 0 and waits at 48, an install starts at 50 and waits at 98.
    if (bar->value() == 48 || bar->value() >= 98)
        return;
    // This moves one step per animationStepMs. For example, an install starting at 50 reaches 98
    // after 48 steps and then waits for real progress.
    bar->setValue(bar->value() + 1);
    // The chain stops once the status no longer contains "ing", for example after "Done".
    if (found->status->text().contains(QLatin1String("ing")))
        QTimer::singleShot(animationStepMs, this, [this, widget_name] { imaginaryProgress(widget_name); });
}

void InstallUninstallPage::uninstallFinished(const QString &widget_name, bool success, const QString &stdoutText,
                                             const QString &stderrText)
{
    const QString name = stageSupport::displayName(widget_name);
    VLOG_DEBUG(QStringLiteral("COMPONENT: %1 %2").arg(name, registration::componentListText(install_components())));
    bool reinstalled = false;
    // A component that is also queued for install is being reinstalled.
    for (const moduleUtils::Component &component : queuedInstalls())
        reinstalled = reinstalled || component.name == name;
    if (success) {
        // A reinstall shows 10 in green, since its install follows. A plain removal ends at 100
        // with "Uninstalled" in red. A failure shows 10 or 0 with the wording for each case.
        if (reinstalled)
            updateRow(10, QStringLiteral("Uninstalled"), widget_name, stdoutText, stderrText, QStringLiteral("green"));
        else
            updateRow(100, QStringLiteral("Uninstalled"), widget_name, stdoutText, stderrText, QStringLiteral("red"));
        return;
    }
    updateRow(reinstalled ? 10 : 0, reinstalled ? QStringLiteral("Uninstall failed") : QStringLiteral("Failed Uninstall"),
              widget_name, stdoutText, stderrText, QStringLiteral("red"));
    problemBox(QStringLiteral("Problem uninstalling %1").arg(name), stdoutText, stderrText);
    // The base has dropped the actions not yet started but for the installs of what this run
    // removed already: a half-removed farm gets nothing new on top, and nothing stays removed.
}

// --- The end

void InstallUninstallPage::installFinished()
{
    if (finished_)
        return;  // the scheduler's notification and the progress check may both get here
    finished_ = true;
    wintimer_.stop();
    VLOG_DEBUG(QStringLiteral("installFinished called.  Enabling 'Next' button"));
    // The supervisor post-install, the worker mode and forgetting the farm settings run only when
    // a manifest was loaded.
    if (manifest()) {
        runSupervisorPostInstall();
        putWorkerServiceInChosenMode();
        forgetFarmSettings();
    }
    for (const QString &name : rowOrder_) {
        Row &row = rows_[name];
        // Rows already at 100 keep their status. For example, a row at 60 showing "Installing"
        // becomes 100 "Done", and a row that never reported becomes "Not run".
        if (row.bar->value() >= 100)
            continue;
        VLOG_DEBUG(QStringLiteral("Forcing %1 to 100%").arg(QStringLiteral("component_") + name));
        row.bar->setValue(100);
        // The row keeps what happened to it: a failure stays shown, and an action dropped after a
        // failed uninstall is not reported as done.
        if (!updated_.contains(name)) {
            row.status->setText(QStringLiteral("Not run"));
        } else if (!isFailureStatus(row.status->text()) && row.status->text().contains(QLatin1String("ing"))) {
            row.status->setText(QStringLiteral("Done"));
        }
    }
    // The outcome is written before completeChanged, so the subtitle and install_problems are set
    // by the time Next is enabled.
    tellOutcome();
    Q_EMIT completeChanged();
}

void InstallUninstallPage::tellOutcome()
{
    // Rows are sorted by status into failed and not run, in row order. For example, a failed a and
    // a not-run b give "Finished with errors. Failed: a. Not run: b." in the subtitle and "Failed:
    // a. Not run: b." in install_problems. With neither, the field is emptied and the subtitle is
    // "Done.".
    QStringList failed;
    QStringList notRun;
    for (const QString &name : rowOrder_) {
        const QString status = rows_[name].status->text();
        if (isFailureStatus(status))
            failed << name;
        else if (status == QLatin1String("Not run"))
            notRun << name;
    }
    QStringList problems;
    if (!failed.isEmpty())
        problems << QStringLiteral("Failed: %1.").arg(failed.join(QStringLiteral(", ")));
    if (!notRun.isEmpty())
        problems << QStringLiteral("Not run: %1.").arg(notRun.join(QStringLiteral(", ")));
    problems_->setText(problems.join(QLatin1Char(' ')));
    if (problems.isEmpty()) {
        setSubTitle(QStringLiteral("Done."));
        return;
    }
    // A stop asked for through confirmCancel changes the wording from errors to an early stop.
    const QString how = stopRequested() ? QStringLiteral("Stopped before the end.")
                                        : QStringLiteral("Finished with errors.");
    setSubTitle(how + QLatin1Char(' ') + problems.join(QLatin1Char(' ')));
}

bool InstallUninstallPage::confirmCancel()
{
    // Cancel goes through at once before the run starts and after it has finished.
    if (!started_ || finished_)
        return true;
    if (stopRequested())
        return false;  // already stopping: the action running is not cut short
    const QMessageBox::StandardButton answer = messageBoxes::question(
        this, QStringLiteral("Stop the installation?"),
        QStringLiteral("The action running now is finished first; the actions not started yet are not run, "
                       "except the install of a component that is already being removed.\n\n"
                       "Stop the installation?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    // Even after Yes this returns false, so the wizard stays open while the running action ends
    // and the dropped actions are reported when the page finishes.
    dropActionsNotStarted();
    setSubTitle(QStringLiteral("Stopping after the action running now..."));
    return false;
}
