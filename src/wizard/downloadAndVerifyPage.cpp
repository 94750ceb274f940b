/*
 * Drives the wizard's download step for the chosen components. initializePage turns the wizard
 * fields into a selection, builds one grid row per chosen component, queues one worker each and
 * starts a scheduler thread. The base class reports back through updateDataTransferProgress,
 * downloadComplete and errorMessage, which update the rows and md5_checks_. The Next button
 * becomes usable only once the scheduler thread has finished and every finished worker's result
 * has been handled. validatePage turns failed checks into a dialog that may requeue them, and
 * cleanupPage stops all work and deletes the rows so the next visit rebuilds them.
 */
#include "wizard/downloadAndVerifyPage.h"

#include "stages/genericBase.h"
#include "wizard/pageIds.h"
#include "utils/brand/messageBoxes.h"
#include "utils/brand/progressRow.h"
#include "utils/base/log.h"
#include "utils/core/registration.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>
#include <climits>

namespace {

// Interval of the checkProgress poll, which re-arms itself until the page reports complete.
constexpr int kCheckProgressMs = 3000;
// Delay after a cancel before completeChanged is sent once more, so the Next button is
// re-evaluated after cancelled workers have ended.
constexpr int kCompleteAfterCancelMs = 2000;
// Below this height the rows scroll rather than make the whole wizard taller.
constexpr int kMaxUnscrolledRowsHeight = 240;
// Column 1 holds the progress bars; this keeps long names in column 0 from squeezing them to
// nothing.
constexpr int kMinimumBarWidth = 200;

// One decimal place, e.g. 37.456 gives "37.5%".
QString percentText(double percent)
{
    return QString::number(percent, 'f', 1) + QLatin1Char('%');
}

}  // namespace

DownloadAndVerifyPage::DownloadAndVerifyPage(QWidget *parent) : QWizardPage(parent)
{
    setObjectName(QStringLiteral("downloadAndVerifyPage"));
    setTitle(QStringLiteral("Download/Verification"));
    setSubTitle(QStringLiteral("Downloading..."));
    // Once the packages are fetched the wizard goes on to change the machine: no way back.
    setCommitPage(true);

    // Many components would push the cancel button off a small window; the rows scroll instead.
    rowsWidget_ = new QWidget;
    rowsWidget_->setObjectName(QStringLiteral("downloadRows"));
    grid_ = new QGridLayout(rowsWidget_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(16);
    // Column 1 takes all spare width while column 0 stays as wide as the longest name.
    grid_->setColumnStretch(1, 1);
    grid_->setColumnMinimumWidth(1, kMinimumBarWidth);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("downloadScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(rowsWidget_);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroll_);

    // The scheduler is a QThread: its start enables Cancel, and its end re-checks completeness and
    // disables Cancel.
    connect(&http_scheduler_, &QThread::started, this, &DownloadAndVerifyPage::httpStarted);
    connect(&http_scheduler_, &QThread::finished, this, &DownloadAndVerifyPage::httpFinished);
}

DownloadAndVerifyPage::~DownloadAndVerifyPage()
{
    // The workers wait for their own fetch when destroyed; none may start in the meantime.
    http_scheduler_.requestStop();
    http_scheduler_.clearQueue();
    cancelDownloads();
}

int DownloadAndVerifyPage::ownId() const
{
    // The page may be registered under any id, so it is looked up among the wizard's pages; the
    // constant is used only when the page is not yet in a wizard.
    if (wizard()) {
        for (int id : wizard()->pageIds()) {
            if (wizard()->page(id) == this)
                return id;
        }
    }
    return pageIds::DownloadAndVerify;
}

// --- Entering and leaving the page

void DownloadAndVerifyPage::initializePage()
{
    // Rebuilt from the wizard fields on every visit; a field that yields no names gives an empty
    // list.
    StageSelection selection;
    selection.install_components =
        registration::componentNames(field(QStringLiteral("install_components"))).value_or(QStringList());
    selection.uninstall_components =
        registration::componentNames(field(QStringLiteral("uninstall_components"))).value_or(QStringList());
    selection.manifest_file_path = GenericBase::getManifestFilePath(
        field(QStringLiteral("manifest_file_path")).toString(), field(QStringLiteral("vks_load_path")).toString());
    // The key the wizard chose (the download-only key included), not this machine's.
    selection.selected_manifest_os_key = field(QStringLiteral("selected_manifest_os_key")).toString();
    setSubTitle(QStringLiteral("Downloading for %1...").arg(selection.selected_manifest_os_key));
    // The storage directory is a subfolder named after the OS key, next to the manifest, e.g.
    // /data/m.json with key "win" gives /data/win.
    selection.local_storage_directory = QDir(QFileInfo(selection.manifest_file_path).absolutePath())
                                            .filePath(selection.selected_manifest_os_key);
    selection.selected_component_group = field(QStringLiteral("selected_component_group")).toString();
    VLOG_DEBUG(QStringLiteral("DownloadAndVerifyPage manifest path is: '%1'").arg(selection.manifest_file_path));
    try {
        // A manifest error is only logged; without a module, parseManifest is then called with
        // empty text and the same path.
        selection.manifest = moduleUtils::loadModule(selection.manifest_file_path);
    } catch (const moduleUtils::ManifestError &e) {
        VLOG_ERROR(QString::fromUtf8(e.what()));
    }
    if (!selection.manifest)
        selection.manifest = moduleUtils::parseManifest(QString(), selection.manifest_file_path);
    // Stored before the group check, and stored again below if the component lists are replaced.
    setSelection(selection);

    const QString group = selection.selected_component_group;
    // For groups "u" and "n" the lists come from what is installed, and they are written back to
    // the wizard fields so later pages read the same lists.
    if (group == QLatin1String("u") || group == QLatin1String("n")) {
        const ComponentLists lists = componentListsFromInstalled();
        selection.install_components = lists.install;
        selection.uninstall_components = lists.uninstall;
        setSelection(selection);
        setField(QStringLiteral("install_components"), registration::componentListText(lists.install));
        setField(QStringLiteral("uninstall_components"), registration::componentListText(lists.uninstall));
    }

    // A new button on each visit; cleanupPage deletes it along with the grid items. It stays
    // disabled until httpStarted sees the scheduler running.
    cancel_ = new QPushButton(QStringLiteral("Cancel Download"));
    cancel_->setObjectName(QStringLiteral("cancelDownload"));
    cancel_->setMaximumSize(160, 600);
    cancel_->setEnabled(false);

    const QList<moduleUtils::Component> components = manifest()->componentRecords(selected_manifest_os_key());
    // The grid row is the component's index in the full manifest list, so skipped components leave
    // empty rows. The Cancel button goes at index components.size(), below every possible row.
    // md5_checks_ starts at true, meaning no failed check yet.
    for (int row = 0; row < components.size(); ++row) {
        const moduleUtils::Component &component = components.at(row);
        if (!install_components().contains(component.name))
            continue;
        addRow(row, component);
        md5_checks_.insert(component.name, true);
        queueDownload(component);
    }
    connect(cancel_, &QPushButton::clicked, this, &DownloadAndVerifyPage::httpAborted);
    grid_->addWidget(cancel_, int(components.size()), 0, 1, 2, Qt::AlignLeft);
    // A stretching empty row after the button keeps the rows packed at the top.
    grid_->setRowStretch(int(components.size()) + 1, 1);
    fitRows();

    startScheduler();
}

void DownloadAndVerifyPage::fitRows()
{
    // The scroll area asks for no room of its own; without this the wizard could shrink until
    // the rows and the cancel button are cut.
    const QSize rows = rowsWidget_->minimumSizeHint();
    // The scroll bar's width is added so the bar does not cover the progress column. The height is
    // capped: rows 600 high get 240 and scroll, rows 100 high get 100.
    scroll_->setMinimumWidth(rows.width() + scroll_->verticalScrollBar()->sizeHint().width());
    scroll_->setMinimumHeight(qMin(rows.height(), kMaxUnscrolledRowsHeight));
}

void DownloadAndVerifyPage::addRow(int row, const moduleUtils::Component &component)
{
    Row widgets;
    widgets.name = new QLabel(component.display);
    widgets.name->setObjectName(QStringLiteral("downloadName_") + component.name);
    widgets.progress = new brandWidgets::ProgressRow;
    widgets.progress->setObjectName(QStringLiteral("downloadProgress_") + component.name);
    widgets.progress->textLabel()->setText(QStringLiteral("0%"));
    grid_->addWidget(widgets.name, row, 0);
    grid_->addWidget(widgets.progress, row, 1);
    // Keyed by component.name; the worker callbacks look rows up by displayName(widget_name), so
    // the two must agree.
    rows_.insert(component.name, widgets);
}

void DownloadAndVerifyPage::queueDownload(const moduleUtils::Component &component)
{
    HttpWorker *worker = addComponentToHttpQueue(component);
    // An empty digest in the manifest is one nothing matches, not a file taken unchecked.
    worker->setStrictDigest(true);
    // Connected after the base's own receiver, so this runs once downloadComplete has.
    connect(worker, &WorkerThread::result, this, [this, worker] {
        doneHandled_.insert(worker);
        Q_EMIT completeChanged();
    });
    // The page may become complete only once the worker's thread has ended.
    connect(worker, &QThread::finished, this, &QWizardPage::completeChanged);
}

void DownloadAndVerifyPage::startScheduler()
{
    // Hands the base's queue to the scheduler. started_ lets isComplete report true, and the first
    // poll runs after 3 s. validatePage calls this again for a retry.
    http_scheduler_.updateQueue(http_queue());
    http_scheduler_.start();
    started_ = true;
    QTimer::singleShot(kCheckProgressMs, this, &DownloadAndVerifyPage::checkProgress);
}

void DownloadAndVerifyPage::cleanupPage()
{
    // Downloads still running belong to rows about to go; the page starts over when shown again.
    http_scheduler_.requestStop();
    http_scheduler_.clearQueue();
    cancelDownloads();
    // Blocks until the scheduler thread has ended, so no notification can arrive for rows that are
    // about to be deleted.
    http_scheduler_.wait();
    started_ = false;
    // takeAt(0) repeats until the layout is empty; deleting each item's widget removes the labels,
    // the progress rows and the Cancel button.
    while (QLayoutItem *item = grid_->takeAt(0)) {
        VLOG_DEBUG(QStringLiteral("download and verify cleaning up layout"));
        delete item->widget();
        delete item;
    }
    rows_.clear();
    md5_checks_.clear();
    // Nulled because the button was just deleted; the slots that touch it check for null first.
    cancel_ = nullptr;
    QWizardPage::cleanupPage();
}

// --- Worker and scheduler notifications

void DownloadAndVerifyPage::updateDataTransferProgress(qint64 readBytes, qint64 totalBytes,
                                                       const QString &widget_name)
{
    // An unknown name yields a Row with null pointers, so progress for a component without a row
    // is dropped.
    const Row row = rows_.value(stageSupport::displayName(widget_name));
    if (!row.progress)
        return;
    // The bar counts in int; the sizes of packages beyond 2 GiB are scaled down to fit.
    int shift = 0;
    // Finds the smallest shift that fits an int, e.g. 5,368,709,120 bytes: >>1 is still above
    // INT_MAX, >>2 gives 1,342,177,280, so the maximum is that and the value is readBytes >> 2.
    // The percent uses the unshifted sizes.
    while ((totalBytes >> shift) > INT_MAX)
        ++shift;
    row.progress->bar()->setMaximum(int(totalBytes >> shift));
    row.progress->bar()->setValue(int(readBytes >> shift));
    // A total of 0 shows 0%; a percent above 100 leaves the previous text in place.
    const double percent = totalBytes == 0 ? 0.0 : double(readBytes) / double(totalBytes) * 100.0;
    if (percent <= 100.0)
        row.progress->textLabel()->setText(percentText(percent));
}

void DownloadAndVerifyPage::errorMessage(const QString &message)
{
    // Every error is counted, but only the first opens a box; nothing shown here resets the count,
    // not even cleanupPage.
    ++error_count_;
    if (error_count_ > 1) {
        VLOG_DEBUG(QStringLiteral("Ignoring error message because we've already shown an error message:\n%1")
                       .arg(message));
        return;
    }
    messageBoxes::critical(this, QStringLiteral("Error"), message);
}

void DownloadAndVerifyPage::downloadComplete(bool, const QString &widget_name, const QString &path,
                                             const QString &md5)
{
    const HttpWorker *worker = latestWorker(widget_name);
    const bool sha256Given = worker && worker->sha256();
    // With no digest to compare, or no file, the row keeps its percent text and its md5_checks_
    // entry stays true.
    if ((md5 == QLatin1String("None") && !sha256Given) || path.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("Skipping md5 for %1").arg(widget_name));
        return;
    }
    if (widget_name.isEmpty()) {
        VLOG_DEBUG(QStringLiteral("Bad widget name in updateDataTransferProgress: '%1'").arg(widget_name));
        return;
    }
    const QString name = stageSupport::displayName(widget_name);
    // Only Differs counts as a failure; every other result of checkDownloadedFile is treated as a
    // match.
    const bool matches = checkDownloadedFile(widget_name, path, md5) != DigestCheck::Differs;
    VLOG_DEBUG(matches ? QStringLiteral("Md5 for %1 checks out, updating icon with GOOD").arg(widget_name)
                       : QStringLiteral("Md5 for %1 does not check out, updating icon with WARN").arg(widget_name));
    md5_checks_.insert(name, matches);
    showDigestIcon(name, matches);
}

void DownloadAndVerifyPage::showDigestIcon(const QString &component, bool matches)
{
    const Row row = rows_.value(component);
    if (!row.progress)
        return;
    QLabel *label = row.progress->textLabel();
    // Setting a pixmap replaces the label's percent text. The "digest" property records the result
    // and is cleared again by validatePage on a retry.
    label->setPixmap(QPixmap(matches ? QStringLiteral(":/green_check-16x16.png")
                                     : QStringLiteral(":/warning-16x16.png")));
    label->setProperty("digest", matches ? QStringLiteral("good") : QStringLiteral("warn"));
}

void DownloadAndVerifyPage::httpStarted()
{
    // The started signal comes from the scheduler's own thread and is queued, so by the time it is
    // handled the scheduler may already have finished.
    if (cancel_ && http_scheduler_.isRunning())
        cancel_->setEnabled(true);
}

void DownloadAndVerifyPage::httpFinished()
{
    // Also called directly from httpAborted, not only when the thread ends.
    Q_EMIT completeChanged();
    if (cancel_)
        cancel_->setEnabled(false);
    setSubTitle(QStringLiteral("Downloaded"));
}

void DownloadAndVerifyPage::httpAborted()
{
    // Queued downloads never start; running ones stop at their next chunk.
    http_scheduler_.requestStop();
    http_scheduler_.clearQueue();
    cancelDownloads();
    httpFinished();
    VLOG_DEBUG(QStringLiteral("setting timer to check complete button again in 2 seconds"));
    QTimer::singleShot(kCompleteAfterCancelMs, this, &QWizardPage::completeChanged);
}

void DownloadAndVerifyPage::checkProgress()
{
    VLOG_DEBUG(QStringLiteral("Checking progress..."));
    // Stops the polling chain after cleanupPage; otherwise the timer is re-armed until the page is
    // complete.
    if (!started_)
        return;
    if (isComplete()) {
        VLOG_DEBUG(QStringLiteral("Scheduler is finished.  Emitting complete signal..."));
        Q_EMIT completeChanged();
        return;
    }
    QTimer::singleShot(kCheckProgressMs, this, &DownloadAndVerifyPage::checkProgress);
}

// --- Completeness and going on

bool DownloadAndVerifyPage::workersRunning() const
{
    // A worker counts as busy while it runs, or once it has finished until the result lambda in
    // queueDownload has recorded it.
    for (const auto &worker : workers_) {
        // A worker that never started (a cancelled queue) sends nothing.
        if (worker->isRunning() || (worker->isFinished() && !doneHandled_.contains(worker.get())))
            return true;
    }
    return false;
}

bool DownloadAndVerifyPage::isComplete() const
{
    // All three must hold: a started run, a finished scheduler thread, and no worker whose result
    // is still pending.
    return started_ && http_scheduler_.isFinished() && !workersRunning();
}

bool DownloadAndVerifyPage::validatePage()
{
    // Built from the recorded digest results; problems.missing and problems.bad name the
    // components to offer again.
    const DownloadProblems problems = findDownloadProblems(md5_checks_);
    if (problems.empty())
        return true;
    const QString text = problems.message();
    VLOG_DEBUG(text);
    const QMessageBox::StandardButton answer = messageBoxes::critical(
        this, QStringLiteral("Download problem"), text, QMessageBox::Ignore | QMessageBox::Retry);
    // Ignore goes on with the problems as they are.
    if (answer == QMessageBox::Ignore)
        return true;
    if (answer != QMessageBox::Retry)
        return false;  // the box was closed: stay, as neither choice was made

    QStringList names;
    // Missing components are requeued first, then bad ones. Each gets its row reset, its check set
    // back to true and a new worker, and the scheduler restarts.
    QList<moduleUtils::Component> again = componentsNamed(problems.missing);
    again << componentsNamed(problems.bad);
    for (const moduleUtils::Component &component : again) {
        names << component.name;
        const Row row = rows_.value(component.name);
        if (row.progress) {
            row.progress->bar()->setValue(0);
            row.progress->textLabel()->setText(QStringLiteral("0%"));
            row.progress->textLabel()->setProperty("digest", QVariant());
        }
        md5_checks_.insert(component.name, true);
        queueDownload(component);
    }
    VLOG_INFO(QStringLiteral("Restarting download queue for %1").arg(names.join(QStringLiteral(", "))));
    setSubTitle(QStringLiteral("Downloading for %1...").arg(selected_manifest_os_key()));
    startScheduler();
    if (cancel_)
        cancel_->setEnabled(true);
    Q_EMIT completeChanged();
    // Stays on the page while the retry runs; completeChanged above lets the wizard see that the
    // restarted scheduler is running again.
    return false;
}

int DownloadAndVerifyPage::nextId() const
{
    // Download only ends the wizard here.
    if (selected_component_group() == QLatin1String("d"))
        return -1;
    // The following page is registered ten ids after this one.
    return ownId() + 10;
}

QLabel *DownloadAndVerifyPage::nameLabel(const QString &component) const
{
    // Null when no row exists for that name.
    return rows_.value(component).name;
}

brandWidgets::ProgressRow *DownloadAndVerifyPage::progressRow(const QString &component) const
{
    return rows_.value(component).progress;
}
