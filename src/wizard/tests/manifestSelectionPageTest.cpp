// The manifest page driven under the offscreen platform with scripted box answers: the repository
// listed by a real loopback server, local manifests, kickstarts and a manifest without this
// machine's key.
#include "wizard/manifestSelectionPage.h"
#include "tests/support/placeholderPage.h"
#include "tests/support/eventLoopWait.h"
#include "tests/support/loopbackServer.h"
#include "tests/support/tempRoot.h"
#include "utils/brand/messageBoxes.h"
#include "utils/core/kickstart.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWizard>
#include <gtest/gtest.h>

namespace {

// This key is what the page should derive from the os-release that SetUp writes (Ubuntu 22.04) for
// a 64-bit Linux program. The tests compare the shown OS value and the published
// selected_manifest_os_key field against it.
const QString HOST_KEY = QStringLiteral("Ubuntu-22.04-amd64");

// Turns each complaint from the message-box script into a non-fatal gtest failure, so the test
// keeps running.
messageBoxes::Script::FailureHandler failTest()
{
    return [](const QString &why) { ADD_FAILURE() << why.toStdString(); };
}

// A manifest with the given OS keys; `extra` adds statements.
QByteArray manifestText(const QString &version, const QStringList &keys, const QString &extra = QString())
{
    // The text is built from version and date statements, then an all_components dict with one
    // vexa-core entry per key whose version repeats the manifest's, then three component groups,
    // then extra. For example, manifestText("7.5-1", {HOST_KEY}) gives a single entry under
    // 'Ubuntu-22.04-amd64'.
    QString text = QStringLiteral("version = '%1'\ndate = '20240305'\n").arg(version);
    text += QStringLiteral("all_components = {\n");
    // An empty keys list leaves all_components as an empty dict.
    for (const QString &key : keys)
        text += QStringLiteral("    '%1': [{'name': 'vexa-core', 'version': '%2', 'url': 'http://x/c.deb'}],\n")
                    .arg(key, version);
    // The group identifiers c, n and u are the values the kickstart cases write. Their display
    // names, Complete, Uninstall and Upgrade, are what the page shows after the version.
    text += QStringLiteral("}\ncomponent_groups = [\n"
                           "    {'identifier': 'c', 'display': 'Complete', 'name': 'complete'},\n"
                           "    {'identifier': 'n', 'display': 'Uninstall', 'name': 'uninstall'},\n"
                           "    {'identifier': 'u', 'display': 'Upgrade', 'name': 'UPGRADE'},\n"
                           "]\n");
    // extra goes after all generated statements, so it can add fields such as epoch, note or
    // installer_version without touching the rest.
    return (text + extra).toUtf8();
}

class ManifestSelectionPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!platform::is64BitProgram())
            GTEST_SKIP() << "the host key of these tests is that of a 64-bit program";
        // os-release is written under root_, which scopedRoot_ installs as the osPaths root. The
        // page then sees Ubuntu 22.04 whatever the real machine runs.
        testsupport::writeFile(root_, QStringLiteral("etc/os-release"),
                               "NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"22.04\"\n");
        // Nothing may reach the network: an unreachable repository unless a test serves one.
        qputenv("VEXA_DOWNLOAD_HOST", "http://127.0.0.1:1");
    }

    // Unsetting the variable keeps one test's repository address from leaking into the next test.
    void TearDown() override { qunsetenv("VEXA_DOWNLOAD_HOST"); }

    // Serves the files as the manifest repository of a loopback download host.
    void serveRepository(const QList<QPair<QString, QByteArray>> &files)
    {
        // Files go under downloads/pub/manifests/ inside served_, which is where the page lists
        // manifests on the download host.
        for (const auto &file : files)
            testsupport::writeFile(served_, QStringLiteral("downloads/pub/manifests/") + file.first, file.second);
        // The loopback server runs directoryServer.py with served_ as its root. server_ keeps it
        // alive until the fixture is destroyed.
        server_ = std::make_unique<testsupport::LoopbackServer>(
            testsupport::downloadSupportScript(QStringLiteral("directoryServer.py")),
            QStringList{QStringLiteral("--root"), served_.path()});
        // This overrides the unreachable address from SetUp. It must run before showPage, because
        // the listing starts once the page is shown.
        qputenv("VEXA_DOWNLOAD_HOST", QByteArray("http://127.0.0.1:") + QByteArray::number(server_->port()));
    }

    // The page at id 40 of a wizard with stand-ins at 50, 60 and 70, shown, with the repository
    // listing finished.
    ManifestSelectionPage *showPage()
    {
        page_ = new ManifestSelectionPage;
        // The spy is attached before setPage and show, so a discovery that finishes during show()
        // is still counted.
        QSignalSpy done(page_, &ManifestSelectionPage::remoteDiscoveryDone);
        wizard_.setPage(40, page_);
        // Ids 50, 60 and 70 are the pages the tests expect after Next: 50 after a plain manifest,
        // 60 or 70 after a kickstart depending on its group.
        for (int id : {50, 60, 70})
            wizard_.setPage(id, new PlaceholderPage(QStringLiteral("page %1").arg(id)));
        wizard_.show();
        // Pumps events for up to 20 s until remoteDiscoveryDone has fired. EXPECT is used rather
        // than ASSERT because gtest's fatal assertions need a void function, and this one returns
        // a pointer.
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return done.count() > 0; }, 20000));
        return page_;
    }

    QString writeWork(const QString &name, const QByteArray &bytes) { return testsupport::writeFile(work_, name, bytes); }

    // Writes the registration pairs with kickstart::writeRegistration into work_ and returns the
    // full path, which a test hands to the scripted file chooser.
    QString writeKickstart(const QString &name, const Registration &registration)
    {
        const QString path = QDir(work_.path()).filePath(name);
        kickstart::writeRegistration(path, registration);
        return path;
    }

    // Collects the remote combo's item texts in display order. Placeholder texts such as the
    // connection message are included.
    QStringList remoteEntries() const
    {
        QStringList out;
        for (int i = 0; i < page_->remoteList()->count(); ++i)
            out << page_->remoteList()->itemText(i);
        return out;
    }

    // Members are initialised in declaration order, so root_ must come before scopedRoot_, whose
    // initialiser reads root_.path().
    QTemporaryDir root_;
    QTemporaryDir served_;
    QTemporaryDir work_;
    osPaths::ScopedRoot scopedRoot_{root_.path()};
    // Pins the platform the page sees to Linux, whatever the build host is.
    platform::ScopedOverride onLinux_{platform::Os::Linux};
    testsupport::NoProxyGuard noProxy_;
    messageBoxes::Script script_{failTest()};
    std::unique_ptr<testsupport::LoopbackServer> server_;
    // Declared after server_ and script_, so the wizard and its pages are destroyed first, while
    // the server and the box script still exist.
    QWizard wizard_;
    ManifestSelectionPage *page_ = nullptr;
};

TEST_F(ManifestSelectionPageTest, RepositoryListedNewestFirstAndTheNewestShownAtOnce)
{
    // Both .vmf and .vmx files are listed and readme.txt is ignored. The order comes from the
    // version, not the file name: 7.5-2, 7.5-1, 7.4-3.
    serveRepository({{"vexa-7.4-3.vmf", manifestText("7.4-3", {HOST_KEY})},
                     {"vexa-7.5-2.vmf", manifestText("7.5-2", {HOST_KEY}, "epoch = 1709640000\n")},
                     {"vexa-7.5-1.vmx", manifestText("7.5-1", {HOST_KEY})},
                     {"readme.txt", "not a manifest"}});
    ManifestSelectionPage *page = showPage();
    EXPECT_EQ(page->manifestKey(), HOST_KEY);
    EXPECT_EQ(remoteEntries(), (QStringList{"7.5-2", "7.5-1", "7.4-3"}));
    // Without any user action, the remote option is selected and the newest entry's details are
    // filled in.
    EXPECT_TRUE(page->remoteOption().radio->isChecked());
    EXPECT_TRUE(page->remoteList()->isEnabled());
    EXPECT_EQ(page->remoteOption().versionLabel->text(), "Manifest version");
    EXPECT_EQ(page->remoteOption().versionValue->text(), "7.5-2");
    EXPECT_EQ(page->remoteOption().osValue->text(), HOST_KEY);
    // The status is valid because the manifest carries HOST_KEY. The key is then shown as a label
    // and the alternate-OS combo stays hidden.
    EXPECT_EQ(page->remoteOption().osStatus, "valid");
    EXPECT_FALSE(page->remoteOption().osIcon->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(page->remoteOption().osValue->isHidden());
    EXPECT_TRUE(page->remoteOption().osCombo->isHidden());

    // Index 2 is 7.4-3, the last entry in newest-first order. Changing the selection refills the
    // version and the date taken from that manifest's date statement.
    page->remoteList()->setCurrentIndex(2);
    EXPECT_EQ(page->remoteOption().versionValue->text(), "7.4-3");
    EXPECT_EQ(page->remoteOption().dateValue->text(), "Tue 05 Mar 2024");
}

// The sample farm's server folder, as build-sample-packages.sh lays it out, is a repository the page
// lists. Stand-in daemons are enough: the packages are built but never installed.
TEST_F(ManifestSelectionPageTest, SampleFarmServerFolderIsAListedRepository)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
        GTEST_SKIP() << "dpkg-deb is needed to build the sample packages";
    QTemporaryDir bin;
    // Each daemon name gets a shell script that only exits 0. VEXA_SAMPLE_BIN_DIR points the build
    // script at them.
    for (const char *daemon : {"vexa-sample-supervisor", "vexa-sample-worker"}) {
        const QString path = testsupport::writeFile(bin, QString::fromLatin1(daemon), "#!/bin/sh\nexit 0\n");
        // ExeOwner is what makes the scripts runnable; read and write are for the owner only.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcess build;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VEXA_SAMPLE_BIN_DIR"), bin.path());
    build.setProcessEnvironment(environment);
    build.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Arguments are the output folder served_, a package URL and the version 7.6-2, which is the
    // single entry the listing must then show.
    build.start(QStringLiteral("bash"), {testsupport::sourceDir() + QStringLiteral("/tools/samplePackages/build-sample-packages.sh"),
                                         served_.path(), QStringLiteral("http://127.0.0.1:9"), QStringLiteral("7.6-2")});
    ASSERT_TRUE(build.waitForFinished(120000));
    ASSERT_EQ(build.exitCode(), 0);
    // With an empty list, nothing new is written: only the server starts over what the build left
    // in served_, and the host is repointed.
    serveRepository({});

    ManifestSelectionPage *page = showPage();
    EXPECT_EQ(remoteEntries(), QStringList{"7.6-2"});
    EXPECT_EQ(page->remoteOption().osStatus, "valid");
    EXPECT_EQ(page->remoteOption().osValue->text(), HOST_KEY);
}

TEST_F(ManifestSelectionPageTest, RemoteNextSavesTheCopyIntoTheChosenDirectoryAndPublishes)
{
    serveRepository({{"vexa-7.5-1.vmf", manifestText("7.5-1", {HOST_KEY})}});
    showPage();
    const QString saveDir = QDir(work_.path()).filePath(QStringLiteral("packages"));
    QDir().mkpath(saveDir);
    // The directory chooser is answered by its title. On Next the page downloads the selected
    // manifest into saveDir.
    script_.answerFile(QStringLiteral("Choose directory for Vexa! packages download"), saveDir);
    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), 50);
    const QString saved = QDir(saveDir).filePath(QStringLiteral("vexa-7.5-1.vmf"));
    EXPECT_EQ(testsupport::readFile(saved), manifestText("7.5-1", {HOST_KEY}));
    EXPECT_EQ(wizard_.field("manifest_file_path").toString(), saved);
    EXPECT_EQ(wizard_.field("selected_manifest_os_key").toString(), HOST_KEY);
    // The bitwise AND with both bits must give empty permissions, so the saved copy is writable by
    // neither group nor others.
    EXPECT_EQ(QFileInfo(saved).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    // Next also publishes a non-empty install_username.
    EXPECT_FALSE(wizard_.field("install_username").toString().isEmpty());
}

TEST_F(ManifestSelectionPageTest, RemoteNextWithoutADirectoryStays)
{
    serveRepository({{"vexa-7.5-1.vmf", manifestText("7.5-1", {HOST_KEY})}});
    showPage();
    // An empty answer means no directory was chosen, and Next must then stay on 40.
    script_.answerFile(QStringLiteral("Choose directory for Vexa! packages download"), QString());
    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), 40);
}

TEST_F(ManifestSelectionPageTest, UnreachableRepositoryDisablesTheRemoteOption)
{
    // With no server, SetUp's address on port 1 refuses the connection. The combo holds the
    // connection message, and both the radio and the combo are disabled.
    ManifestSelectionPage *page = showPage();
    EXPECT_EQ(remoteEntries(), QStringList{"Cannot connect to internet"});
    EXPECT_FALSE(page->remoteOption().radio->isEnabled());
    EXPECT_FALSE(page->remoteList()->isEnabled());

    // The local option still works.
    const QString local = writeWork("farm.vmf", manifestText("7.5-1", {HOST_KEY}));
    // The answer has to exist before click(): selecting the local radio opens the chooser at once
    // and loads the chosen file.
    script_.answerFile(QStringLiteral("Local manifest (vmf/vmx) file"), local);
    page->localOption().radio->click();
    EXPECT_EQ(page->localPathEdit()->text(), local);
    EXPECT_EQ(page->localOption().versionValue->text(), "7.5-1");
    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), 50);
    EXPECT_EQ(wizard_.field("manifest_file_path").toString(), local);
}

TEST_F(ManifestSelectionPageTest, ListingWithoutManifestsKeepsRetrievingAndNextRefusesSilently)
{
    // A listing with no manifest leaves the retrieving text in the combo. Next then stays on 40
    // without any box, and the remote OS status stays empty because nothing was loaded.
    serveRepository({{"readme.txt", "nothing here"}});
    ManifestSelectionPage *page = showPage();
    EXPECT_EQ(remoteEntries(), QStringList{"Retreiving..."});
    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), 40);
    EXPECT_TRUE(script_.shown().isEmpty());
    EXPECT_TRUE(page->remoteOption().osStatus.isEmpty());
}

TEST_F(ManifestSelectionPageTest, BrokenRepositoryManifestIsLeftOutAndEqualVersionsGiveTheLaterListed)
{
    // a and b share version 7.5-1 and differ only in the note statement. c never closes its dict,
    // so it fails to load and is dropped.
    serveRepository({{"a-7.5-1.vmf", manifestText("7.5-1", {HOST_KEY}, "note = 'first'\n")},
                     {"b-7.5-1.vmf", manifestText("7.5-1", {HOST_KEY}, "note = 'second'\n")},
                     {"c-7.6-0.vmf", "version = '7.6-0'\nall_components = {'unclosed': [\n"}});
    ManifestSelectionPage *page = showPage();
    EXPECT_EQ(remoteEntries(), QStringList{"7.5-1"});
    // The item data holds the manifest's location. It must end in b's file name, so of two equal
    // versions the later-listed file wins.
    EXPECT_TRUE(page->remoteList()->itemData(0).toString().endsWith("b-7.5-1.vmf"));
}

TEST_F(ManifestSelectionPageTest, BrokenLocalManifestShowsTheLoadersError)
{
    ManifestSelectionPage *page = showPage();
    // The unclosed all_components dict makes loading fail with a loader error rather than a
    // missing-file error.
    const QString broken = writeWork("broken.vmf", "version = '7.5-1'\nall_components = {'x': [\n");
    script_.answerFile(QStringLiteral("Local manifest (vmf/vmx) file"), broken);
    script_.answer(QStringLiteral("Vmf Problem"), QMessageBox::Ok);
    page->localOption().radio->click();
    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), 40);
    ASSERT_EQ(script_.shown().size(), 3);  // the file chooser, then the box when chosen and on Next
    const messageBoxes::Shown &box = script_.shown().at(2);
    EXPECT_EQ(box.title, "Vmf Problem");
    EXPECT_EQ(box.text, "Problem reading manifest file");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    // The informative text carries the loader's message and names the file. The missing-file
    // wording belongs to MissingLocalManifestSaysSo and must not appear here.
    EXPECT_TRUE(box.informativeText.contains("broken.vmf")) << box.informativeText.toStdString();
    EXPECT_FALSE(box.informativeText.contains("does it exists")) << box.informativeText.toStdString();
}

TEST_F(ManifestSelectionPageTest, MissingLocalManifestSaysSo)
{
    ManifestSelectionPage *page = showPage();
    // The path is never written, so the page reports a missing file. Two entries are shown: the
    // chooser and the box.
    const QString missing = QDir(work_.path()).filePath("gone.vmf");
    script_.answerFile(QStringLiteral("Local manifest (vmf/vmx) file"), missing);
    script_.answer(QStringLiteral("Vmf Problem"), QMessageBox::Ok);
    page->localOption().radio->click();
    ASSERT_EQ(script_.shown().size(), 2);
    EXPECT_EQ(script_.shown().at(1).informativeText,
              QStringLiteral("Could not load manifest file '%1' - does it exists and is readable?").arg(missing));
}

// keys never include HOST_KEY. answer replies to the box titled expectedBox, and pageAfter is the
// wizard id expected after Next.
struct MismatchCase {
    const char *name;
    QStringList keys;
    const char *choose;        // combo text to choose, empty: leave it
    const char *expectedBox;   // the title of the box Next shows
    QMessageBox::StandardButton answer;
    int pageAfter;
};

class ManifestMismatchedOs : public ManifestSelectionPageTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(ManifestMismatchedOs, AlternateKeysAndTheQuestionOnNext)
{
    const MismatchCase &c = GetParam();
    ManifestSelectionPage *page = showPage();
    const QString local = writeWork("other.vmf", manifestText("7.5-1", c.keys));
    script_.answerFile(QStringLiteral("Local manifest (vmf/vmx) file"), local);
    script_.answer(QString::fromUtf8(c.expectedBox), c.answer);
    page->localOption().radio->click();

    const ManifestSelectionPage::Option &option = page->localOption();
    // A manifest without the host key gives status warn, hides the OS label and shows the combo of
    // alternates.
    EXPECT_EQ(option.osStatus, "warn");
    EXPECT_TRUE(option.osValue->isHidden());
    EXPECT_FALSE(option.osCombo->isHidden());
    // The combo lists the keys in sorted order after its prompt item. For {"Debian-12-amd64",
    // "CENTOS-7.9-x86_64"}, sorting puts CENTOS first.
    QStringList sorted = c.keys;
    sorted.sort();
    QStringList items;
    for (int i = 0; i < option.osCombo->count(); ++i)
        items << option.osCombo->itemText(i);
    EXPECT_EQ(items, QStringList{"Select alternate..."} + sorted);
    // An empty choose string leaves the combo as the page set it.
    if (*c.choose)
        option.osCombo->setCurrentText(QString::fromUtf8(c.choose));

    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), c.pageAfter);
    ASSERT_FALSE(script_.shown().isEmpty());
    EXPECT_EQ(script_.shown().last().title, QString::fromUtf8(c.expectedBox));
    // The box must name the host key, in either its main or its informative text.
    EXPECT_TRUE(script_.shown().last().text.contains(HOST_KEY) || script_.shown().last().informativeText.contains(HOST_KEY));
    if (c.pageAfter == 50) {
        // Only onlyKeyPreselected reaches 50 without a choice. Its expected key is sorted.first(),
        // the sole key Debian-12-amd64, which the page preselected.
        const QString chosen = *c.choose ? QString::fromUtf8(c.choose) : sorted.first();
        EXPECT_EQ(wizard_.field("selected_manifest_os_key").toString(), chosen);
    }
}

// noChoice leaves the prompt item selected, so the Missing OS Selection box keeps the page on 40.
// A chosen alternate asks about the mismatch: Yes moves to 50, No stays on 40. A single key is
// preselected but still asked about.
INSTANTIATE_TEST_SUITE_P(
    Choices, ManifestMismatchedOs,
    ::testing::Values(
        MismatchCase{"noChoice", {"Debian-12-amd64", "CENTOS-7.9-x86_64"}, "", "Missing OS Selection", QMessageBox::Ok, 40},
        MismatchCase{"alternateAccepted", {"Debian-12-amd64", "CENTOS-7.9-x86_64"}, "Debian-12-amd64",
                     "OS Selection Mismatch", QMessageBox::Yes, 50},
        MismatchCase{"alternateRefused", {"Debian-12-amd64", "CENTOS-7.9-x86_64"}, "Debian-12-amd64",
                     "OS Selection Mismatch", QMessageBox::No, 40},
        MismatchCase{"onlyKeyPreselected", {"Debian-12-amd64"}, "", "OS Selection Mismatch", QMessageBox::Yes, 50}),
    [](const ::testing::TestParamInfo<MismatchCase> &info) { return std::string(info.param.name); });

TEST_F(ManifestSelectionPageTest, ManifestWithoutTheKeyThenOneWithItPublishesTheKey)
{
    // Newest first, 7.5-1 lacks the host key and is selected at once, so the status is warn. Index
    // 1 (7.4-0) has the key, so switching to it must clear the warn state and hide the combo
    // again.
    serveRepository({{"vexa-7.5-1.vmf", manifestText("7.5-1", {"Debian-12-amd64"})},
                     {"vexa-7.4-0.vmf", manifestText("7.4-0", {HOST_KEY})}});
    ManifestSelectionPage *page = showPage();
    EXPECT_EQ(page->remoteOption().osStatus, "warn");
    page->remoteList()->setCurrentIndex(1);
    EXPECT_EQ(page->remoteOption().osStatus, "valid");
    EXPECT_EQ(page->remoteOption().osValue->text(), HOST_KEY);
    EXPECT_TRUE(page->remoteOption().osCombo->isHidden());
    script_.answerFile(QStringLiteral("Choose directory for Vexa! packages download"), work_.path());
    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), 50);
    EXPECT_EQ(wizard_.field("selected_manifest_os_key").toString(), HOST_KEY);
}

TEST_F(ManifestSelectionPageTest, ManifestDemandingANewerInstallerRefusesNext)
{
    ManifestSelectionPage *page = showPage();
    // The installer_version statement triggers the upgrade box. Cancel keeps the page on 40, and
    // the box must appear exactly once.
    const QString local = writeWork("new.vmf", manifestText("8.0-0", {HOST_KEY}, "installer_version = '5.0.1'\n"));
    script_.answerFile(QStringLiteral("Local manifest (vmf/vmx) file"), local);
    script_.answer(QStringLiteral("Vexa Installer requires upgrade"), QMessageBox::Cancel);
    page->localOption().radio->click();
    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), 40);
    ASSERT_EQ(script_.shownTitles().count("Vexa Installer requires upgrade"), 1);
    EXPECT_EQ(script_.shown().last().text, "The selected manifest requires a newer version of the Vexa installer");
}

TEST_F(ManifestSelectionPageTest, NewerRepositoryCopyOfTheLocalVersionIsOfferedAndUpdated)
{
    // Both copies carry version 7.5-1, and the repository's epoch string compares greater than the
    // local one. That is the case where the page offers the newer copy.
    const QByteArray newer = manifestText("7.5-1", {HOST_KEY}, "epoch = '20240401000000'\n");
    serveRepository({{"vexa-7.5-1.vmf", newer}});
    ManifestSelectionPage *page = showPage();
    const QString local = writeWork("farm.vmf", manifestText("7.5-1", {HOST_KEY}, "epoch = '20240301000000'\n"));
    script_.answerFile(QStringLiteral("Local manifest (vmf/vmx) file"), local);
    script_.answerButtonText(QStringLiteral("Newer manifest available"), QStringLiteral("Update"));
    page->localOption().radio->click();
    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), 50);
    // Update overwrites the local file with the served bytes and lets Next go on to 50. The
    // buttons appear in the order Update, OK, Ignore.
    EXPECT_EQ(testsupport::readFile(local), newer);
    EXPECT_EQ(script_.shown().last().buttonTexts, (QStringList{"Update", "OK", "Ignore"}));
}

TEST_F(ManifestSelectionPageTest, NewerRepositoryCopyRefusedWithOk)
{
    serveRepository({{"vexa-7.5-1.vmf", manifestText("7.5-1", {HOST_KEY}, "epoch = '20240401000000'\n")}});
    ManifestSelectionPage *page = showPage();
    const QByteArray older = manifestText("7.5-1", {HOST_KEY}, "epoch = '20240301000000'\n");
    const QString local = writeWork("farm.vmf", older);
    script_.answerFile(QStringLiteral("Local manifest (vmf/vmx) file"), local);
    // OK declines the update: the page stays on 40 and the local file keeps its older contents.
    script_.answerButtonText(QStringLiteral("Newer manifest available"), QStringLiteral("OK"));
    page->localOption().radio->click();
    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), 40);
    EXPECT_EQ(testsupport::readFile(local), older);
}

// group is the identifier written into the kickstart; typeText is the group display expected after
// the version, and pageAfter the id reached on Next.
struct KickstartCase {
    const char *name;
    const char *group;
    int pageAfter;
    const char *typeText;
};

class ManifestKickstart : public ManifestSelectionPageTest, public ::testing::WithParamInterface<KickstartCase> {};

TEST_P(ManifestKickstart, SkipsToTheDownloadOrInstallPageAndPublishesTheChoices)
{
    const KickstartCase &c = GetParam();
    ManifestSelectionPage *page = showPage();
    // The kickstart records a different path for this file name. The published manifest_file_path
    // must still equal this copy in work_, next to the kickstart.
    const QString manifest = writeWork("farm-7.5-1.vmf", manifestText("7.5-1", {HOST_KEY}));
    const QString vks = writeKickstart("run.vks", {{"selected_component_group", c.group},
                                                   {"manifest_file_path", "C:\\elsewhere\\farm-7.5-1.vmf"},
                                                   {"install_components", "['vexa-core']"},
                                                   {"uninstall_components", "[]"},
                                                   {"vx_domain", "farm.test"},
                                                   {"vx_supervisor", "super1"},
                                                   {"worker_mode", ""}});
    script_.answerFile(QStringLiteral("Kickstart (vks) file"), vks);
    page->kickstartOption().radio->click();
    EXPECT_EQ(page->kickstartPathEdit()->text(), vks);
    EXPECT_EQ(page->kickstartOption().versionLabel->text(), "Kickstart / Type");
    // The value reads version / group display, for example "7.5-1 / Complete". The unknown
    // identifier z gives Unknown.
    EXPECT_EQ(page->kickstartOption().versionValue->text(), QStringLiteral("7.5-1 / %1").arg(c.typeText));
    EXPECT_TRUE(page->kickstartOption().versionValue->toolTip().contains(" vx_domain: farm.test\n"));
    EXPECT_EQ(page->kickstartOption().osStatus, "valid");

    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), c.pageAfter);
    EXPECT_EQ(wizard_.field("manifest_file_path").toString(), manifest);
    EXPECT_EQ(wizard_.field("vks_load_path").toString(), vks);
    EXPECT_EQ(wizard_.field("selected_component_group").toString(), c.group);
    EXPECT_EQ(wizard_.field("install_components").toString(), "['vexa-core']");
    EXPECT_EQ(wizard_.field("vx_supervisor").toString(), "super1");
    // An empty worker_mode in the kickstart is published as service, and worker_cpus, absent from
    // the file, is not published at all.
    EXPECT_EQ(wizard_.field("worker_mode").toString(), "service");
    EXPECT_FALSE(wizard_.field("worker_cpus").isValid());
}

// install and upgrade go to 60, uninstall goes to 70, and the unknown group z also goes to 60.
INSTANTIATE_TEST_SUITE_P(Groups, ManifestKickstart,
                         ::testing::Values(KickstartCase{"install", "c", 60, "Complete"},
                                           KickstartCase{"upgrade", "u", 60, "Upgrade"},
                                           KickstartCase{"uninstall", "n", 70, "Uninstall"},
                                           KickstartCase{"unknownGroup", "z", 60, "Unknown"}),
                         [](const ::testing::TestParamInfo<KickstartCase> &info) { return std::string(info.param.name); });

TEST_F(ManifestSelectionPageTest, KickstartWithoutItsManifestEmptiesThePath)
{
    ManifestSelectionPage *page = showPage();
    const QString vks = writeKickstart("run.vks", {{"selected_component_group", "c"},
                                                   {"manifest_file_path", "/nowhere/farm-9.9-9.vmf"}});
    script_.answerFile(QStringLiteral("Kickstart (vks) file"), vks);
    script_.answer(QStringLiteral("Vmf file missing"), QMessageBox::Ok);
    page->kickstartOption().radio->click();
    EXPECT_TRUE(page->kickstartPathEdit()->text().isEmpty());
    EXPECT_EQ(script_.shown().last().text,
              "The vmf/vmx file 'farm-9.9-9.vmf' is missing. Even if you are installing with a vks, the vmf/vmx is "
              "required");
    // After the failed kickstart, nextId gives 50, the id used after a plain manifest.
    EXPECT_EQ(page->nextId(), 50);
}

TEST_F(ManifestSelectionPageTest, UnreadableKickstartIsReportedAndNotTaken)
{
    ManifestSelectionPage *page = showPage();
    // The contents are not a kickstart the loader accepts. The page shows Vks Problem, leaves the
    // path empty, and Next stays on 40.
    const QString vks = writeWork("bad.vks", "cos\nsystem\n(S'echo'\ntR.");
    script_.answerFile(QStringLiteral("Kickstart (vks) file"), vks);
    script_.answer(QStringLiteral("Vks Problem"), QMessageBox::Ok);
    page->kickstartOption().radio->click();
    EXPECT_TRUE(page->kickstartPathEdit()->text().isEmpty());
    wizard_.next();
    EXPECT_EQ(wizard_.currentId(), 40);
}

TEST_F(ManifestSelectionPageTest, GoingBackForgetsEverythingAndListsAgain)
{
    serveRepository({{"vexa-7.5-1.vmf", manifestText("7.5-1", {HOST_KEY})}});
    ManifestSelectionPage *page = showPage();
    const QString local = writeWork("farm.vmf", manifestText("7.5-1", {HOST_KEY}));
    script_.answerFile(QStringLiteral("Local manifest (vmf/vmx) file"), local);
    page->localOption().radio->click();
    ASSERT_EQ(page->localOption().osStatus, "valid");

    // cleanupPage is what QWizard calls on the current page when going back. It must empty the
    // remote list, the local path, both OS statuses and the shown version.
    page->cleanupPage();
    EXPECT_EQ(page->remoteList()->count(), 0);
    EXPECT_TRUE(page->localPathEdit()->text().isEmpty());
    EXPECT_TRUE(page->localOption().osStatus.isEmpty());
    EXPECT_TRUE(page->remoteOption().osStatus.isEmpty());
    EXPECT_TRUE(page->localOption().versionValue->text().isEmpty());

    // A fresh spy is needed because the first remoteDiscoveryDone was already counted by
    // showPage's spy. The relisting then selects the remote option again.
    QSignalSpy done(page, &ManifestSelectionPage::remoteDiscoveryDone);
    page->initializePage();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done.count() > 0; }, 20000));
    EXPECT_EQ(remoteEntries(), QStringList{"7.5-1"});
    EXPECT_TRUE(page->remoteOption().radio->isChecked());
}

}  // namespace
