/*
 * Lets the user pick the package manifest to install from one of three sources: a manifest
 * downloaded from the remote repository, a local vmf/vmx file, or a local vks kickstart that names
 * its own manifest. On entry, a listing worker fetches the repository index. Its links become one
 * download worker each in a shared queue, which the scheduler drains into a temporary directory;
 * the readable results then fill the remote combo, newest first. Choosing an entry or a file reads
 * that manifest at once and shows its version, date and OS key match in the option's detail rows.
 * validatePage re-checks the chosen option, confirms the installer version and the OS, saves
 * remote copies, and publishes wizard fields through hidden line edits. cleanupPage bumps a
 * generation counter, so finished signals from an abandoned run are dropped.
 */
#include "wizard/manifestSelectionPage.h"

#include "stages/manifestRepository.h"
#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/brand/brandAssets.h"
#include "utils/brand/messageBoxes.h"
#include "utils/core/kickstart.h"
#include "utils/core/moduleUtils.h"
#include "utils/core/settings.h"
#include "utils/core/vexaInstallerVersion.h"
#include "utils/download/httpWorker.h"
#include "utils/download/threadScheduler.h"
#include "utils/platform/generalUtils.h"
#include "utils/platform/hostNaming.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QWizard>

namespace {

// Placeholder shown in the remote combo while the listing runs; validatePage refuses Next while it
// is the current text, and populateRemoteComboHttp clears it.
const QString RETRIEVING = QStringLiteral("Retreiving...");
// Replaces the placeholder when the listing fails; toggle_options keeps the combo disabled while
// this text is shown.
const QString NO_INTERNET = QStringLiteral("Cannot connect to internet");
// Compared with the OS combo's current text in confirmOsChoice; a choice still showing this text
// means no OS has been picked.
const QString SELECT_ALTERNATE = QStringLiteral("Select alternate...");
// Status words kept in Option::osStatus and mapped to icons by statusIcon; an empty status on the
// remote option means no manifest has been shown for it yet.
const QString VALID = QStringLiteral("valid");
const QString WARN = QStringLiteral("warn");
const QString INVALID = QStringLiteral("invalid");

// Any text other than the three status words, including an empty one, gives an empty path, so the
// icon label shows a null pixmap, that is, nothing.
QString statusIcon(const QString &status)
{
    // Called before any resource path is returned, so the paths resolve wherever this is first
    // used.
    brandAssets::ensureResources();
    if (status == VALID)
        return QStringLiteral(":/green_check-16x16.png");
    if (status == WARN)
        return QStringLiteral(":/warning-16x16.png");
    if (status == INVALID)
        return QStringLiteral(":/important-16x16.png");
    return QString();
}

// Root replays the manifest it was given, so the saved copy stays writable by its owner only.
constexpr QFileDevice::Permissions kSavedManifestPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
    | QFileDevice::ReadGroup | QFileDevice::ReadOther;

}  // namespace

// queue_ is shared between the page, which fills it, and the scheduler, which drains it; the
// scheduler is given the queue and 3 at construction.
ManifestSelectionPage::ManifestSelectionPage(QWidget *parent)
    : QWizardPage(parent), queue_(std::make_shared<WorkerQueue>()),
      scheduler_(std::make_unique<ThreadScheduler>(queue_, 3))
{
    setObjectName(QStringLiteral("manifestSelectionPage"));
    setTitle(QStringLiteral("Select Package Manifest"));
    setSubTitle(QStringLiteral("Select a manifest file from which to install. Note: If you download a new manifest, "
                               "when you click 'Next', you will be prompted to choose a location to save the "
                               "manifest file and all of the vexa installation files."));

    // If detection fails, a default-constructed triple stands in, so the log lines and
    // manifestKey_ still get values.
    const std::optional<generalUtils::HostTriple> host = generalUtils::getOSNameAndVersion();
    const generalUtils::HostTriple triple = host.value_or(generalUtils::HostTriple{});
    VLOG_INFO(QStringLiteral("discovery OS: '%1'").arg(triple.name));
    VLOG_INFO(QStringLiteral("discovery OS version: '%1'").arg(triple.version));
    VLOG_INFO(QStringLiteral("discovery arch: '%1'").arg(triple.architecture));
    // This is the host's key; showOsSelection overwrites it with the matching key spelled as the
    // manifest has it.
    manifestKey_ = generalUtils::manifestOsKey(triple);

    // Local and kickstart start as INVALID, while remote's status stays empty until a remote
    // manifest is shown; validatePage treats that empty status as not ready.
    local_.osStatus = INVALID;
    kickstart_.osStatus = INVALID;

    // This worker is replaced in startRemoteManifestDiscovery once it has fetched; each
    // replacement is connected the same way, so its end drives downloadManifestFiles.
    listingWorker_ = std::make_unique<HttpWorker>(settings::remoteManifestDirUrl());
    connect(listingWorker_.get(), &QThread::finished, this, &ManifestSelectionPage::downloadManifestFiles);
    // The scheduler ends after its queued file workers, which triggers downloadComplete.
    connect(scheduler_.get(), &QThread::finished, this, &ManifestSelectionPage::downloadComplete);

    buildLayout();
    // Creates the hidden editors for these names up front; they become wizard fields only when
    // initializePage registers them.
    for (const char *name : {"install_username", "manifest_file_path", "selected_manifest_os_key"})
        hiddenField(QString::fromLatin1(name));
}

// requestStop and then wait, so the scheduler thread has ended before it and the queue are
// destroyed along with the page.
ManifestSelectionPage::~ManifestSelectionPage()
{
    scheduler_->requestStop();
    scheduler_->wait();
}

// --- Layout

void ManifestSelectionPage::buildLayout()
{
    // Column 0 holds radios and labels, column 1 the combo, path editors and values, and column 2
    // the Browse buttons; only column 1 stretches.
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("manifestGrid"));
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    int row = 0;

    // Adds three rows (version, date, OS) for one option, advancing the shared row counter; object
    // names carry the tag, as in "remoteVersionLabel".
    const auto detailRows = [&](Option &option, const QString &tag) {
        option.versionLabel = new QLabel(this);
        option.versionLabel->setObjectName(tag + QStringLiteral("VersionLabel"));
        option.versionValue = new QLabel(this);
        option.versionValue->setObjectName(tag + QStringLiteral("VersionValue"));
        option.dateLabel = new QLabel(this);
        option.dateLabel->setObjectName(tag + QStringLiteral("DateLabel"));
        option.dateValue = new QLabel(this);
        option.dateValue->setObjectName(tag + QStringLiteral("DateValue"));
        option.osLabel = new QLabel(this);
        option.osLabel->setObjectName(tag + QStringLiteral("OsLabel"));
        option.osValue = new QLabel(this);
        option.osValue->setObjectName(tag + QStringLiteral("OsValue"));
        option.osCombo = new QComboBox(this);
        option.osCombo->setObjectName(tag + QStringLiteral("OsCombo"));
        option.osCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        option.osCombo->hide();
        option.osIcon = new QLabel(this);
        option.osIcon->setObjectName(tag + QStringLiteral("OsIcon"));
        option.osIcon->setFixedSize(16, 16);
        for (QLabel *label : {option.versionLabel, option.dateLabel, option.osLabel})
            label->setIndent(26);  // under the radio button's text
        grid->addWidget(option.versionLabel, row, 0);
        grid->addWidget(option.versionValue, row++, 1, 1, 2);
        grid->addWidget(option.dateLabel, row, 0);
        grid->addWidget(option.dateValue, row++, 1, 1, 2);
        // The value label and the combo share one row; showOsSelection shows exactly one of them,
        // depending on whether the manifest matched the host.
        auto *osRow = new QHBoxLayout;
        osRow->setSpacing(8);
        osRow->addWidget(option.osValue);
        osRow->addWidget(option.osCombo);
        osRow->addWidget(option.osIcon);
        osRow->addStretch(1);
        grid->addWidget(option.osLabel, row, 0);
        grid->addLayout(osRow, row++, 1, 1, 2);
    };
    // A horizontal line across all three columns, taking a row of its own.
    const auto separator = [&](const QString &name) {
        auto *line = new QFrame(this);
        line->setObjectName(name);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        grid->addWidget(line, row++, 0, 1, 3);
    };

    // Remote option: the radio with the combo of downloaded manifests beside it, followed by its
    // detail rows.
    remote_.radio = new QRadioButton(QStringLiteral("Use ZMT Internet repository"), this);
    remote_.radio->setObjectName(QStringLiteral("remoteOption"));
    remoteList_ = new QComboBox(this);
    remoteList_->setObjectName(QStringLiteral("remoteManifestList"));
    grid->addWidget(remote_.radio, row, 0);
    grid->addWidget(remoteList_, row++, 1, 1, 2);
    detailRows(remote_, QStringLiteral("remote"));
    separator(QStringLiteral("remoteSeparator"));

    local_.radio = new QRadioButton(QStringLiteral("Use local manifest (vmf/vmx) file"), this);
    local_.radio->setObjectName(QStringLiteral("localOption"));
    localPath_ = new QLineEdit(this);
    localPath_->setObjectName(QStringLiteral("localManifestPath"));
    localBrowse_ = new QPushButton(QStringLiteral("Browse"), this);
    localBrowse_->setObjectName(QStringLiteral("localManifestBrowse"));
    grid->addWidget(local_.radio, row, 0);
    grid->addWidget(localPath_, row, 1);
    grid->addWidget(localBrowse_, row++, 2);
    detailRows(local_, QStringLiteral("local"));
    separator(QStringLiteral("localSeparator"));

    kickstart_.radio = new QRadioButton(QStringLiteral("Use local kickstart (vks) file"), this);
    kickstart_.radio->setObjectName(QStringLiteral("kickstartOption"));
    vksPath_ = new QLineEdit(this);
    vksPath_->setObjectName(QStringLiteral("kickstartPath"));
    vksBrowse_ = new QPushButton(QStringLiteral("Browse"), this);
    vksBrowse_->setObjectName(QStringLiteral("kickstartBrowse"));
    grid->addWidget(kickstart_.radio, row, 0);
    grid->addWidget(vksPath_, row, 1);
    grid->addWidget(vksBrowse_, row++, 2);
    detailRows(kickstart_, QStringLiteral("kickstart"));
    // A stretching empty row below the last option keeps every row packed at the top.
    grid->setRowStretch(row, 1);

    // Both checking and unchecking reach toggle_options, along with the radio concerned, so it can
    // tell which option was just chosen.
    for (QRadioButton *radio : {remote_.radio, local_.radio, kickstart_.radio})
        connect(radio, &QRadioButton::toggled, this, [this, radio](bool checked) { toggle_options(radio, checked); });
    // Selecting an entry reads and shows that manifest; the places that clear the combo block its
    // signals, so clearing does not trigger this.
    connect(remoteList_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ManifestSelectionPage::remoteManifestDestiny);
    // A path typed by hand is read again on Next.
    connect(localPath_, &QLineEdit::textEdited, this, [this] { local_.destinyTaken = false; });
    connect(vksPath_, &QLineEdit::textEdited, this, [this] { kickstart_.destinyTaken = false; });
    connect(localBrowse_, &QPushButton::clicked, this, &ManifestSelectionPage::setOpenFileNameVmf);
    connect(vksBrowse_, &QPushButton::clicked, this, &ManifestSelectionPage::setOpenFileNameVks);
    // Called with no radio and false, this sets every widget's enabled state from the unchecked
    // radios without opening a file dialog.
    toggle_options(nullptr, false);
}

// Keeps one hidden editor per name; the map entry is taken by reference, so the first call creates
// it and later calls return the same editor.
QLineEdit *ManifestSelectionPage::hiddenField(const QString &name)
{
    QLineEdit *&field = hiddenFields_[name];
    if (!field) {
        field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("field_") + name);
        field->hide();
    }
    return field;
}

// QWizardPage::registerField may be called only once per name, but initializePage runs on every
// visit; registeredFields_ skips repeats. "vks_load_path" is bound to the visible kickstart path
// editor instead of a hidden one.
void ManifestSelectionPage::registerHidden(const QString &name)
{
    if (registeredFields_.contains(name))
        return;
    registerField(name, name == QLatin1String("vks_load_path") ? vksPath_ : hiddenField(name));
    registeredFields_ << name;
}

// A field's value is its editor's text, so setting the text is how a value is handed to later
// pages.
void ManifestSelectionPage::publish(const QString &name, const QString &value)
{
    registerHidden(name);
    hiddenField(name)->setText(value);
}

// --- Entering the page and the repository

void ManifestSelectionPage::initializePage()
{
    // Runs on every forward entry: publishes the installing user, registers the remaining fields,
    // starts the listing, and clicks the remote radio so that option is the default.
    publish(QStringLiteral("install_username"), generalUtils::installingUser());
    registerHidden(QStringLiteral("manifest_file_path"));
    registerHidden(QStringLiteral("selected_manifest_os_key"));
    registerHidden(QStringLiteral("vks_load_path"));
    startRemoteManifestDiscovery();
    remote_.radio->click();
}

// True while either the listing or the manifest downloads are still in progress.
bool ManifestSelectionPage::discoveryRunning() const
{
    return listingWorker_->isRunning() || scheduler_->isRunning();
}

// A call while the listing is still running changes nothing, so no second placeholder is added.
void ManifestSelectionPage::startRemoteManifestDiscovery()
{
    if (listingWorker_->isRunning())
        return;
    VLOG_INFO(QStringLiteral("Retrieving manifest files..."));
    if (listingWorker_->fetched()) {
        // A worker fetches once; a new visit to the page lists the repository again.
        listingWorker_ = std::make_unique<HttpWorker>(settings::remoteManifestDirUrl());
        connect(listingWorker_.get(), &QThread::finished, this, &ManifestSelectionPage::downloadManifestFiles);
    }
    remote_.radio->setEnabled(true);
    // On an empty combo this becomes the current entry; it has no item data, so
    // remoteManifestDestiny returns without showing anything.
    remoteList_->addItem(RETRIEVING);
    // Later handlers compare these two numbers. Example: a listing starts at generation 0; going
    // Back raises discoveryGeneration_ to 1; when that listing then finishes, 0 differs from 1 and
    // the result is ignored.
    runningGeneration_ = discoveryGeneration_;
    listingWorker_->start();
}

void ManifestSelectionPage::downloadManifestFiles()
{
    if (runningGeneration_ != discoveryGeneration_)
        return;
    listingWorker_->wait();  // finished already; orders its results before they are read here
    QStringList targets;
    // The listing counts as readable only if the fetch had no error and pulling links out of it
    // did not throw.
    bool readable = listingWorker_->error() == WorkerThread::Error::None;
    if (readable) {
        try {
            targets = listingWorker_->getHrefUrls(QStringLiteral(R"re(href=['",](.*vm[fx|])['",])re"));
        } catch (const std::exception &) {
            readable = false;
        }
    }
    // On failure, the placeholder at index 0 becomes NO_INTERNET and the remote option is
    // disabled; remoteDiscoveryDone is still emitted, so listeners learn that discovery has ended.
    if (!readable) {
        remoteList_->removeItem(0);
        remoteList_->addItem(NO_INTERNET);
        remote_.radio->setEnabled(false);
        remoteList_->setEnabled(false);
        Q_EMIT remoteDiscoveryDone();
        return;
    }
    // Created once and reused on later visits; cleanupPage empties it instead of replacing it.
    if (!storage_) {
        storage_ = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("vexa_manifest_XXXXXX")));
    }
    const QString repository = settings::remoteManifestDirUrl();
    // One download per listed link, saved under the storage name that downloadFor chose; links it
    // cannot name are skipped.
    for (const QString &target : qAsConst(targets)) {
        const std::optional<manifestRepository::ManifestDownload> download =
            manifestRepository::downloadFor(target, repository);
        if (!download) {
            VLOG_WARNING(QStringLiteral("Skipping manifest link without a file name: '%1'").arg(target));
            continue;
        }
        const QString outputPath = QDir(storage_->path()).filePath(download->storageName);
        VLOG_DEBUG(QStringLiteral("using output path: '%1'").arg(outputPath));
        // Paths are recorded in queue order and read once the scheduler ends, whether or not each
        // download succeeded; readManifest then reports the failures.
        downloadedPaths_ << outputPath;
        auto worker = std::make_unique<HttpWorker>(download->url, QString(), outputPath, QString());
        queue_->put(worker.get());
        // The queue is given a raw pointer, while downloads_ owns the worker, which keeps it alive
        // for as long as the scheduler may run it.
        downloads_.push_back(std::move(worker));
    }
    if (scheduler_->isRunning()) {
        // Still fetching for an earlier visit to the page: that run's files are not wanted.
        scheduler_->requestStop();
        scheduler_->wait();
    }
    // cleanupPage replaces queue_ with a fresh one, so this hands the scheduler the queue filled
    // just above.
    scheduler_->updateQueue(queue_);
    scheduler_->start();
}

// Stale runs are dropped by the generation check; otherwise this fills the combo and announces the
// end of discovery.
void ManifestSelectionPage::downloadComplete()
{
    if (runningGeneration_ != discoveryGeneration_)
        return;
    scheduler_->wait();
    VLOG_DEBUG(QStringLiteral("All manifests downloaded"));
    populateRemoteComboHttp();
    Q_EMIT remoteDiscoveryDone();
}

void ManifestSelectionPage::populateRemoteComboHttp()
{
    // With nothing downloaded, the combo keeps whatever it shows, such as the placeholder.
    if (downloadedPaths_.isEmpty())
        return;
    // Drops "Retreiving..." (and the entries of a run that ended before this one).
    {
        // Blocked so that clearing, which moves the index to -1, does not start a read of the
        // shown manifest.
        const QSignalBlocker blocker(remoteList_);
        remoteList_->clear();
    }
    // Each readable file is listed with its path, version text and version components; an error is
    // logged with its lines indented, and a file that has both an error and a manifest is logged
    // and still listed.
    QList<manifestRepository::ListedManifest> listed;
    for (const QString &path : qAsConst(downloadedPaths_)) {
        const manifestRepository::ReadManifest read = manifestRepository::readManifest(path);
        if (!read.error.isEmpty())
            VLOG_ERROR(QStringLiteral("Problem loading remote manifest files.")
                       + QString(read.error).replace(QLatin1Char('\n'), QStringLiteral("\n\t")));
        if (read.manifest)
            listed << manifestRepository::ListedManifest{path, read.manifest->version(), read.manifest->versionComponents()};
    }
    // Item data holds the local file path, which later selection, comparison and saving all use.
    // The first entry added to the empty combo becomes current, so the newest manifest is shown at
    // once.
    for (const manifestRepository::ListedManifest &entry : manifestRepository::newestFirst(listed))
        remoteList_->addItem(entry.version, entry.path);
}

// --- Choosing an option

void ManifestSelectionPage::toggle_options(QRadioButton *radio, bool checked)
{
    // The state is read from all three radios, not from the arguments, so the uncheck and the
    // check signals of a single switch both end in the same widget state.
    const bool remoteOn = remote_.radio->isChecked();
    const bool localOn = local_.radio->isChecked();
    const bool kickstartOn = kickstart_.radio->isChecked();
    const auto enableDetails = [](Option &option, bool on) {
        for (QWidget *w : std::initializer_list<QWidget *>{option.versionLabel, option.versionValue, option.dateLabel,
                                                            option.dateValue, option.osLabel, option.osValue,
                                                            option.osCombo, option.osIcon})
            w->setEnabled(on);
    };
    // After a failed listing, the combo stays disabled even while remote is the chosen option.
    remoteList_->setEnabled(remoteOn && remoteList_->currentText() != NO_INTERNET);
    enableDetails(remote_, remoteOn);
    localPath_->setEnabled(localOn);
    localBrowse_->setEnabled(localOn);
    enableDetails(local_, localOn);
    vksPath_->setEnabled(kickstartOn);
    vksBrowse_->setEnabled(kickstartOn);
    // Only kickstart's version pair is toggled; its date and OS widgets keep their current state.
    kickstart_.versionLabel->setEnabled(kickstartOn);
    kickstart_.versionValue->setEnabled(kickstartOn);

    // Only the newly checked radio acts: a local or kickstart option with an empty path opens its
    // file dialog straight away.
    if (!checked)
        return;
    if (radio == local_.radio && localPath_->text().isEmpty())
        setOpenFileNameVmf();
    else if (radio == kickstart_.radio && vksPath_->text().isEmpty())
        setOpenFileNameVks();
}

// The start folder is the field's own text if it has any, else the program's folder. On macOS,
// "/Applications/Vexa Installer.app/Contents/MacOS/vexa" splits into 6 parts, and mid(0, 2) gives
// "/Applications"; qMax keeps a short path from going below zero parts.
QString ManifestSelectionPage::fileDialogStartDir(const QLineEdit *field) const
{
    if (!field->text().isEmpty())
        return field->text();
    const QString program = QCoreApplication::applicationFilePath();
    if (platform::current() == platform::Os::MacOS) {
        // .../Vexa Installer.app/Contents/MacOS/program: the folder holding the bundle.
        QStringList parts = program.split(QLatin1Char('/'));
        return parts.mid(0, qMax(0, parts.size() - 4)).join(QLatin1Char('/'));
    }
    return QFileInfo(program).absolutePath();
}

void ManifestSelectionPage::setOpenFileNameVmf()
{
    const QString path = messageBoxes::getOpenFileName(this, QStringLiteral("Local manifest (vmf/vmx) file"),
                                                       fileDialogStartDir(localPath_),
                                                       QStringLiteral("Vexa Manifest files (*.vmf *.vmx);;All Files (*)"));
    // A cancelled dialog returns an empty path, which leaves the field and the shown details
    // unchanged.
    if (path.isEmpty())
        return;
    localPath_->setText(path);
    // The file is read at once so its details show before Next; success marks the option as taken.
    localManifestDestiny(path);
}

void ManifestSelectionPage::setOpenFileNameVks()
{
    const QString path = messageBoxes::getOpenFileName(this, QStringLiteral("Kickstart (vks) file"),
                                                       fileDialogStartDir(vksPath_),
                                                       QStringLiteral("Vks files (*.vks);;All Files (*)"));
    if (path.isEmpty())
        return;
    vksPath_->setText(path);
    kickstartDestiny(path);
}

// --- Reading manifests and kickstarts for display

void ManifestSelectionPage::showOsSelection(Option &option, const moduleUtils::Manifest &manifest)
{
    // A match against the manifest's OS keys is shown as a fixed label with VALID. Otherwise the
    // combo offers the choices from handleMismatchedOS, preset to its chosen index, and takes its
    // status. Both branches mark the option as taken, so validatePage does not read it again.
    option.osIcon->clear();
    option.osLabel->setText(QStringLiteral("OS Selection"));
    if (const std::optional<QString> key = manifestRepository::matchingOsKey(manifestKey_, manifestOsKeys(manifest))) {
        manifestKey_ = *key;
        option.osValue->setText(*key);
        option.osValue->show();
        option.osCombo->hide();
        option.osStatus = VALID;
    } else {
        const MismatchedOs mismatch = handleMismatchedOS(manifest, true);
        option.osValue->hide();
        option.osCombo->show();
        option.osCombo->clear();
        option.osCombo->addItems(mismatch.choices);
        option.osCombo->setCurrentIndex(mismatch.chosen);
        option.osStatus = mismatch.status;
    }
    // The icon follows the status; a status word statusIcon does not know leaves it blank.
    option.osIcon->setPixmap(QPixmap(statusIcon(option.osStatus)));
    option.destinyTaken = true;
}

void ManifestSelectionPage::showManifest(Option &option, const moduleUtils::Manifest &manifest, bool fromRepository)
{
    // Compares the manifest's "installer_version" attribute with this installer's version;
    // validatePage refuses Next while this is set.
    option.needsNewerInstaller = manifestRepository::demandsNewerInstaller(
        manifest.attributes.value(QStringLiteral("installer_version")), vexaInstallerVersion::VERSION);
    option.versionLabel->setText(QStringLiteral("Manifest version"));
    option.versionValue->setText(manifest.version());
    // Repository manifests read their date as EpochForm::Seconds, local ones as EpochForm::Stamp;
    // a missing date shows "Unknown".
    const std::optional<QDateTime> date = manifestRepository::manifestDate(
        manifest, fromRepository ? manifestRepository::EpochForm::Seconds : manifestRepository::EpochForm::Stamp);
    option.dateLabel->setText(QStringLiteral("Manifest creation date"));
    option.dateValue->setText(date ? manifestRepository::displayDate(*date) : QStringLiteral("Unknown"));
    showOsSelection(option, manifest);
}

void ManifestSelectionPage::remoteManifestDestiny(int index)
{
    // Index -1 (a cleared combo) or an entry without item data (the placeholder or NO_INTERNET)
    // gives an empty path; an unreadable file leaves the earlier details in place.
    const QString path = index < 0 ? QString() : remoteList_->itemData(index).toString();
    if (path.isEmpty())
        return;
    const std::shared_ptr<moduleUtils::Manifest> manifest = manifestRepository::readManifest(path).manifest;
    if (!manifest)
        return;
    showManifest(remote_, *manifest, true);
}

void ManifestSelectionPage::showManifestProblem(const QString &path, const QString &trace)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Vmf Problem"));
    box.setText(QStringLiteral("Problem reading manifest file"));
    // An empty trace has nothing to show, so a generic message appears; otherwise the trace is
    // both logged and shown.
    if (trace.isEmpty()) {
        box.setInformativeText(
            QStringLiteral("Could not load manifest file '%1' - does it exists and is readable?").arg(path));
    } else {
        VLOG_DEBUG(QStringLiteral("Could not load manifest file '%1'\n\t%2").arg(path, trace));
        box.setInformativeText(trace);
    }
    box.setStandardButtons(QMessageBox::Ok);
    messageBoxes::exec(box);
}

bool ManifestSelectionPage::localManifestDestiny(const QString &path)
{
    const manifestRepository::ReadManifest read = manifestRepository::readManifest(path);
    // On failure, the option's details are cleared and its status set to INVALID, and false tells
    // the caller the file was unusable.
    if (!read.manifest) {
        // Nothing readable is shown for the option, and Next reads it again.
        resetOption(local_);
        local_.osStatus = INVALID;
        showManifestProblem(path, read.error);
        return false;
    }
    showManifest(local_, *read.manifest, false);
    return true;
}

std::optional<Registration> ManifestSelectionPage::readKickstart(const QString &path, bool report)
{
    // Only kickstart::Error is caught; report decides whether the user sees it. Other exceptions
    // propagate.
    try {
        return kickstart::readRegistration(path);
    } catch (const kickstart::Error &error) {
        if (report) {
            QMessageBox box(this);
            box.setIcon(QMessageBox::Critical);
            box.setWindowTitle(QStringLiteral("Vks Problem"));
            box.setText(QStringLiteral("Problem reading kickstart file"));
            box.setInformativeText(QStringLiteral("Cannot use kickstart file '%1': %2")
                                       .arg(path, QString::fromUtf8(error.what())));
            box.setStandardButtons(QMessageBox::Ok);
            messageBoxes::exec(box);
        }
        return std::nullopt;
    }
}

QString ManifestSelectionPage::kickstartManifestPath(const Registration &registration, const QString &vksPath) const
{
    QString recorded = registration::text(registration, QStringLiteral("manifest_file_path"));
    // Backslashes become slashes before the path is resolved against the vks file's location;
    // kickstartDestiny treats an empty result as a missing manifest.
    recorded.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return getManifestFilePath(recorded, vksPath);
}

bool ManifestSelectionPage::kickstartDestiny(const QString &path)
{
    const std::optional<Registration> registration = readKickstart(path, true);
    if (!registration) {
        // Each failure clears the vks path and leaves the option untaken, so Next cannot go on
        // with a kickstart that failed to read.
        vksPath_->clear();
        return false;
    }
    const QString manifestPath = kickstartManifestPath(*registration, path);
    if (manifestPath.isEmpty()) {
        QString recorded = registration::text(*registration, QStringLiteral("manifest_file_path"));
        recorded.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Only the file name is shown: "C:\m\x.vmf" becomes "C:/m/x.vmf" and then "x.vmf".
        messageBoxes::critical(this, QStringLiteral("Vmf file missing"),
                               QStringLiteral("The vmf/vmx file '%1' is missing. Even if you are installing with a "
                                              "vks, the vmf/vmx is required")
                                   .arg(recorded.section(QLatin1Char('/'), -1)));
        vksPath_->clear();
        return false;
    }
    const manifestRepository::ReadManifest read = manifestRepository::readManifest(manifestPath);
    if (!read.manifest) {
        showManifestProblem(manifestPath, read.error);
        vksPath_->clear();
        return false;
    }
    const moduleUtils::Manifest &manifest = *read.manifest;

    const QString group = registration::text(*registration, QStringLiteral("selected_component_group"));
    // The group id is looked up among the manifest's groups; its name is preferred, its identifier
    // is used when the name is empty, and "UNKNOWN" stays if no group matches.
    QString type = QStringLiteral("UNKNOWN");
    for (const moduleUtils::Group &candidate : manifest.groups()) {
        if (candidate.identifier == group) {
            type = candidate.name.isEmpty() ? candidate.identifier : candidate.name;
            break;
        }
    }
    const QString tooltip = manifestRepository::kickstartSummary(*registration);

    kickstart_.versionLabel->setText(QStringLiteral("Kickstart / Type"));
    kickstart_.versionValue->setText(
        QStringLiteral("%1 / %2").arg(manifest.version(), manifestRepository::kickstartTypeText(type)));
    const std::optional<QDateTime> date = manifestRepository::manifestDate(manifest, manifestRepository::EpochForm::Stamp);
    kickstart_.dateLabel->setText(QStringLiteral("Manifest creation date"));
    kickstart_.dateValue->setText(date ? manifestRepository::displayDate(*date) : QStringLiteral("Unknown"));
    showOsSelection(kickstart_, manifest);
    // The summary goes on the six detail widgets; the OS combo and the icon get no tooltip.
    for (QWidget *w : std::initializer_list<QWidget *>{kickstart_.versionLabel, kickstart_.versionValue,
                                                        kickstart_.dateLabel, kickstart_.dateValue,
                                                        kickstart_.osLabel, kickstart_.osValue})
        w->setToolTip(tooltip);
    return true;
}

ManifestSelectionPage::NewerManifest ManifestSelectionPage::checkForNewerVmf(const QString &version)
{
    // Looks for the first repository entry with the same version text as the local manifest; it is
    // newer only if its date is strictly later. Any failure gives the empty result, which is read
    // as not newer.
    const std::shared_ptr<moduleUtils::Manifest> local = manifestRepository::readManifest(localPath_->text()).manifest;
    if (!local)
        return {};
    const std::optional<QDateTime> localDate = manifestRepository::manifestDate(*local, manifestRepository::EpochForm::Stamp);
    for (int i = 0; i < remoteList_->count(); ++i) {
        const QString path = remoteList_->itemData(i).toString();
        const std::shared_ptr<moduleUtils::Manifest> remote = manifestRepository::readManifest(path).manifest;
        if (!remote || remote->version().isEmpty())
            continue;
        if (remote->version() != version)
            continue;
        const std::optional<QDateTime> remoteDate =
            manifestRepository::manifestDate(*remote, manifestRepository::EpochForm::Stamp);
        // A missing date on either side ends the search without trying any later entries.
        if (!localDate || !remoteDate) {
            VLOG_INFO(QStringLiteral("Could not check local with remote repo dates: '%1'")
                          .arg(!localDate ? localPath_->text() : path));
            return {};
        }
        return {*remoteDate > *localDate, path};
    }
    return {};
}

// --- Next

std::optional<ManifestSelectionPage::Source> ManifestSelectionPage::chosenSource() const
{
    // With no radio checked there is no source, and validatePage refuses Next.
    if (remote_.radio->isChecked())
        return Source::Remote;
    if (local_.radio->isChecked())
        return Source::Local;
    if (kickstart_.radio->isChecked())
        return Source::Kickstart;
    return std::nullopt;
}

ManifestSelectionPage::Option &ManifestSelectionPage::option(Source source)
{
    // Kickstart breaks out to the final return, so every path through the function returns an
    // option.
    switch (source) {
    case Source::Remote: return remote_;
    case Source::Local: return local_;
    case Source::Kickstart: break;
    }
    return kickstart_;
}

QString ManifestSelectionPage::osText(const Option &option) const
{
    // A visible combo means a mismatch was shown, so the user's pick is used; otherwise the
    // matched key is.
    return option.osCombo->isHidden() ? option.osValue->text() : option.osCombo->currentText();
}

bool ManifestSelectionPage::confirmInstallerVersion(const Option &option)
{
    // When a newer installer is needed, this always returns false; Open only opens the download
    // page in the browser.
    if (!option.needsNewerInstaller)
        return true;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QStringLiteral("Vexa Installer requires upgrade"));
    box.setText(QStringLiteral("The selected manifest requires a newer version of the Vexa installer"));
    box.setInformativeText(QStringLiteral("If you would like to download the latest version of the installer now "
                                          "click open to open the download page in your browser."));
    box.setStandardButtons(QMessageBox::Open | QMessageBox::Cancel);
    if (messageBoxes::exec(box) == QMessageBox::Open)
        QDesktopServices::openUrl(QUrl(settings::installerVersionsUrl()));
    return false;
}

bool ManifestSelectionPage::saveCopy(const QString &from, const QString &to)
{
    QString error;
    // canonicalFilePath is empty for a file that does not exist, so a new target always differs
    // from an existing source and gets copied; the same file as both source and target is not
    // copied.
    if (QFileInfo(from).canonicalFilePath() != QFileInfo(to).canonicalFilePath()) {
        QFile target(to);
        // QFile::copy does not overwrite, so an existing target is removed first.
        if (target.exists() && !target.remove()) {
            error = target.errorString();
        } else {
            QFile source(from);
            if (!source.copy(to))
                error = source.errorString();
        }
    }
    if (!error.isEmpty()) {
        messageBoxes::critical(this, QStringLiteral("Write permissions"),
                               QStringLiteral("Unable to save the file %1: %2.").arg(QFileInfo(from).fileName(), error));
        return false;
    }
    // A failed permission change is only logged; whether the write worked decides the result.
    if (!QFile::setPermissions(to, kSavedManifestPermissions))
        VLOG_DEBUG(QStringLiteral("Not able to change permissions, but we were able to write, so we're ignoring the chmod."));
    return true;
}

bool ManifestSelectionPage::checkLocalIsNewest()
{
    // Update overwrites the local file with the repository copy and goes on only if that worked;
    // OK goes back; Ignore goes on; any other outcome is logged and refuses.
    const NewerManifest newer = checkForNewerVmf(local_.versionValue->text());
    if (!newer.newer)
        return true;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Newer manifest available"));
    box.setText(QStringLiteral("A newer manifest exists for this version of Vexa. It is recommended that you use the "
                               "ZMT Internet repository option.\n\nClick 'Update' to update your local copy. Click "
                               "'OK' to choose again. Click 'Ignore' to continue using your older, local version."));
    QPushButton *update = box.addButton(QStringLiteral("Update"), QMessageBox::AcceptRole);
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    QPushButton *ignore = box.addButton(QStringLiteral("Ignore"), QMessageBox::DestructiveRole);
    messageBoxes::exec(box);
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == update) {
        VLOG_INFO(QStringLiteral("Copying selected manifest file to '%1'").arg(localPath_->text()));
        return saveCopy(newer.path, localPath_->text());
    }
    if (clicked == ok)
        return false;
    if (clicked == ignore)
        return true;
    VLOG_WARNING(QStringLiteral("Unknown reponse"));
    return false;
}

bool ManifestSelectionPage::confirmOsChoice(const Option &option, const QString &text)
{
    // An INVALID status asks the user, and Ignore lets the installation go on anyway. A status
    // other than WARN or INVALID passes.
    if (option.osStatus == INVALID) {
        const auto answer = messageBoxes::critical(
            this, QStringLiteral("Invalid OS Selection"),
            QStringLiteral("The selected manifest file does not contain a component key for this OS version: '%1'")
                .arg(manifestKey_),
            QMessageBox::Ignore | QMessageBox::Ok);
        return answer == QMessageBox::Ignore;
    }
    if (option.osStatus != WARN)
        return true;
    // Under WARN, an unpicked alternate refuses; a picked one needs a Yes to go on.
    if (text == SELECT_ALTERNATE) {
        messageBoxes::critical(this, QStringLiteral("Missing OS Selection"),
                               QStringLiteral("Your OS '%1' does not have a match in the selected manifest file.  "
                                              "Please choose an OS from the combo box next to 'OS Selection'")
                                   .arg(manifestKey_));
        return false;
    }
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("OS Selection Mismatch"));
    box.setText(QStringLiteral("This installation might not work!"));
    box.setInformativeText(
        QStringLiteral("The chosen OS '%1' does not match with the currently running OS: '%2'.  Installation on this "
                       "platform may not be supported by Zemtrow unless your operating system is binary compatible "
                       "with the alternate OS you've selected. Continue at your own risk.\n\nDo you wish to continue?")
            .arg(text, manifestKey_));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return messageBoxes::exec(box) == QMessageBox::Yes;
}

bool ManifestSelectionPage::validatePage()
{
    VLOG_DEBUG(QStringLiteral("ManifestSelectionPage running  validatePage."));
    const std::optional<Source> source = chosenSource();
    if (!source)
        return false;
    Option &chosen = option(*source);
    // A remote or local manifest that is already shown is checked for the installer version first;
    // kickstart options skip this check.
    if (*source != Source::Kickstart && chosen.destinyTaken && !confirmInstallerVersion(chosen))
        return false;

    switch (*source) {
    case Source::Local:
        // A typed path leaves the option untaken, so it is read now; an empty or unreadable path
        // refuses.
        if (!local_.destinyTaken) {
            if (localPath_->text().isEmpty() || !localManifestDestiny(localPath_->text()))
                return false;
            if (!confirmInstallerVersion(local_))
                return false;
        }
        if (!checkLocalIsNewest())
            return false;
        // Clears the editor behind the "vks_load_path" field, so non-kickstart installs publish it
        // empty.
        vksPath_->clear();
        break;
    case Source::Remote:
        if (!remote_.destinyTaken) {
            // Refuses while the placeholder is selected; otherwise reads the selection now. An
            // empty remote status afterwards means no manifest could be shown.
            if (remoteList_->currentText() == RETRIEVING)
                return false;
            remoteManifestDestiny(remoteList_->currentIndex());
            if (remote_.destinyTaken && !confirmInstallerVersion(remote_))
                return false;
        }
        if (remote_.osStatus.isEmpty())
            return false;
        vksPath_->clear();
        break;
    case Source::Kickstart:
        if (!kickstart_.destinyTaken) {
            if (vksPath_->text().isEmpty() || !kickstartDestiny(vksPath_->text()))
                return false;
        }
        break;
    }
    // The OS text comes from whichever widget is visible and is published only after
    // confirmOsChoice accepts it.
    const QString chosenOs = osText(chosen);
    if (!confirmOsChoice(chosen, chosenOs))
        return false;
    publish(QStringLiteral("selected_manifest_os_key"), chosenOs);

    // Local paths are used as they are. A remote manifest is copied into the chosen directory
    // under its temporary file name. A kickstart is read again and its recorded manifest resolved.
    QString manifestPath;
    std::optional<Registration> registration;
    if (*source == Source::Local) {
        manifestPath = localPath_->text();
    } else if (*source == Source::Remote) {
        const QString directory = messageBoxes::getExistingDirectory(
            this, QStringLiteral("Choose directory for Vexa! packages download"), fileDialogStartDir(localPath_));
        if (directory.isEmpty() || !QFileInfo(directory).isDir())
            return false;
        VLOG_INFO(QStringLiteral("Copying selected manfiest file to '%1'").arg(directory));
        const QString copy = remoteList_->currentData().toString();
        manifestPath = QDir(directory).filePath(QFileInfo(copy).fileName());
        if (!saveCopy(copy, manifestPath))
            return false;
    } else {
        registration = readKickstart(vksPath_->text(), true);
        if (!registration)
            return false;
        manifestPath = kickstartManifestPath(*registration, vksPath_->text());
    }

    // The manifest is read once more at the exact path about to be published.
    const manifestRepository::ReadManifest read = manifestRepository::readManifest(manifestPath);
    if (!read.manifest) {
        showManifestProblem(manifestPath, read.error);
        return false;
    }
    // Published with forward slashes.
    publish(QStringLiteral("manifest_file_path"), QString(manifestPath).replace(QLatin1Char('\\'), QLatin1Char('/')));

    if (registration) {
        // Five keys are always published, even when empty; worker_cpus only when it has a value;
        // worker_mode falls back to "service".
        const auto take = [&](const QString &key, const QString &value) {
            VLOG_DEBUG(QStringLiteral("registering %1: %2").arg(key, value));
            publish(key, value);
        };
        for (const char *key : {"vx_domain", "vx_supervisor", "selected_component_group", "install_components",
                                "uninstall_components"}) {
            const QString name = QString::fromLatin1(key);
            take(name, registration::text(*registration, name));
        }
        const QString cpus = registration::text(*registration, QStringLiteral("worker_cpus"));
        if (!cpus.isEmpty())
            take(QStringLiteral("worker_cpus"), cpus);
        const QString mode = registration::text(*registration, QStringLiteral("worker_mode"));
        take(QStringLiteral("worker_mode"), mode.isEmpty() ? QStringLiteral("service") : mode);
    }
    return true;
}

int ManifestSelectionPage::ownId() const
{
    // Finds this page's id by looking through the wizard's pages; -1 when the page is not in a
    // wizard.
    if (const QWizard *w = wizard()) {
        for (int id : w->pageIds()) {
            if (w->page(id) == this)
                return id;
        }
    }
    return -1;
}

int ManifestSelectionPage::nextId() const
{
    const int id = ownId();
    // For page id 20, the next id is 30 normally, 40 for an install vks and 50 for one whose group
    // is "n". The vks is read again on each call; a read error falls back to +10.
    if (kickstart_.radio->isChecked() && !vksPath_->text().isEmpty()) {
        std::optional<Registration> registration;
        try {
            registration = kickstart::readRegistration(vksPath_->text());
        } catch (const kickstart::Error &) {
        }
        if (registration) {
            if (registration::text(*registration, QStringLiteral("selected_component_group")) == QLatin1String("n")) {
                VLOG_INFO(QStringLiteral("Skipping component selection and download pages because we were given an "
                                         "uninstall vks file"));
                return id + 30;
            }
            VLOG_INFO(QStringLiteral("Skipping component selection page because we were given a vks file"));
            return id + 20;
        }
    }
    return id + 10;
}

// --- Going back

void ManifestSelectionPage::resetOption(Option &option)
{
    // Clears the shown details and flags; osStatus is left for callers to set or clear.
    option.destinyTaken = false;
    option.needsNewerInstaller = false;
    for (QLabel *label : {option.versionLabel, option.versionValue, option.dateLabel, option.dateValue,
                          option.osLabel, option.osValue})
        label->clear();
    option.osIcon->clear();
    option.osCombo->clear();
    option.osCombo->hide();
    option.osValue->show();
}

void ManifestSelectionPage::cleanupPage()
{
    VLOG_DEBUG(QStringLiteral("Cleaning up manifest selection page"));
    // Makes finished signals from this visit's listing and downloads be ignored from now on.
    ++discoveryGeneration_;
    {
        // Blocked so that clearing does not start a read of a manifest.
        const QSignalBlocker blocker(remoteList_);
        remoteList_->clear();
    }
    downloadedPaths_.clear();
    localPath_->clear();
    vksPath_->clear();
    resetOption(remote_);
    resetOption(local_);
    remote_.osStatus.clear();
    local_.osStatus.clear();
    // Kickstart is only partly reset: its labels and status stay as they were.
    kickstart_.destinyTaken = false;
    kickstart_.osCombo->clear();
    // The fresh queue reaches the scheduler only through updateQueue at the next start.
    queue_ = std::make_shared<WorkerQueue>();
    scheduler_->clearQueue();
    // Downloaded files are deleted, but the directory stays for the next run to reuse.
    if (storage_) {
        VLOG_DEBUG(QStringLiteral("Clearing and recreating temp storage dir"));
        QDir dir(storage_->path());
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            dir.remove(name);
    }
}
