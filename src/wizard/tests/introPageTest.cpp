// The welcome page against a real download area on loopback: the search for a newer installer in
// its listings, the status row, the download with its progress row, the signature check of the
// download and the relaunch (recorded, and once for real in a child process).
#include "wizard/introPage.h"

#include "tests/support/eventLoopWait.h"
#include "tests/support/loopbackServer.h"
#include "tests/support/recordingRunner.h"
#include "tests/support/scopedEnv.h"
#include "tests/support/tempRoot.h"
#include "tests/support/widgetNames.h"
#include "testArchives.h"
#include "utils/brand/messageBoxes.h"
#include "utils/base/log.h"
#include "utils/core/settings.h"
#include "utils/platform/hostNaming.h"
#include "utils/base/platform.h"
#include "utils/update/processReplacement.h"
#include "utils/update/updateSignature.h"
#include "utils/update/updateVersions.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

using testarchives::Kind;
using testarchives::Member;

// Upper bound in milliseconds for each wait on the server or the page. Most waits end as soon as
// their condition holds.
constexpr int kWaitMs = 20000;

// Unexpected or unanswered message boxes become non-fatal gtest failures instead of modal dialogs.
messageBoxes::Script::FailureHandler failTest()
{
    return [](const QString &why) { ADD_FAILURE() << why.toStdString(); };
}

using testsupport::ScopedEnv;

// This host as the download area names its files, e.g. "Ubuntu-22.04".
QString hostTag()
{
    const auto triple = generalUtils::getOSNameAndVersion();
    // When the host cannot be named, the fallback tag "Unknown-0.0" is used, and no archive built
    // by addNewerInstaller carries any other tag.
    return triple ? triple->name + "-" + updateVersions::twoPartVersion(triple->version) : QString("Unknown-0.0");
}

// The program inside the newer archive. It prints its argument count to stderr, where the death
// test matches it. It removes the folder two levels above itself when that folder's name has a
// fixed prefix, and exits with 9, the code the death test expects.
const QByteArray kThrowAwayProgram =
    "#!/bin/sh\n"
    "echo \"downloaded installer started with $# arguments\" >&2\n"
    "dir=$(dirname \"$(dirname \"$0\")\")\n"
    "case \"$(basename \"$dir\")\" in vexa_relaunch_*) rm -rf \"$dir\" ;; esac\n"
    "exit 9\n";

// A fresh Ed25519 key pair made for the test.
struct KeyPair {
    // EVP_PKEY_Q_keygen makes a new Ed25519 key, and the unique_ptr frees it with EVP_PKEY_free
    // when the pair goes out of scope.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free};
    // Ed25519 signs the whole message in one pass with no separate digest, so the init call takes
    // a null digest and EVP_DigestSign gets all the data. Its signatures are always 64 bytes,
    // hence the fixed buffer.
    QByteArray sign(const QByteArray &data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        QByteArray signature(64, '\0');
        size_t length = 64;
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
        return signature;
    }
    // Writes the public key as PEM into a memory BIO. The text pointer points into the BIO's own
    // buffer, so the bytes are copied into a QString before the BIO is freed.
    QString publicPem() const
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key.get());
        char *text = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &text);
        return QString::fromLatin1(text, int(size));
    }
};

// Records replacements of the process instead of replacing the test runner.
struct RecordedReplacement {
    // Each call is stored as the program followed by its arguments, so calls.first().first() is
    // the program path.
    QList<QStringList> calls;
    // The hook is active only while this object lives. The returned text stands for the exec
    // failure, which tests answer with an "Error" box containing "recorded".
    processReplacement::ScopedReplacer guard{[this](const QString &program, const QStringList &arguments) {
        calls << (QStringList{program} + arguments);
        return QStringLiteral("recorded");
    }};
};

// A download area on loopback: version directories under downloads/pub/vexaInstaller/, served by
// python's http.server, and the installer's settings pointed at it.
class DownloadArea {
public:
    // Members are built first: the temporary root, then the proxy guard. The body then makes the
    // area path, starts the server, points the host variable at its port and clears the key.
    // Destruction runs the other way, so the environment is restored and the server stopped before
    // the root is removed.
    explicit DownloadArea(const QStringList &serverArguments = {})
    {
        QDir(root.path()).mkpath(kArea);
        server = std::make_unique<testsupport::LoopbackServer>(
            testsupport::downloadSupportScript(QStringLiteral("directoryServer.py")),
            QStringList{"--root", root.path()} + serverArguments);
        // The port is known only once the server has started, so the host variable is set after
        // it.
        host = std::make_unique<ScopedEnv>("VEXA_DOWNLOAD_HOST", QString("http://127.0.0.1:%1").arg(server->port()));
        noKey.unset("VEXA_UPDATE_PUBLIC_KEY");
    }
    // Ends with the area path and its slash, so a version directory and a file name can be
    // appended directly.
    QString areaUrl() const { return QString("http://127.0.0.1:%1/%2").arg(server->port()).arg(kArea); }
    void addVersion(const QString &version) { QDir(root.path()).mkpath(kArea + version); }
    // The version directory is made first, so a file can go into a version not yet listed.
    QString addFile(const QString &version, const QString &name, const QByteArray &bytes)
    {
        addVersion(version);
        return testsupport::writeFile(root, kArea + version + "/" + name, bytes);
    }
    // The version directory 5.0-1/ with this host's archive holding the throw-away installer.
    QString addNewerInstaller()
    {
        // Only this archive carries the host tag and architecture. The other-OS zip and the notes
        // file share its version directory without fitting this host.
        const QString name = "vexaInstaller-5.0-1-" + hostTag() + "-amd64.tar.gz";
        addVersion("5.0-1");
        const QString path = root.filePath(kArea + "5.0-1/" + name);
        // The program is stored with mode 0755 so it can be executed once unpacked.
        EXPECT_TRUE(testarchives::write(path, Kind::TarGzip,
                                        {Member::directory("vexaInstaller-5.0-1/"),
                                         Member::file("vexaInstaller-5.0-1/README.txt", "notes"),
                                         Member::file("vexaInstaller-5.0-1/vexaInstaller", kThrowAwayProgram, 0755)}));
        addFile("5.0-1", "vexaInstaller-5.0-1-OtherOS-1.0.zip", "other");
        addFile("5.0-1", "RELEASE-5.0-1-notes.txt", "notes");
        return path;
    }

    QTemporaryDir root;
    testsupport::NoProxyGuard noProxy;
    std::unique_ptr<testsupport::LoopbackServer> server;
    std::unique_ptr<ScopedEnv> host;
    ScopedEnv noKey;  // no update key unless a test sets one
    static inline const QString kArea = QStringLiteral("downloads/pub/vexaInstaller/");
};

// Returns false on timeout. Tests that check nothing about discovery still call it at their end,
// so the check is over before the page is destroyed.
bool waitForDiscovery(const IntroPage &page)
{
    return testsupport::processEventsUntil([&] { return page.discoveryFinished(); }, kWaitMs);
}

QWidget *child(const IntroPage &page, const QString &name)
{
    return page.findChild<QWidget *>(name);
}

QString statusText(const IntroPage &page)
{
    return page.findChild<QLabel *>("statusLabel")->text();
}

// isVisibleTo tells whether the widget would be visible once the page is shown, without showing
// it. A missing widget counts as not shown.
bool shown(const IntroPage &page, const QString &name)
{
    QWidget *widget = child(page, name);
    return widget && widget->isVisibleTo(const_cast<IntroPage *>(&page));
}

TEST(IntroPage, TextsAndLinks)
{
    // The '&' in this URL must come out as "&amp;" in the label's rich text, as the expectation
    // below shows.
    ScopedEnv playlist("VEXA_YOUTUBE_PLAYLIST_URL", "https://videos.example.org/list?x=1&y=2");
    // "5.0-0" is the running version that the listings are compared with.
    IntroPage page("5.0-0");
    EXPECT_EQ(page.title(), "Welcome!");
    EXPECT_TRUE(page.isComplete());
    const QString intro = page.findChild<QLabel *>("introText")->text();
    EXPECT_TRUE(intro.startsWith("Welcome to the VexaInstaller Wizard.  This wizard will guide you through the "
                                 "installation process, step by step.  Installation media will either be dowloaded "
                                 "for you, or you can provide a path to local installation media.\n\n"));
    EXPECT_TRUE(intro.endsWith("regardless of operating system.\n\n"));
    EXPECT_EQ(page.findChild<QLabel *>("youtubeLink")->text(),
              "<qt>See our <a href='https://videos.example.org/list?x=1&amp;y=2'>YouTube playlist</a> for a video "
              "tutorial on running this installer.</qt>");
    EXPECT_EQ(page.findChild<QLabel *>("rtfmLink")->text(),
              "<qt>See our <a href='" + settings::rtfmUrl() + "'>documentation site</a> for installation "
              "instructions.</qt>");
    EXPECT_EQ(page.findChild<QLabel *>("downloadPageLink")->text(),
              "<qt>Click <a href='" + page.updateUrl() + "'>here</a> to visit the download webpage</qt>");
    EXPECT_TRUE(page.updateUrl().endsWith("/downloads/pub/vexaInstaller/"));
    EXPECT_EQ(statusText(page), "Checking for newer installer (OK to skip)...");
    EXPECT_FALSE(shown(page, "downloadButton"));
    EXPECT_EQ(page.findChild<QPushButton *>("downloadButton")->maximumWidth(), 120);
    waitForDiscovery(page);
}

// Receives the URLs the desktop is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QStringList urls;
public Q_SLOTS:
    // Kept as a slot because setUrlHandler names the receiving method by the string "open".
    void open(const QUrl &url) { urls << url.toString(); }
};

TEST(IntroPage, ActivatedLinksOpenWithTheDesktop)
{
    UrlRecorder recorder;
    // https links go to the recorder, so no browser opens. The handler is removed before the check
    // so later tests are unaffected.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    IntroPage page("5.0-0");
    // Emitting linkActivated stands in for the user clicking the documentation link.
    Q_EMIT page.findChild<QLabel *>("rtfmLink")->linkActivated(settings::rtfmUrl());
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(recorder.urls, QStringList{settings::rtfmUrl()});
    waitForDiscovery(page);
}

TEST(IntroPage, NewerVersionWithFileForThisHostIsOffered)
{
    DownloadArea area;
    // An older version directory sits beside 5.0-1, and only 5.0-1 is reported.
    area.addVersion("4.9-9");
    const QString archive = area.addNewerInstaller();
    vlog::Capture log;
    IntroPage page("5.0-0");
    ASSERT_TRUE(waitForDiscovery(page));
    EXPECT_EQ(statusText(page), "There is a new version (5.0-1) of the installer available.");
    EXPECT_TRUE(shown(page, "downloadButton"));
    // When the download is offered, the status icon is empty and hidden, and the download button
    // takes its place.
    EXPECT_EQ(page.statusIconKind(), "");
    EXPECT_FALSE(shown(page, "statusIcon"));
    EXPECT_FALSE(shown(page, "downloadPageLink"));
    const QString expectedUrl = area.areaUrl() + "5.0-1/" + QFileInfo(archive).fileName();
    EXPECT_EQ(page.updateUrlComplete(), expectedUrl);
    EXPECT_TRUE(log.contains("Looking for new version of the installer..."));
    EXPECT_TRUE(log.contains("comparing downloaded version 5.0-1 with our version 5.0-0"));
    EXPECT_TRUE(log.contains("Using this for download URL: " + expectedUrl));
}

struct UpToDateCase {
    const char *name;
    QStringList versionDirectories;
};

class IntroPageUpToDate : public ::testing::TestWithParam<UpToDateCase> {};

TEST_P(IntroPageUpToDate, GoodIconAndText)
{
    DownloadArea area;
    for (const QString &directory : GetParam().versionDirectories)
        area.addVersion(directory);
    IntroPage page("5.0-0");
    ASSERT_TRUE(waitForDiscovery(page));
    EXPECT_EQ(statusText(page), "This installer (version 5.0-0) is up to date.");
    EXPECT_EQ(page.statusIconKind(), "good");
    EXPECT_TRUE(shown(page, "statusIcon"));
    EXPECT_FALSE(shown(page, "downloadButton"));
    EXPECT_TRUE(page.updateUrlComplete().isEmpty());
}

// The last case expects "up to date" even though a 10.0-0 directory is listed beside 5.0-0.
INSTANTIATE_TEST_SUITE_P(Listings, IntroPageUpToDate,
                         ::testing::Values(UpToDateCase{"SameVersion", {"5.0-0"}},
                                           UpToDateCase{"EmptyArea", {}},
                                           UpToDateCase{"OlderOnly", {"4.9-9", "4.10-0"}},
                                           UpToDateCase{"TwoDigitMajorNotSeen", {"10.0-0", "5.0-0"}}),
                         [](const ::testing::TestParamInfo<UpToDateCase> &info) { return std::string(info.param.name); });

TEST(IntroPage, UnreachableAreaCannotCheckAndWizardGoesOn)
{
    // A port nothing listens on any more.
    quint16 port = 0;
    {
        // Listening on port 0 lets the system pick a free port. The server closes at the end of
        // the block, leaving a port that nothing listens on.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    ScopedEnv host("VEXA_DOWNLOAD_HOST", QString("http://127.0.0.1:%1").arg(port));
    messageBoxes::Script script(failTest());
    IntroPage page("5.0-0");
    ASSERT_TRUE(waitForDiscovery(page));
    EXPECT_EQ(statusText(page), "Cannot check for new version, but you can continue using this version.");
    EXPECT_EQ(page.statusIconKind(), "warning");
    EXPECT_FALSE(shown(page, "downloadButton"));
    EXPECT_TRUE(page.isComplete());
    // A failed check is shown only in the status row, never as a message box.
    EXPECT_TRUE(script.shown().isEmpty());
}

// serverArguments are passed to the server script. hostFile chooses between the full newer
// installer and only an other-OS file.
struct NotOfferedCase {
    const char *name;
    QStringList serverArguments;
    bool hostFile;
};

class IntroPageNotOffered : public ::testing::TestWithParam<NotOfferedCase> {};

TEST_P(IntroPageNotOffered, WarningAndDownloadPageLink)
{
    DownloadArea area(GetParam().serverArguments);
    if (GetParam().hostFile)
        area.addNewerInstaller();
    else
        area.addFile("5.0-1", "vexaInstaller-5.0-1-OtherOS-1.0.zip", "other");
    IntroPage page("5.0-0");
    ASSERT_TRUE(waitForDiscovery(page));
    EXPECT_EQ(statusText(page), "There is a new version (5.0-1) of the installer available.");
    EXPECT_EQ(page.statusIconKind(), "warning");
    EXPECT_TRUE(shown(page, "downloadPageLink"));
    EXPECT_FALSE(shown(page, "downloadButton"));
    EXPECT_TRUE(page.updateUrlComplete().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    VersionDirectories, IntroPageNotOffered,
    ::testing::Values(NotOfferedCase{"NoFileForThisHost", {}, false},
                      NotOfferedCase{"VersionDirectoryUnreadable", {"--fail-suffix", "/5.0-1/"}, true}),
    [](const ::testing::TestParamInfo<NotOfferedCase> &info) { return std::string(info.param.name); });

TEST(IntroPage, ThrobberTurnsWhileTheListingIsFetched)
{
    // The delay argument makes the listing arrive late, so the working icon is seen before
    // discovery ends.
    DownloadArea area({"--delay", "1.5"});
    IntroPage page("5.0-0");
    page.initializePage();
    const QLabel *icon = page.findChild<QLabel *>("statusIcon");
    // Waits until the status icon has any pixmap, then expects the working kind.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !icon->pixmap(Qt::ReturnByValue).isNull(); }, kWaitMs));
    EXPECT_EQ(page.statusIconKind(), "working");
    const QImage first = icon->pixmap(Qt::ReturnByValue).toImage();
    // Frames of 50 ms: another image soon.
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return icon->pixmap(Qt::ReturnByValue).toImage() != first; }, 1000));
    ASSERT_TRUE(waitForDiscovery(page));
    EXPECT_EQ(page.statusIconKind(), "good");
    const QImage good = icon->pixmap(Qt::ReturnByValue).toImage();
    QTest::qWait(200);
    // After discovery ends, the good icon stays the same for 200 ms, so the animation has stopped.
    EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(), good);  // the clock has stopped
}

// The page with the newer installer offered and a script to answer its boxes.
class IntroPageDownload : public ::testing::Test {
protected:
    // Each test starts with the newer installer discovered and the download button shown. The save
    // path lies in a separate temporary directory under the archive's own file name. The download
    // row's widgets are named from the prefix "component_" plus that file name.
    void SetUp() override
    {
        archive = area.addNewerInstaller();
        page = std::make_unique<IntroPage>("5.0-0");
        ASSERT_TRUE(waitForDiscovery(*page));
        ASSERT_TRUE(shown(*page, "downloadButton"));
        savePath = saveDir.filePath(QFileInfo(archive).fileName());
        widgetName = "component_" + QFileInfo(archive).fileName();
    }
    void clickDownload() { page->findChild<QPushButton *>("downloadButton")->click(); }
    QPushButton *relaunchButton() const { return page->findChild<QPushButton *>("relaunchButton"); }
    // The download counts as done when the row's percent label gets a pixmap, which also happens
    // for a failed download (see IntroPageFailingDownload).
    bool waitForDone()
    {
        return testsupport::processEventsUntil(
            [&] { return !page->findChild<QLabel *>(widgetName + "_percent")->pixmap(Qt::ReturnByValue).isNull(); },
            kWaitMs);
    }
    // The signature is served beside the archive in its version directory, under the archive's
    // name plus ".sig".
    void publishSignature(const QByteArray &signature)
    {
        testsupport::writeFile(area.root, DownloadArea::kArea + "5.0-1/" + QFileInfo(archive).fileName() + ".sig",
                               signature);
    }

    // Members are destroyed in reverse order, so the page goes first, before the script and the
    // download area.
    DownloadArea area;
    QString archive;
    QTemporaryDir saveDir;
    QString savePath;
    QString widgetName;
    messageBoxes::Script script{failTest()};
    std::unique_ptr<IntroPage> page;
};

TEST_F(IntroPageDownload, DownloadShowsProgressRowThenRelaunchAfterConsent)
{
    script.answerFile("Save new installer", savePath);
    vlog::Capture log;
    clickDownload();
    ASSERT_TRUE(waitForDone());
    EXPECT_FALSE(page->findChild<QPushButton *>("downloadButton")->isEnabled());
    EXPECT_EQ(page->findChild<QLabel *>(widgetName + "_name")->text(), QFileInfo(archive).fileName());
    const QProgressBar *bar = page->findChild<QProgressBar *>(widgetName);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isTextVisible());
    // The bar's maximum is the archive's byte count, and a full bar means every byte arrived.
    EXPECT_EQ(bar->maximum(), QFile(archive).size());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(testsupport::readFile(savePath), testsupport::readFile(archive));
    EXPECT_TRUE(log.contains("Saving update to " + savePath));
    EXPECT_EQ(page->outputPath(), savePath);
    // The save dialog opened in the program's folder with the file name and its extension's filter.
    ASSERT_EQ(script.shown().size(), 1);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return relaunchButton() != nullptr; }, kWaitMs));
    EXPECT_EQ(testsupport::unnamedWidgets(page.get()), QStringList()) << "the download row is named too";

    // Without a release key the download cannot be verified: the user is asked, and No starts nothing.
    RecordedReplacement replacement;
    // The "Unverified installer" box is answered No, so the relaunch stops before any process
    // replacement and the button stays enabled for another try.
    script.answer("Error", QMessageBox::Ok, "recorded");
    script.answer("Unverified installer", QMessageBox::No, "cannot be verified", 1);
    relaunchButton()->click();
    EXPECT_TRUE(replacement.calls.isEmpty());
    EXPECT_TRUE(relaunchButton()->isEnabled());
    ASSERT_EQ(script.shown().size(), 2);
    EXPECT_EQ(script.shown().at(1).buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(script.shown().at(1).text.contains("no release key is set"));

    // Answering Yes this time lets the relaunch reach the recorded replacement exactly once.
    script.answer("Unverified installer", QMessageBox::Yes, "cannot be verified", 1);
    relaunchButton()->click();
    ASSERT_EQ(replacement.calls.size(), 1);
    const QString program = replacement.calls.first().first();
    EXPECT_TRUE(program.endsWith("/vexaInstaller-5.0-1/vexaInstaller")) << program.toStdString();
    EXPECT_TRUE(log.contains("Going to relaunch: " + program));
    EXPECT_FALSE(relaunchButton()->isEnabled());
    // The recorded exec "failed", which is the first error shown.
    EXPECT_EQ(script.shownTitles().last(), "Error");
    // Removes the unpacked tree: the parent of the folder holding the program.
    QDir(QFileInfo(program).absolutePath() + "/..").removeRecursively();
}

TEST_F(IntroPageDownload, CancelledSaveDialogStartsNothing)
{
    // An empty path stands for a cancelled save dialog.
    script.answerFile("Save new installer", QString());
    vlog::Capture log;
    clickDownload();
    // Nothing can signal a cancelled download, so a short wait gives the page time to act wrongly
    // before the checks.
    QTest::qWait(100);
    EXPECT_TRUE(page->findChild<QPushButton *>("downloadButton")->isEnabled());
    EXPECT_EQ(page->findChild<QProgressBar *>(widgetName), nullptr);
    EXPECT_FALSE(page->outputPath().has_value());
    EXPECT_TRUE(log.contains("Could not determine save path for new installer."));
    EXPECT_FALSE(QFileInfo::exists(savePath));
}

TEST_F(IntroPageDownload, ExistingFileAtSavePathIsReplaced)
{
    // A file of the same name already sits at the save path before the download.
    testsupport::writeFile(saveDir, QFileInfo(savePath).fileName(), "an old file of that name");
    script.answerFile("Save new installer", savePath);
    clickDownload();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(testsupport::readFile(savePath), testsupport::readFile(archive));
}

TEST_F(IntroPageDownload, GoodSignatureRelaunchesWithoutAsking)
{
    KeyPair pair;
    // The archive is signed with the pair's private key, and the variable holds its public PEM, so
    // the download verifies and no question is asked.
    publishSignature(pair.sign(testsupport::readFile(archive)));
    ScopedEnv key("VEXA_UPDATE_PUBLIC_KEY", pair.publicPem());
    script.answerFile("Save new installer", savePath);
    vlog::Capture log;
    clickDownload();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return relaunchButton() != nullptr; }, kWaitMs));
    RecordedReplacement replacement;
    script.answer("Error", QMessageBox::Ok, "recorded");
    relaunchButton()->click();
    EXPECT_EQ(replacement.calls.size(), 1);
    EXPECT_FALSE(script.shownTitles().contains("Unverified installer"));
    // The guard keeps the cleanup from indexing an empty list when the count check above has
    // failed.
    if (!replacement.calls.isEmpty())
        QDir(QFileInfo(replacement.calls.first().first()).absolutePath() + "/..").removeRecursively();
}

TEST_F(IntroPageDownload, GoodSignatureButFileChangedAfterwardsIsRefused)
{
    KeyPair pair;
    publishSignature(pair.sign(testsupport::readFile(archive)));
    ScopedEnv key("VEXA_UPDATE_PUBLIC_KEY", pair.publicPem());
    script.answerFile("Save new installer", savePath).answer("Error", QMessageBox::Ok, "signature check");
    clickDownload();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return relaunchButton() != nullptr; }, kWaitMs));
    // The saved file is overwritten after the download and before the click. The relaunch is
    // refused with an "Error" box and nothing is replaced.
    testsupport::writeFile(saveDir, QFileInfo(savePath).fileName(), "swapped after the download");
    RecordedReplacement replacement;
    relaunchButton()->click();
    EXPECT_TRUE(replacement.calls.isEmpty());
    EXPECT_EQ(script.shownTitles().last(), "Error");
}

TEST_F(IntroPageDownload, BadSignatureRefusesTheUpdate)
{
    KeyPair pair, other;
    // Signed with another key, the signature fails under the pair's public key. The error comes
    // after the download, and no relaunch button ever appears.
    publishSignature(other.sign(testsupport::readFile(archive)));
    ScopedEnv key("VEXA_UPDATE_PUBLIC_KEY", pair.publicPem());
    script.answerFile("Save new installer", savePath).answer("Error", QMessageBox::Ok, "failed its signature check");
    clickDownload();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return script.shownTitles().contains("Error"); }, kWaitMs));
    // The extra wait gives a second error box or a late relaunch button time to appear.
    QTest::qWait(100);
    EXPECT_EQ(relaunchButton(), nullptr);
    EXPECT_EQ(script.shownTitles().count("Error"), 1);
}

TEST_F(IntroPageDownload, NoPublishedSignatureAsksFirst)
{
    KeyPair pair;
    // A key is set but no ".sig" file is published, so the user is asked, and No starts nothing.
    ScopedEnv key("VEXA_UPDATE_PUBLIC_KEY", pair.publicPem());
    script.answerFile("Save new installer", savePath)
        .answer("Unverified installer", QMessageBox::No, "publishes no signature");
    clickDownload();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return relaunchButton() != nullptr; }, kWaitMs));
    RecordedReplacement replacement;
    relaunchButton()->click();
    EXPECT_TRUE(replacement.calls.isEmpty());
    EXPECT_EQ(script.shownTitles().last(), "Unverified installer");
}

TEST_F(IntroPageDownload, WindowsStartsTheNewInstallerAndQuitsASecondLater)
{
    // The start is recorded, so the Windows form runs here too.
    script.answerFile("Save new installer", savePath).answer("Unverified installer", QMessageBox::Yes);
    clickDownload();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return relaunchButton() != nullptr; }, kWaitMs));
    // The downloaded file is replaced by the Windows build before the relaunch.
    QFile::remove(savePath);
    // The relaunch works on whatever file sits at the save path, here a zip with a Windows
    // executable.
    ASSERT_TRUE(testarchives::write(savePath, Kind::Zip, {Member::file("VexaInstaller.exe", "MZ")}));
    // Windows is chosen only after the download, so only the relaunch takes the Windows path.
    platform::ScopedOverride os(platform::Os::Windows);
    RecordingRunner runner;
    // The runner records the start request instead of running it. nowait means the new installer
    // is not waited for.
    ScopedRunner guard(runner);
    vlog::Capture log;
    relaunchButton()->click();
    ASSERT_EQ(runner.requests().size(), 1);
    EXPECT_TRUE(runner.requests().first().nowait);
    EXPECT_TRUE(runner.requests().first().command.args.first().endsWith("\\VexaInstaller.exe"));
    EXPECT_FALSE(log.contains("Quitting thi instance."));
    // The quit message is absent at the click and still absent after 600 ms, then appears within
    // the next 3000 ms.
    QTest::qWait(600);
    EXPECT_FALSE(log.contains("Quitting thi instance."));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return log.contains("Quitting thi instance."); }, 3000));
}

TEST(IntroPageFailingDownload, ShowsOneErrorAndNoRelaunch)
{
    // The listings show the archive, but fetching it answers 500.
    DownloadArea area({"--fail-suffix", ".tar.gz"});
    // The listings still show the archive, so the download is offered and the failure comes only
    // when the file itself is fetched.
    const QString archive = area.addNewerInstaller();
    messageBoxes::Script script(failTest());
    QTemporaryDir saveDir;
    const QString savePath = saveDir.filePath(QFileInfo(archive).fileName());
    script.answerFile("Save new installer", savePath).answer("Error", QMessageBox::Ok, "Download failed");
    IntroPage page("5.0-0");
    ASSERT_TRUE(waitForDiscovery(page));
    vlog::Capture log;
    page.findChild<QPushButton *>("downloadButton")->click();
    // The progress row exists as soon as the download starts, so its percent label can be found
    // before the failure.
    const QLabel *percent = page.findChild<QLabel *>("component_" + QFileInfo(archive).fileName() + "_percent");
    ASSERT_NE(percent, nullptr);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !percent->pixmap(Qt::ReturnByValue).isNull(); }, kWaitMs));
    EXPECT_EQ(script.shownTitles().count("Error"), 1);
    EXPECT_EQ(page.findChild<QPushButton *>("relaunchButton"), nullptr);
    // A failed download leaves no file at the save path.
    EXPECT_FALSE(QFileInfo::exists(savePath));
    // A second failure is only logged.
    page.errorMessage("second failure");
    EXPECT_EQ(script.shownTitles().count("Error"), 1);
    EXPECT_TRUE(log.contains("Ignoring error message because we've already shown an error message:\nsecond failure"));
}

TEST_F(IntroPageDownload, RelaunchReallyReplacesTheProcess)
{
    // The death-test child runs this test alone; its exec replaces the child, not the test runner.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Linux is forced so the relaunch takes the process-replacing path inside the death-test
    // child.
    platform::ScopedOverride os(platform::Os::Linux);
    script.answerFile("Save new installer", savePath).answer("Unverified installer", QMessageBox::Yes);
    clickDownload();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return relaunchButton() != nullptr; }, kWaitMs));
    // The server would keep the death test's status pipe open after the exec; it is not needed now.
    area.server.reset();
    // The child clicks relaunch, the unpacked script replaces it, prints its argument count (zero)
    // and exits with 9.
    EXPECT_EXIT(relaunchButton()->click(), ::testing::ExitedWithCode(9),
                "downloaded installer started with 0 arguments");
}

// The sample farm's download area, laid out by its script and signed with openssl's own tool.
TEST(SampleDownloadArea, OffersSignedInstallerThatVerifies)
{
    QTemporaryDir keys;
    const QString privateKey = keys.filePath("release.pem");
    const QString publicKey = keys.filePath("release.pub.pem");
    // The openssl command-line tool makes an Ed25519 private key, and the next call writes its
    // public half.
    ASSERT_EQ(QProcess::execute("openssl", {"genpkey", "-algorithm", "ed25519", "-out", privateKey}), 0);
    ASSERT_EQ(QProcess::execute("openssl", {"pkey", "-in", privateKey, "-pubout", "-out", publicKey}), 0);
    DownloadArea area;
    QProcess script;
    script.start("bash", {testsupport::sourceDir() + "/tools/samplePackages/make-installer-download-area.sh",
                          area.root.path(), "5.0-1", "", privateKey});
    ASSERT_TRUE(script.waitForFinished(60000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    // The script prints one archive path per line, and two are expected.
    const QStringList archives = QString::fromUtf8(script.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(archives.size(), 2);
    for (const QString &archive : archives) {
        // Each archive's ".sig" beside it must verify under the public key file.
        EXPECT_EQ(updateSignature::verifyFile(archive, testsupport::readFile(archive + ".sig"), publicKey).result,
                  updateSignature::Result::Valid);
    }
    EXPECT_TRUE(QFileInfo(area.root.filePath(DownloadArea::kArea + "4.9-9")).isDir());

    // Here the variable holds the path of the public key file, where the other tests put the PEM
    // text itself.
    ScopedEnv key("VEXA_UPDATE_PUBLIC_KEY", publicKey);
    messageBoxes::Script boxes(failTest());
    IntroPage page("5.0-0");
    ASSERT_TRUE(waitForDiscovery(page));
    EXPECT_EQ(statusText(page), "There is a new version (5.0-1) of the installer available.");
    if (!shown(page, "downloadButton"))
        GTEST_SKIP() << "the sample area has builds for Debian 12 and Ubuntu 22.04 only, not " << hostTag().toStdString();
    QTemporaryDir saveDir;
    boxes.answerFile("Save new installer", saveDir.filePath("update.tar.gz")).answer("Error", QMessageBox::Ok, "recorded");
    page.findChild<QPushButton *>("downloadButton")->click();
    QPushButton *relaunch = nullptr;
    // The assignment inside the predicate keeps the button once it is found.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return (relaunch = page.findChild<QPushButton *>("relaunchButton")) != nullptr; }, kWaitMs));
    RecordedReplacement replacement;
    relaunch->click();
    ASSERT_EQ(replacement.calls.size(), 1);
    EXPECT_TRUE(replacement.calls.first().first().endsWith("/vexaInstaller-5.0-1/vexaInstaller"));
    EXPECT_FALSE(boxes.shownTitles().contains("Unverified installer"));
    QDir(QFileInfo(replacement.calls.first().first()).absolutePath() + "/..").removeRecursively();
}

// Only the first of several errors becomes a critical box. Later ones are written to the log only.
TEST(IntroPageErrors, OnlyTheFirstErrorIsShown)
{
    messageBoxes::Script script(failTest());
    script.answer("Error", QMessageBox::Ok);
    IntroPage page("5.0-0");
    vlog::Capture log;
    page.errorMessage("first");
    page.errorMessage("second");
    page.errorMessage("third");
    ASSERT_EQ(script.shown().size(), 1);
    EXPECT_EQ(script.shown().first().text, "first");
    EXPECT_EQ(script.shown().first().icon, QMessageBox::Critical);
    EXPECT_TRUE(log.contains("Ignoring error message because we've already shown an error message:\nthird"));
    // Lets the background check finish before the page is destroyed.
    waitForDiscovery(page);
}

}  // namespace

#include "introPageTest.moc"
