/*
 * Welcome page that checks, in the background, whether a newer installer is published, and offers
 * to download and start it. On construction a listing worker thread reads the download area. If
 * the newest version there is newer than the running one, a second worker reads that version's
 * directory to pick the file for this host, and the page shows either a Download button or a link
 * to the download webpage. A download adds a progress row. When a release key is set, it also
 * fetches the file's ".sig" to verify it, then adds a Relaunch row. Relaunch checks again or asks
 * the user, starts the new installer, and quits this one after a second. While the listing worker
 * runs, the throbber movie animates the status icon.
 */
#include "wizard/introPage.h"

#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/brand/brandAssets.h"
#include "utils/brand/messageBoxes.h"
#include "utils/core/settings.h"
#include "utils/download/httpWorker.h"
#include "utils/platform/hostNaming.h"
#include "utils/update/applicationDirectory.h"
#include "utils/update/installerRelaunch.h"
#include "utils/update/updateSignature.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>
#include <ios>

namespace {

const char *const kIntroText =
    "Welcome to the VexaInstaller Wizard.  This wizard will guide you through the installation process, step by "
    "step.  Installation media will either be dowloaded for you, or you can provide a path to local installation "
    "media.\n\n"
    "When the installation is complete, a kickstart file will be generated that will allow you to easily repeat "
    "the installation on other computers, regardless of operating system.\n\n";

// Resource paths of the status icon, also used for the percent label of a finished download.
const char *const kGoodIcon = ":/green_check-16x16.png";
const char *const kWarningIcon = ":/warning-16x16.png";

// The host as the download area names its files; nothing known on another platform.
updateVersions::HostOs hostOs()
{
    // Without a host triple the result is an empty HostOs. Windows always reports "5.0" whatever
    // its real version. macOS keeps only the major part, so "14.2" becomes "14". Other systems go
    // through twoPartVersion.
    const std::optional<generalUtils::HostTriple> triple = generalUtils::getOSNameAndVersion();
    if (!triple)
        return {};
    switch (platform::current()) {
    case platform::Os::Windows:
        return {triple->name, QStringLiteral("5.0")};
    case platform::Os::MacOS:
        return {triple->name, triple->version.section(QLatin1Char('.'), 0, 0)};
    default:
        return {triple->name, updateVersions::twoPartVersion(triple->version)};
    }
}

QPixmap icon(const QString &path, const QWidget *widget)
{
    // Drawn at the screen's density so the icons stay sharp on high-density screens.
    QPixmap pixmap(path);
    // The ratio is reset to 1 so the scaling below starts from the file's own pixels. At ratio 2 a
    // 16x16 icon becomes 32x32 with ratio 2, which still draws at 16 logical pixels.
    pixmap.setDevicePixelRatio(1.0);
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    if (ratio > 1.0) {
        pixmap = pixmap.scaled(pixmap.size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
    }
    return pixmap;
}

}  // namespace

IntroPage::IntroPage(const QString &runningVersion, QWidget *parent)
    : QWizardPage(parent),
      version(runningVersion),
      update_url(settings::updateUrl()),
      host_(hostOs()),
      rtfm_url(settings::rtfmUrl()),
      youtube_playlist_url(settings::youtubePlaylistUrl())
{
    setObjectName(QStringLiteral("introPage"));
    brandAssets::ensureResources();
    setTitle(QStringLiteral("Welcome!"));
    buildWidgets();

    throbber_ = new QMovie(QStringLiteral(":/working.gif"), QByteArray(), this);
    throbber_->setCacheMode(QMovie::CacheAll);
    connect(throbber_, &QMovie::frameChanged, this, &IntroPage::updateThrobber);

    // The discovery starts here in the constructor, so it runs before the page is shown. The
    // finished signal is connected before start() so that a quick finish is not missed.
    listingWorker_ = std::make_unique<HttpWorker>(update_url, QString(), std::nullopt, std::nullopt);
    listingWorker_->setConnectTimeoutMs(15000);
    connect(listingWorker_.get(), &QThread::finished, this, &IntroPage::updateNewVersionDiscovery);
    startNewVersionDiscovery();
}

IntroPage::~IntroPage() = default;

QLabel *IntroPage::linkLabel(const QString &objectName, const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    // Links are not opened by the label itself. They go through visitUrl, which reports a URL that
    // cannot be opened.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(label, &QLabel::linkActivated, this, &IntroPage::visitUrl);
    return label;
}

void IntroPage::buildWidgets()
{
    auto *intro = new QLabel(QString::fromUtf8(kIntroText), this);
    intro->setObjectName(QStringLiteral("introText"));
    intro->setWordWrap(true);

    statusIcon_ = new QLabel(this);
    statusIcon_->setObjectName(QStringLiteral("statusIcon"));
    statusIcon_->setAlignment(Qt::AlignCenter);
    statusIcon_->setFixedSize(20, 20);
    statusLabel_ = new QLabel(QStringLiteral("Checking for newer installer (OK to skip)..."), this);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusLabel_->setWordWrap(true);
    downloadButton_ = new QPushButton(QStringLiteral("Download"), this);
    downloadButton_->setObjectName(QStringLiteral("downloadButton"));
    downloadButton_->setMaximumWidth(120);
    downloadButton_->hide();
    connect(downloadButton_, &QPushButton::clicked, this, &IntroPage::createUpdateUI);

    downloadPageLink_ = linkLabel(QStringLiteral("downloadPageLink"),
                                  QStringLiteral("<qt>Click <a href='%1'>here</a> to visit the download webpage</qt>")
                                      .arg(update_url.toHtmlEscaped()));
    // Shown only when the newer version's directory offers no file for this host, or cannot be
    // read.
    downloadPageLink_->hide();

    auto *grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("statusGrid"));
    // The icon sits right beside the status text, which wraps in the space the Download button
    // leaves; right-aligned text would leave the icon stranded far from it on a wide page.
    grid->addWidget(statusIcon_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(statusLabel_, 0, 1);
    grid->addWidget(downloadButton_, 0, 2);
    grid->addWidget(downloadPageLink_, 1, 1, 1, 2);
    grid->addWidget(linkLabel(QStringLiteral("youtubeLink"),
                              QStringLiteral("<qt>See our <a href='%1'>YouTube playlist</a> for a video tutorial on "
                                             "running this installer.</qt>")
                                  .arg(youtube_playlist_url.toHtmlEscaped())),
                    2, 0, 1, 3);
    grid->addWidget(linkLabel(QStringLiteral("rtfmLink"),
                              QStringLiteral("<qt>See our <a href='%1'>documentation site</a> for installation "
                                             "instructions.</qt>")
                                  .arg(rtfm_url.toHtmlEscaped())),
                    3, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    // Holds one row per downloaded file (name, bar, percent). Once the download is usable, it also
    // holds the Relaunch button below those rows.
    updateRows_ = new QGridLayout;
    updateRows_->setObjectName(QStringLiteral("updateRows"));
    updateRows_->setColumnStretch(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(grid);
    layout->addLayout(updateRows_);
    layout->addStretch(1);
}

void IntroPage::initializePage()
{
    // updateThrobber stops the movie again on its next frame if the listing worker is no longer
    // running.
    throbber_->start();
}

void IntroPage::setStatusIcon(const QString &kind)
{
    // An empty kind hides the icon. Any kind other than "good" or "warning" keeps the current
    // pixmap and shows it.
    statusIconKind_ = kind;
    if (kind == QLatin1String("good"))
        statusIcon_->setPixmap(icon(QString::fromLatin1(kGoodIcon), this));
    else if (kind == QLatin1String("warning"))
        statusIcon_->setPixmap(icon(QString::fromLatin1(kWarningIcon), this));
    statusIcon_->setVisible(!kind.isEmpty());
}

void IntroPage::startNewVersionDiscovery()
{
    // Starting is refused while a listing is still running, so one worker never runs twice at
    // once.
    if (!listingWorker_ || listingWorker_->isRunning())
        return;
    VLOG_INFO(QStringLiteral("Looking for new version of the installer..."));
    listingWorker_->start();
    statusIconKind_ = QStringLiteral("working");
    throbber_->start();
}

void IntroPage::updateThrobber()
{
    // Once the worker has stopped, the last frame stays in the label until setStatusIcon replaces
    // it.
    if (!listingWorker_ || !listingWorker_->isRunning()) {
        throbber_->stop();
        return;
    }
    // Each movie frame selects a matching PNG by number: frame 3 shows ":/working-3.png".
    statusIcon_->setPixmap(icon(QStringLiteral(":/working-%1.png").arg(throbber_->currentFrameNumber()), this));
}

void IntroPage::finishDiscovery()
{
    discoveryFinished_ = true;
}

void IntroPage::updateNewVersionDiscovery()
{
    QStringList targets;
    // A listing that cannot be read is not fatal. The page shows a warning, the discovery ends,
    // and the user may go on with this version.
    try {
        targets = listingWorker_->getHrefUrls(updateVersions::listingHrefPattern);
    } catch (const std::exception &e) {
        VLOG_DEBUG(QStringLiteral("Cannot read the installer download area: %1").arg(QString::fromLocal8Bit(e.what())));
        setStatusIcon(QStringLiteral("warning"));
        statusLabel_->setText(QStringLiteral("Cannot check for new version, but you can continue using this version."));
        finishDiscovery();
        return;
    }
    const QString newest = updateVersions::newestVersion(targets);
    VLOG_INFO(QStringLiteral("comparing downloaded version ") + newest + QStringLiteral(" with our version ") + version);
    if (updateVersions::isUpToDate(version, newest)) {
        setStatusIcon(QStringLiteral("good"));
        statusLabel_->setText(QStringLiteral("This installer (version %1) is up to date.").arg(version));
        finishDiscovery();
        return;
    }
    // The discovery continues in updateNewVersionDiscoveryWrapUp when this second thread finishes.
    // It is connected before start() for the same reason as the listing worker.
    versionDirectoryWorker_ = std::make_unique<HttpWorker>(updateVersions::versionDirectoryUrl(update_url, newest),
                                                           QString(), std::nullopt, std::nullopt);
    versionDirectoryWorker_->setConnectTimeoutMs(15000);
    connect(versionDirectoryWorker_.get(), &QThread::finished, this, &IntroPage::updateNewVersionDiscoveryWrapUp);
    versionDirectoryWorker_->start();
}

void IntroPage::updateNewVersionDiscoveryWrapUp()
{
    // If the listing cannot be read again, the message names version "0".
    QString newest = QStringLiteral("0");
    try {
        newest = updateVersions::newestVersion(listingWorker_->getHrefUrls(updateVersions::listingHrefPattern));
    } catch (const std::exception &) {
        // The first listing was read a moment ago; it cannot have gone unless removed from outside.
    }
    QString chosen;
    try {
        // The file is chosen for the host found in the constructor. An empty result means this
        // host has no file there.
        chosen = chooseUpdateUrl(versionDirectoryWorker_->getHrefUrls());
    } catch (const std::exception &e) {
        // An unreadable version directory is handled like one without a file for this host: the
        // user is pointed at the download webpage.
        VLOG_WARNING(QStringLiteral("Cannot read the version directory %1: %2")
                         .arg(versionDirectoryWorker_->url(), QString::fromLocal8Bit(e.what())));
    }
    statusLabel_->setText(QStringLiteral("There is a new version (%1) of the installer available.").arg(newest));
    if (!chosen.isEmpty()) {
        // Plain concatenation with no slash added after update_url. With update_url ".../dl/",
        // version "2.1" and file "x.dmg" it gives ".../dl/2.1/x.dmg".
        update_url_complete = update_url + newest + QLatin1Char('/') + chosen;
        VLOG_INFO(QStringLiteral("Using this for download URL: %1").arg(update_url_complete));
        downloadButton_->show();
        // The icon is hidden because the Download button now marks the result.
        setStatusIcon(QString());
    } else {
        setStatusIcon(QStringLiteral("warning"));
        downloadPageLink_->show();
    }
    finishDiscovery();
}

QString IntroPage::chooseUpdateUrl(const QStringList &filenames) const
{
    return updateVersions::chooseUpdateFile(filenames, host_);
}

QString IntroPage::applicationDirectory() const
{
    return updateLocation::applicationDirectory(QCoreApplication::applicationFilePath(), platform::current(),
                                                QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

void IntroPage::createUpdateUI()
{
    // The file name is the last segment of the URL, and the dialog filter comes from its
    // extension: "vx-2.1.dmg" gives "*.dmg", and a name without a dot gives "*". The dialog
    // proposes the application directory.
    const QString fileName = update_url_complete.section(QLatin1Char('/'), -1);
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString filter = QLatin1Char('*') + (dot >= 0 ? fileName.mid(dot) : QString());
    const QString chosen = messageBoxes::getSaveFileName(this, QStringLiteral("Save new installer"),
                                                         QDir(applicationDirectory()).filePath(fileName), filter);
    // A cancelled dialog leaves the Download button enabled so the user can try again.
    if (chosen.isEmpty()) {
        VLOG_WARNING(QStringLiteral("Could not determine save path for new installer."));
        return;
    }
    VLOG_INFO(QStringLiteral("Saving update to %1").arg(chosen));
    if (update_url_complete.isEmpty()) {
        VLOG_ERROR(QStringLiteral("No URL available for download"));
        return;
    }
    output_path = chosen;
    downloadButton_->setEnabled(false);

    // The row's widgets are found later by object name: the bar is widget_name, and the labels add
    // "_name" and "_percent". updateDataTransferProgress and downloadComplete depend on these
    // names. A row that already exists is reused rather than added again.
    const QString widget_name = QStringLiteral("component_") + fileName;
    if (!findChild<QProgressBar *>(widget_name)) {
        const int row = updateRows_->rowCount();
        auto *name = new QLabel(fileName, this);
        name->setObjectName(widget_name + QStringLiteral("_name"));
        auto *bar = new QProgressBar(this);
        bar->setObjectName(widget_name);
        bar->setTextVisible(false);
        auto *percent = new QLabel(QStringLiteral("0%"), this);
        percent->setObjectName(widget_name + QStringLiteral("_percent"));
        percent->setMinimumWidth(48);
        percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        updateRows_->addWidget(name, row, 0);
        updateRows_->addWidget(bar, row, 1);
        updateRows_->addWidget(percent, row, 2);
    }

    // The user agreed to replace a file of that name; an old one left in place would be taken for
    // the download.
    if (QFileInfo(chosen).isFile())
        QFile::remove(chosen);
    // Earlier verification is cleared so that it cannot carry over to this download.
    authenticity_ = Authenticity::Unverified;
    signature_.clear();
    fileWorker_ = std::make_unique<HttpWorker>(update_url_complete, widget_name, chosen, std::nullopt);
    connect(fileWorker_.get(), &HttpWorker::dataTransferProgress, this, &IntroPage::updateDataTransferProgress);
    connect(fileWorker_.get(), &WorkerThread::result, this,
            [this, widget_name, chosen](WorkerThread::Error error, const QString &errorText) {
                // The error is shown first, if the worker gives one for this error. Then
                // downloadComplete marks the row, and it goes no further on failure.
                if (const std::optional<QString> message = HttpWorker::failureMessage(error, errorText))
                    errorMessage(*message);
                downloadComplete(error != WorkerThread::Error::None, widget_name, chosen, QStringLiteral("None"));
            });
    fileWorker_->start();
}

void IntroPage::updateDataTransferProgress(qint64 bytesRead, qint64 totalBytes, const QString &widget_name)
{
    auto *bar = findChild<QProgressBar *>(widget_name);
    auto *percent = findChild<QLabel *>(widget_name + QStringLiteral("_percent"));
    if (!bar || !percent)
        return;
    // A progress bar counts in int; very large files are counted in KiB.
    const int shift = totalBytes > INT_MAX ? 10 : 0;
    bar->setMaximum(int(totalBytes >> shift));
    bar->setValue(int(bytesRead >> shift));
    // An unknown (zero) total shows 0%. A share above 100% leaves the previous text unchanged.
    const double share = totalBytes == 0 ? 0.0 : double(bytesRead) / double(totalBytes) * 100.0;
    if (share <= 100.0)
        percent->setText(QString::number(share, 'f', 1) + QLatin1Char('%'));
}

void IntroPage::downloadComplete(bool error, const QString &widget_name, const QString &, const QString &)
{
    // The percent text is replaced by a warning or check icon.
    if (auto *percent = findChild<QLabel *>(widget_name + QStringLiteral("_percent"))) {
        // A failed download is not marked as a good one; its error has been reported already.
        percent->setPixmap(icon(QString::fromLatin1(error ? kWarningIcon : kGoodIcon), this));
    }
    if (error)
        return;
    const QString key = settings::updatePublicKey();
    // Without a release key there is nothing to verify against. The relaunch row is offered with
    // authenticity still Unverified, and relaunch() asks the user before starting.
    if (key.trimmed().isEmpty()) {
        addRelaunchRow();
        return;
    }
    // The signature is looked for at the file's URL with ".sig" appended.
    signatureWorker_ = std::make_unique<HttpWorker>(update_url_complete + QStringLiteral(".sig"), QString(),
                                                    std::nullopt, std::nullopt);
    connect(signatureWorker_.get(), &WorkerThread::result, this,
            [this](WorkerThread::Error error) { signatureFetched(error != WorkerThread::Error::None); });
    signatureWorker_->start();
}

void IntroPage::signatureFetched(bool error)
{
    const std::optional<QString> signaturePath = signatureWorker_->outputPath();
    // A missing signature does not block the relaunch. It leaves the file Unverified, so
    // relaunch() asks before starting it.
    if (error || !signaturePath) {
        VLOG_WARNING(QStringLiteral("No signature published for %1").arg(update_url_complete));
        authenticity_ = Authenticity::Unverified;
        addRelaunchRow();
        return;
    }
    QFile file(*signaturePath);
    // At most 4096 bytes are read. A file that cannot be opened passes an empty signature to the
    // check.
    signature_ = file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
    const updateSignature::Check check =
        updateSignature::verifyFile(output_path.value_or(QString()), signature_, settings::updatePublicKey());
    // A failing check marks the file Refused and adds no Relaunch row. relaunch() also returns at
    // once for a Refused file.
    if (check.result != updateSignature::Result::Valid) {
        authenticity_ = Authenticity::Refused;
        VLOG_ERROR(QStringLiteral("Signature check of %1 failed: %2").arg(output_path.value_or(QString()), check.detail));
        errorMessage(QStringLiteral("The downloaded installer '%1' failed its signature check (%2).  It will not be "
                                    "started; download it again or ask your administrator.")
                         .arg(output_path.value_or(QString()), check.detail));
        return;
    }
    VLOG_INFO(QStringLiteral("The signature of %1 verifies.").arg(output_path.value_or(QString())));
    authenticity_ = Authenticity::Verified;
    addRelaunchRow();
}

void IntroPage::addRelaunchRow()
{
    // Only one Relaunch button is ever added, however many times this is reached.
    if (relaunchButton_)
        return;
    relaunchButton_ = new QPushButton(QStringLiteral("Relaunch"), this);
    relaunchButton_->setObjectName(QStringLiteral("relaunchButton"));
    connect(relaunchButton_, &QPushButton::clicked, this, &IntroPage::relaunch);
    updateRows_->addWidget(relaunchButton_, updateRows_->rowCount(), 0, 1, 3, Qt::AlignRight);
}

void IntroPage::relaunch()
{
    // The button stays disabled after a refusal, a failed re-check or a relaunch error. It is
    // enabled again only when the user declines to start an unverified file.
    if (relaunchButton_)
        relaunchButton_->setEnabled(false);
    const QString path = output_path.value_or(QString());
    if (authenticity_ == Authenticity::Refused)
        return;
    if (authenticity_ == Authenticity::Verified) {
        // Checked again: the file could have been changed since it was downloaded.
        const updateSignature::Check check = updateSignature::verifyFile(path, signature_, settings::updatePublicKey());
        if (check.result != updateSignature::Result::Valid) {
            errorMessage(QStringLiteral("The downloaded installer '%1' failed its signature check (%2).  It will not "
                                        "be started.")
                             .arg(path, check.detail));
            return;
        }
    } else {
        // The question names why verification is impossible: no release key, or no published
        // signature.
        const QString why = settings::updatePublicKey().trimmed().isEmpty()
                                ? QStringLiteral("no release key is set for this installer")
                                : QStringLiteral("the download area publishes no signature for it");
        const QMessageBox::StandardButton answer = messageBoxes::question(
            this, QStringLiteral("Unverified installer"),
            QStringLiteral("The downloaded installer cannot be verified: %1.\n\nStart it anyway?").arg(why),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            if (relaunchButton_)
                relaunchButton_->setEnabled(true);
            return;
        }
    }
    // The listings' temporary files would outlive a replaced process.
    if (listingWorker_ && listingWorker_->isFinished()) {
        listingWorker_.reset();
        versionDirectoryWorker_.reset();
        signatureWorker_.reset();
    }
    // A relaunch error is shown. A started installer makes this instance quit one second later.
    // When the outcome carries neither an error nor a start, nothing more happens.
    const installerRelaunch::Outcome outcome = installerRelaunch::relaunch(path);
    if (outcome.error) {
        errorMessage(*outcome.error);
        return;
    }
    if (outcome.started)
        QTimer::singleShot(1000, this, &IntroPage::quitter);
}

void IntroPage::quitter()
{
    VLOG_INFO(QStringLiteral("Quitting thi instance."));
    QCoreApplication::quit();
}

void IntroPage::errorMessage(const QString &message)
{
    // The count is never reset, so only the first error of the page is shown in a box. Later ones
    // go only to the debug log.
    ++errorCount_;
    if (errorCount_ > 1) {
        VLOG_DEBUG(QStringLiteral("Ignoring error message because we've already shown an error message:\n%1").arg(message));
        return;
    }
    messageBoxes::critical(this, QStringLiteral("Error"), message);
}

void IntroPage::visitUrl(const QString &url)
{
    // Failures here are always shown, since they do not go through the errorMessage limit.
    if (QDesktopServices::openUrl(QUrl(url)))
        return;
    const QString message = QStringLiteral("Could not open the URL: '%1'").arg(url);
    VLOG_ERROR(message);
    messageBoxes::critical(this, QStringLiteral("Error"), message);
}
