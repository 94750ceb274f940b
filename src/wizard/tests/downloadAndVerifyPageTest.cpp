// The download page under the offscreen platform against a loopback server: the rows' digest
// icons, Next only once the downloads are over, a damaged file retried, cancel, the component lists
// of an upgrade or removal from what is installed, and download only as the last page. Boxes are
// answered by script; installed versions come from a recording command runner.
#include "tests/support/eventLoopWait.h"
#include "tests/support/loopbackServer.h"
#include "tests/support/placeholderPage.h"
#include "tests/support/selectionFieldsPage.h"
#include "tests/support/widgetNames.h"
#include "utils/base/platform.h"
#include "utils/brand/messageBoxes.h"
#include "utils/brand/progressRow.h"
#include "utils/programs/tests/programTestFixture.h"
#include "wizard/downloadAndVerifyPage.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QWizard>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Drives a DownloadAndVerifyPage inside a real QWizard against a loopback server process that
// serves package files from a suite-wide temporary directory. Each test builds a manifest from
// record() lines. open() fills a SelectionFieldsPage at id 50 with the manifest path, the key, the
// group and the install list, then calls next() to enter the page at id 60; a placeholder at id 70
// shows whether the wizard moved on. Tests pump events until the go-on button is enabled and
// Cancel is disabled. They then check the row labels, the files stored under the work directory
// and the boxes the message-box script recorded. Served files outlive each test, so a test that
// overwrites one writes the original back.
const QString KEY = QStringLiteral("Debian-12-amd64");
// Upper bound for every processEventsUntil wait here; the 6 MiB slow downloads must show progress
// within it.
constexpr int kWaitMs = 20000;


// Every byte equals fill, so packages with different fill characters have different MD5 digests.
QByteArray packageBytes(char fill, int size) { return QByteArray(size, fill); }

// Lowercase hex, the form record() quotes into the manifest's 'md5' field and the form the retry
// test compares stored files with.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Compares decoded images, so a separately loaded copy of the same resource matches; a null pixmap
// gives false, as when the row still shows only its percentage text.
bool sameImage(const QLabel *label, const char *resource)
{
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    return !shown.isNull() && shown.toImage() == QPixmap(QString::fromLatin1(resource)).toImage();
}

class DownloadAndVerifyPageTest : public ProgramTest {
protected:
    // The packages the server offers: small ones from /file/, large ones for /slow/.
    static void SetUpTestSuite()
    {
        // The proxy guard is made first and released last, so it spans the whole life of the
        // server.
        proxyGuard = std::make_unique<testsupport::NoProxyGuard>();
        served = std::make_unique<QTemporaryDir>();
        // name[0] gives 'c', 's', 'w' and 't', so the four small packages differ.
        for (const char *name : {"core", "supervisor", "worker", "tools"})
            writePackage(QString::fromLatin1(name), packageBytes(name[0], 150000));
        // name[3] is the digit, so big1..big4 are filled with '1'..'4'; 6 << 20 is 6291456 bytes
        // each.
        for (const char *name : {"big1", "big2", "big3", "big4"})
            writePackage(QString::fromLatin1(name), packageBytes(name[3], 6 << 20));
        // The server serves www and logs requests to http.log, which the cancel test reads to see
        // which paths were requested.
        server = std::make_unique<testsupport::LoopbackServer>(
            testsupport::downloadSupportScript(QStringLiteral("faultServer.py")),
            QStringList{QStringLiteral("--root"), served->filePath(QStringLiteral("www")), QStringLiteral("--log"),
                        served->filePath(QStringLiteral("http.log"))});
    }
    static void TearDownTestSuite()
    {
        // Released in the reverse order of SetUpTestSuite.
        server.reset();
        served.reset();
        proxyGuard.reset();
    }
    static void writePackage(const QString &name, const QByteArray &bytes)
    {
        testsupport::writeFile(*served, QStringLiteral("www/%1.deb").arg(name), bytes);
    }
    static QByteArray servedBytes(const QString &name)
    {
        QFile file(served->filePath(QStringLiteral("www/%1.deb").arg(name)));
        // Gives an empty array when the file can't be opened, and record() then quotes the MD5 of
        // zero bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void SetUp() override
    {
        debian();
        // Any command not answered otherwise exits 1 with "no packages found", so no component
        // counts as installed unless a test answers its query, as the upgrade test does for
        // vexa-core.
        runner.setDefault(CommandResult{1, QString(), QStringLiteral("no packages found")});
    }

    // A manifest record for vexa-<name> served under route; md5 "good" (the served file's),
    // "none", or a literal digest.
    QString record(const QString &name, const QString &route = QStringLiteral("file"),
                   const QString &md5 = QStringLiteral("good")) const
    {
        // "good" reads the served file at call time: the damaged-file test calls record() before
        // overwriting core, so the manifest keeps the real digest. "none" yields 'md5': None, an
        // unquoted Python None.
        const QString digest = md5 == QLatin1String("good") ? QLatin1Char('\'') + md5Of(servedBytes(name)) + QLatin1Char('\'')
                               : md5 == QLatin1String("none") ? QStringLiteral("None")
                                                              : QLatin1Char('\'') + md5 + QLatin1Char('\'');
        return QStringLiteral("{'name': 'vexa-%1', 'display': 'Vexa %1', 'version': '7.5-1', "
                              "'url': 'http://127.0.0.1:%2/%3/%1.deb', 'md5': %4},\n")
            .arg(name)
            .arg(server->port())
            .arg(route, digest);
    }

    // Enters the download page with the manifest of these records, the group and the components
    // the component page chose.
    DownloadAndVerifyPage *open(const QStringList &records, const QString &group, const QStringList &install)
    {
        // The manifest is a version line, then all_components holding a single key, KEY, whose
        // list is closed at the end of this function.
        QString manifest = QStringLiteral("version = '7.5-1'\nall_components = {'%1': [\n").arg(KEY);
        for (const QString &line : records)
            manifest += line;
        manifest += QStringLiteral("]}\n");
        manifestPath = testsupport::writeFile(work, QStringLiteral("farm.vmf"), manifest.toUtf8());
        // A new wizard each time: a test may enter the page for several cases.
        wizardHolder = std::make_unique<QWizard>();
        // The wizard owns the pages it is given. Replacing wizardHolder therefore destroys the
        // previous wizard together with its field page and download page.
        fields = new SelectionFieldsPage;
        page = new DownloadAndVerifyPage;
        wizard().setPage(50, fields);
        wizard().setPage(60, page);
        wizard().setPage(70, new PlaceholderPage(QStringLiteral("Install/Upgrade")));
        wizard().setStartId(50);
        wizard().show();
        // The fields are filled after show() and before next(), so they are in place when next()
        // enters page 60.
        fields->path.setText(manifestPath);
        fields->key.setText(KEY);
        fields->group.setText(group);
        QStringList quoted;
        for (const QString &name : install)
            quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
        // For example, {"vexa-core", "vexa-worker"} becomes "['vexa-core', 'vexa-worker']", and an
        // empty list becomes "[]".
        fields->install.setText(QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']'));
        // Uninstall always starts empty; the upgrade and removal test checks what it holds once
        // the page is entered.
        fields->uninstall.setText(QStringLiteral("[]"));
        wizard().next();
        return page;
    }

    // For example, stored("core") is <work>/Debian-12-amd64/core.deb.
    QString stored(const QString &name) const { return work.filePath(KEY + QStringLiteral("/%1.deb").arg(name)); }
    QWizard &wizard() const { return *wizardHolder; }
    // The button that goes on from the page: Commit while it is a commit page, Finish when last.
    bool goOnEnabled() const
    {
        // Next, Commit and Finish are all checked, since the page may show any one of them; hidden
        // buttons don't count.
        for (QWizard::WizardButton which : {QWizard::NextButton, QWizard::CommitButton, QWizard::FinishButton}) {
            QAbstractButton *button = wizard().button(which);
            if (button->isVisible() && button->isEnabled())
                return true;
        }
        return false;
    }
    // The page may go on as soon as the last worker's thread has ended; the scheduler's own end,
    // which closes the page's download state, is handled a moment later.
    bool waitDownloadsOver()
    {
        // Returns false if both conditions don't hold within kWaitMs.
        return testsupport::processEventsUntil([this] { return goOnEnabled() && !page->cancelButton()->isEnabled(); },
                                               kWaitMs);
    }
    QLabel *digestLabel(const char *component) const
    {
        // This label shows either the percentage text or the digest icon once verification ends.
        return page->progressRow(QString::fromLatin1(component))->textLabel();
    }

    static std::unique_ptr<testsupport::NoProxyGuard> proxyGuard;
    static std::unique_ptr<QTemporaryDir> served;
    static std::unique_ptr<testsupport::LoopbackServer> server;

    // Linux for the whole test, unless a test adds its own override.
    platform::ScopedOverride onLinux{platform::Os::Linux};
    QTemporaryDir work;
    QString manifestPath;
    // Any box that has no scripted answer becomes a test failure through ADD_FAILURE.
    messageBoxes::Script script{[](const QString &why) { ADD_FAILURE() << why.toStdString(); }};
    std::unique_ptr<QWizard> wizardHolder;
    SelectionFieldsPage *fields = nullptr;
    DownloadAndVerifyPage *page = nullptr;
};

std::unique_ptr<testsupport::NoProxyGuard> DownloadAndVerifyPageTest::proxyGuard;
std::unique_ptr<QTemporaryDir> DownloadAndVerifyPageTest::served;
std::unique_ptr<testsupport::LoopbackServer> DownloadAndVerifyPageTest::server;

TEST_F(DownloadAndVerifyPageTest, GoodDownloadsShowCheckMarksAndLetTheUserGoOn)
{
    // Supervisor is in the manifest but not chosen, and worker has no digest, so only core and
    // tools can get check marks.
    open({record(QStringLiteral("core")), record(QStringLiteral("supervisor")),
          record(QStringLiteral("worker"), QStringLiteral("file"), QStringLiteral("none")),
          record(QStringLiteral("tools"))},
         QStringLiteral("c"), {QStringLiteral("vexa-core"), QStringLiteral("vexa-worker"), QStringLiteral("vexa-tools")});
    ASSERT_EQ(wizard().currentId(), 60);
    EXPECT_EQ(page->title(), "Download/Verification");
    EXPECT_EQ(page->subTitle(), "Downloading for Debian-12-amd64...");
    EXPECT_EQ(page->nameLabel(QStringLiteral("vexa-core"))->text(), "Vexa core");
    EXPECT_EQ(page->nameLabel(QStringLiteral("vexa-supervisor")), nullptr) << "not chosen: no row";
    EXPECT_EQ(page->cancelButton()->text(), "Cancel Download");

    ASSERT_TRUE(waitDownloadsOver());
    EXPECT_TRUE(sameImage(digestLabel("vexa-core"), ":/green_check-16x16.png"));
    EXPECT_TRUE(sameImage(digestLabel("vexa-tools"), ":/green_check-16x16.png"));
    EXPECT_EQ(digestLabel("vexa-worker")->text(), "100.0%") << "no digest: the row keeps its percentage";
    EXPECT_EQ(page->subTitle(), "Downloaded");
    EXPECT_FALSE(page->cancelButton()->isEnabled());
    for (const char *name : {"core", "worker", "tools"})
        EXPECT_EQ(QFile(stored(QString::fromLatin1(name))).size(), 150000) << name;
    EXPECT_FALSE(QFileInfo::exists(stored(QStringLiteral("supervisor"))));
    EXPECT_EQ(testsupport::unnamedWidgets(page), QStringList()) << "the rows are named too";

    wizard().next();
    EXPECT_EQ(wizard().currentId(), 70);
    EXPECT_TRUE(script.shown().isEmpty());
}

TEST_F(DownloadAndVerifyPageTest, DamagedFileWarnsAndIsFetchedAgainOnRetry)
{
    // The manifest knows the real package; the server first hands out a damaged copy.
    const QByteArray good = servedBytes(QStringLiteral("core"));
    // The record is taken before the overwrite so that the manifest keeps the good digest.
    const QString core = record(QStringLiteral("core"));
    // Same size but different bytes, so only the digest check can catch it.
    writePackage(QStringLiteral("core"), packageBytes('x', 150000));
    script.answer(QStringLiteral("Error"), QMessageBox::Ok, QStringLiteral("MD5 mismatch"), 1);
    script.answer(QStringLiteral("Download problem"), QMessageBox::Retry, QString(), 1);
    open({core, record(QStringLiteral("worker"))}, QStringLiteral("c"),
         {QStringLiteral("vexa-core"), QStringLiteral("vexa-worker")});

    ASSERT_TRUE(waitDownloadsOver());
    // Restores the real package before the retry fetches it, which also leaves the suite-wide file
    // good for later tests.
    writePackage(QStringLiteral("core"), good);
    EXPECT_TRUE(sameImage(digestLabel("vexa-core"), ":/warning-16x16.png"));
    EXPECT_TRUE(sameImage(digestLabel("vexa-worker"), ":/green_check-16x16.png"));
    EXPECT_FALSE(page->md5_checks().value(QStringLiteral("vexa-core")));
    EXPECT_FALSE(QFileInfo::exists(stored(QStringLiteral("core")))) << "a damaged file never waits for the install";
    ASSERT_EQ(script.shownTitles(), QStringList{QStringLiteral("Error")});

    wizard().next();  // the problem box answers Retry: the page stays and fetches again
    EXPECT_EQ(wizard().currentId(), 60);
    ASSERT_EQ(script.shown().size(), 2);
    EXPECT_EQ(script.shown().at(1).text, "Missing file for component(s) vexa-core\n\n");
    EXPECT_EQ(script.shown().at(1).icon, QMessageBox::Critical);

    ASSERT_TRUE(waitDownloadsOver());
    EXPECT_TRUE(sameImage(digestLabel("vexa-core"), ":/green_check-16x16.png"));
    EXPECT_TRUE(page->md5_checks().value(QStringLiteral("vexa-core")));
    // The stored file after the retry must carry the original digest, not the damaged one.
    EXPECT_EQ(md5Of([&] {
                  QFile file(stored(QStringLiteral("core")));
                  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
              }()),
              md5Of(good));
    wizard().next();
    EXPECT_EQ(wizard().currentId(), 70) << "the second validation passes";
    EXPECT_EQ(script.shown().size(), 2);
}

TEST_F(DownloadAndVerifyPageTest, OnlyTheFirstErrorIsShownInABox)
{
    script.answer(QStringLiteral("Error"), QMessageBox::Ok);
    script.answer(QStringLiteral("Download problem"), QMessageBox::Ignore);
    // Both packages come from the status500 route, so both fail; the counter reaches 2 while only
    // one error box appears.
    open({record(QStringLiteral("core"), QStringLiteral("status500")),
          record(QStringLiteral("worker"), QStringLiteral("status500"))},
         QStringLiteral("c"), {QStringLiteral("vexa-core"), QStringLiteral("vexa-worker")});
    ASSERT_TRUE(waitDownloadsOver());
    EXPECT_EQ(page->error_count(), 2);
    EXPECT_EQ(script.shownTitles(), QStringList{QStringLiteral("Error")});

    wizard().next();  // Ignore accepts the missing files
    EXPECT_EQ(wizard().currentId(), 70);
    ASSERT_EQ(script.shown().size(), 2);
    EXPECT_EQ(script.shown().at(1).text, "Missing file for component(s) vexa-core, vexa-worker\n\n");
}

TEST_F(DownloadAndVerifyPageTest, CancelStopsEveryDownloadAndLeavesNothingUnverified)
{
    script.answer(QStringLiteral("Download problem"), QMessageBox::Ignore);
    QStringList records;
    QStringList install;
    // The large packages come over the slow route, so downloads are still running when Cancel is
    // clicked.
    for (const char *name : {"big1", "big2", "big3", "big4"}) {
        records << record(QString::fromLatin1(name), QStringLiteral("slow"));
        install << QStringLiteral("vexa-") + QString::fromLatin1(name);
    }
    open(records, QStringLiteral("c"), install);
    // Waits until big1 reports progress, so the cancel lands during a running transfer.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [this] { return page->progressRow(QStringLiteral("vexa-big1"))->bar()->value() > 0; }, kWaitMs));
    ASSERT_TRUE(page->cancelButton()->isEnabled());
    EXPECT_FALSE(goOnEnabled());

    page->cancelButton()->click();
    ASSERT_TRUE(waitDownloadsOver());
    EXPECT_EQ(page->subTitle(), "Downloaded");
    EXPECT_FALSE(page->cancelButton()->isEnabled());
    for (const char *name : {"big1", "big2", "big3", "big4"})
        EXPECT_FALSE(QFileInfo::exists(stored(QString::fromLatin1(name)))) << name;
    EXPECT_TRUE(sameImage(digestLabel("vexa-big1"), ":/warning-16x16.png"));
    QFile log(served->filePath(QStringLiteral("http.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains("/slow/big4.deb")) << "the queued download never started";
    EXPECT_EQ(page->error_count(), 0) << "a cancelled download is no error";

    wizard().next();
    ASSERT_EQ(script.shownTitles(), QStringList{QStringLiteral("Download problem")});
    EXPECT_EQ(script.shown().at(0).text,
              "Missing file for component(s) vexa-big1, vexa-big2, vexa-big3, vexa-big4\n\n");
    EXPECT_EQ(wizard().currentId(), 70);
}

TEST_F(DownloadAndVerifyPageTest, DownloadOnlyEndsTheWizardHere)
{
    const struct {
        const char *group;
        bool last;
    } cases[] = {{"d", true}, {"c", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.group);
        open({record(QStringLiteral("core"))}, QString::fromLatin1(c.group), {QStringLiteral("vexa-core")});
        ASSERT_TRUE(waitDownloadsOver());
        EXPECT_EQ(page->isFinalPage(), c.last);
        EXPECT_EQ(wizard().button(QWizard::FinishButton)->isVisible(), c.last);
        EXPECT_EQ(page->nextId(), c.last ? -1 : 70);
        EXPECT_TRUE(QFileInfo::exists(stored(QStringLiteral("core"))));
        // Removing the file makes the next case download afresh, so its exists check proves a new
        // download.
        QFile::remove(stored(QStringLiteral("core")));
    }
}

TEST_F(DownloadAndVerifyPageTest, UpgradeAndRemovalTakeTheListsFromWhatIsInstalled)
{
    // Only vexa-core answers as installed, at 7.4-2; every other query falls to the default
    // failure, so vexa-worker counts as not installed.
    runner.answer(QStringList{"/usr/bin/dpkg-query", "-W", "-f=${Status} ${Version}\\n", "vexa-core"},
                  CommandResult{0, "install ok installed 7.4-2\n", {}});
    const struct {
        const char *group;
        const char *install;
        QStringList rows;
    } cases[] = {
        {"u", "['vexa-core']", {"vexa-core"}},
        {"n", "[]", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.group);
        open({record(QStringLiteral("core")), record(QStringLiteral("worker"))}, QString::fromLatin1(c.group),
             {QStringLiteral("vexa-worker")});
        EXPECT_EQ(fields->install.text(), c.install);
        EXPECT_EQ(fields->uninstall.text(), "['vexa-core']");
        for (const char *name : {"vexa-core", "vexa-worker"})
            EXPECT_EQ(page->nameLabel(QString::fromLatin1(name)) != nullptr, c.rows.contains(QString::fromLatin1(name)))
                << name;
        ASSERT_TRUE(waitDownloadsOver());
        // Core is downloaded only when it has a row, that is, in the upgrade case.
        EXPECT_EQ(QFileInfo::exists(stored(QStringLiteral("core"))), !c.rows.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(stored(QStringLiteral("worker"))));
        QFile::remove(stored(QStringLiteral("core")));
    }
}

}  // namespace
