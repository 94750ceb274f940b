// The finished page offscreen: after an install against the sample farm on loopback (discovery,
// the kickstart path, the administrator grant and the test jobs really run on the farm's worker),
// and after an uninstall (the clean-up rows by platform, each button calling its hook).
#include "sampleFarmProcess.h"
#include "stages/tests/finishedTestSupport.h"
#include "tests/support/tempRoot.h"
#include "tests/support/widgetNames.h"
#include "utils/base/platform.h"
#include "utils/brand/messageBoxes.h"
#include "utils/core/registration.h"
#include "utils/discovery/jobWatcher.h"
#include "utils/discovery/pingWorker.h"
#include "vx/configOperations.h"
#include "wizard/finishedPage.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWizard>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Exercises FinishedPage in a real QWizard. Page 70 is a FieldsPage of line edits registered under
// the field names the finished page reads, and page 80 is the finished page itself. build() wires
// the page's model to test hooks: installed versions from a map, GUI folders under the work
// directory, a URL recorder and an interpreter runner. It also shortens ping and watcher intervals
// and fills the fields, and enterPage() then moves the wizard onto the page. Unit tests check
// visible rows, labels and the hook calls recorded by RecordingActions. FinishedPageOnFarm runs
// against a loopback sample farm and writes kConfPath to point at the farm's supervisor before
// entering the page.
const QString kConfPath = testsupport::useBuiltCoreWithPrivateConf();

// The fields the earlier pages register, as plain line edits.
class FieldsPage : public QWizardPage {
public:
    FieldsPage()
    {
        // Each name is registered without a property, so for a QLineEdit the wizard field follows
        // its text.
        for (const char *name : {"install_components", "uninstall_components", "selected_manifest_os_key",
                                 "manifest_file_path", "install_username", "vks_load_path", "vks_save_path"}) {
            auto *edit = new QLineEdit(this);
            registerField(QString::fromLatin1(name), edit);
            edits.insert(QString::fromLatin1(name), edit);
        }
    }
    void set(const char *name, const QString &value) { edits.value(QString::fromLatin1(name))->setText(value); }
    QMap<QString, QLineEdit *> edits;
};

// A widget of the page by its objectName; a missing one fails the test.
template <typename Widget = QWidget>
Widget *named(const QWidget *page, const char *name)
{
    // findChild searches all descendants, so widgets inside nested layouts and containers are
    // found too.
    Widget *widget = page->findChild<Widget *>(QString::fromLatin1(name));
    // Throwing instead of returning null makes a renamed or missing widget fail the test with its
    // name, rather than crash on a null dereference.
    if (!widget)
        throw std::runtime_error(std::string("the page has no widget named ") + name);
    return widget;
}

class FinishedPageTest : public ::testing::Test {
protected:
    // Builds the wizard; `installed` answers the page's installed-version questions.
    void build(const QMap<QString, QString> &installed, const QStringList &install, const QStringList &uninstall,
               const QString &supervisorVersion = QStringLiteral("7.5-1"))
    {
        fields_ = new FieldsPage;
        // The page is given calls_, so each clean-up button and grant records into the shared
        // RecordingActions.
        page_ = new FinishedPage(calls_);
        FinishedModel *model = page_->model();
        // The map is captured by value; a name not in it answers nullopt, meaning not installed.
        model->setInstalledVersion([installed](const QString &name) -> std::optional<QString> {
            if (installed.contains(name))
                return installed.value(name);
            return std::nullopt;
        });
        // Two folders are searched: "none" is never created, and "bin" is created only by the GUI
        // test.
        model->setGuiFolders(
            [this] { return QStringList{work_.filePath(QStringLiteral("none")), work_.filePath(QStringLiteral("bin"))}; });
        model->setUrlOpener([this](const QString &url) { opened_ << url; });
        // nullopt means no interpreter answered, so no version warning can be built from it.
        model->setInterpreterRunner([](const QString &, const QStringList &) { return std::optional<QString>(); });
        for (PingWorker *ping : {model->supervisorPing(), model->workerPing()}) {
            // Retries every 20 ms with discovery capped at 2 s, which keeps tests that never reach
            // a farm short.
            ping->setTryIntervalMs(20);
            ping->setAllowedDiscoveryTimeInSeconds(2);
        }
        for (JobWatcher *watcher : {model->simpleWatcher(), model->readWatcher(), model->writeWatcher()})
            watcher->setPollIntervalMs(100);

        // The same helper formats both lists, so the page reads them back in its own format.
        fields_->set("install_components", registration::componentListText(install));
        fields_->set("uninstall_components", registration::componentListText(uninstall));
        fields_->set("selected_manifest_os_key", QStringLiteral("Ubuntu-22.04-amd64"));
        fields_->set("manifest_file_path",
                     testsupport::writeFile(work_, QStringLiteral("m.vmf"), finishedTests::manifestText(supervisorVersion)));
        // wizard_ is a fixture member, so build() is meant to run once per test.
        wizard_.setPage(70, fields_);
        wizard_.setPage(80, page_);
        wizard_.setStartId(70);
        wizard_.show();
    }

    void enterPage() { wizard_.next(); }

    // Visibility is relative to the page, so a row counts as shown whenever the page would display
    // it, whatever the offscreen window state.
    bool shown(const char *name) const { return named(page_, name)->isVisibleTo(page_); }
    template <typename Widget = QWidget>
    Widget *widget(const char *name) const
    {
        return named<Widget>(page_, name);
    }
    QString text(const char *label) const { return widget<QLabel>(label)->text(); }
    bool enabled(const char *name) const { return widget(name)->isEnabled(); }

    QTemporaryDir work_;
    messageBoxes::Script script_{[](const QString &why) { ADD_FAILURE() << why.toStdString(); }};
    // Tests that need Windows add an inner override on top of this one.
    platform::ScopedOverride onLinux_{platform::Os::Linux};
    QWizard wizard_;
    FieldsPage *fields_ = nullptr;
    FinishedPage *page_ = nullptr;
    // Shared with the page, so calls stay readable after the page records them.
    std::shared_ptr<finishedTests::RecordingActions> calls_ = std::make_shared<finishedTests::RecordingActions>();
    QStringList opened_;
};

}  // namespace

TEST_F(FinishedPageTest, AfterAnUninstallTheCleanUpRowsShowAndEachButtonCallsItsHook)
{
    // Nothing is installed and both components were removed, so only clean-up rows should appear.
    build({}, {}, {"vexa-supervisor", "vexa-worker"});
    // Exactly one database error box is expected, as the count check below confirms.
    script_.answer("DB Error", QMessageBox::Ok);
    enterPage();
    EXPECT_EQ(page_->title(), QStringLiteral("Complete"));
    EXPECT_TRUE(page_->subTitle().startsWith("Vexa! components have been uninstalled."));
    for (const char *hidden : {"supervisorLabel", "launchGuiButton", "docsButton", "simpleJobButton", "kickstartTitle",
                               "adminNoteLabel"})
        EXPECT_FALSE(shown(hidden)) << hidden;
    const FinishedModel *model = page_->model();
    // After an uninstall neither discovery ping is started at all.
    EXPECT_FALSE(model->supervisorPing()->isRunning() || model->supervisorPing()->isFinished());
    EXPECT_FALSE(model->workerPing()->isRunning() || model->workerPing()->isFinished());
    EXPECT_EQ(model->uninstalledComponents().value("vexa-supervisor"), "7.5-1");
    EXPECT_TRUE(model->installedComponents().isEmpty());

    // Each button is clicked in order, and the recorded hook names must come in that same order.
    for (const char *button : {"removeVexasupeButton", "removeDatabaseButton", "removeLogsButton",
                               "removeVexaproxyButton", "removeDirectoriesButton"}) {
        ASSERT_TRUE(shown(button)) << button;
        widget<QPushButton>(button)->click();
    }
    EXPECT_EQ(calls_->names, (QStringList{"vexasupe", "db", "logs", "vexaproxy", "dirs"}));
    // 7.5 is taken from the manifest's supervisor version 7.5-1.
    EXPECT_EQ(calls_->dbVersions, QList<double>{7.5});
    EXPECT_EQ(text("removeVexasupeLabel"), "'vexasupe' user successfuly removed");
    EXPECT_EQ(text("removeVexaproxyLabel"), "'vexaproxy' could not be removed.  You must remove this account by hand.");
    EXPECT_EQ(text("removeLogsLabel"), "Local logs removed.");
    EXPECT_FALSE(enabled("removeVexasupeButton"));
    EXPECT_FALSE(enabled("removeLogsButton"));
    EXPECT_TRUE(enabled("removeDirectoriesButton"));
    ASSERT_EQ(script_.shown().size(), 1);
    EXPECT_EQ(script_.shown().at(0).title, "DB Error");
    EXPECT_EQ(script_.shown().at(0).text, "Could not connect to database. Cannot remove db entries.");
    EXPECT_TRUE(calls_->users.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return page_->isComplete(); }, 5000));
    EXPECT_EQ(testsupport::unnamedWidgets(page_), QStringList());
}

TEST_F(FinishedPageTest, CleanUpRowsFollowThePlatformAndTheSupervisorVersion)
{
    struct Row {
        const char *name;
        platform::Os os;
        QString version;
        QStringList uninstall;
        QMap<QString, QString> installed;
        QList<bool> rows;  // vexasupe, database, logs, vexaproxy, directories
    };
    // The flags follow the order in the Row comment. The last row has the supervisor still
    // installed, so no clean-up row shows.
    const QList<Row> rows{
        {"windows supervisor before 7", platform::Os::Windows, "6.10-2", {"vexa-supervisor"}, {{"vexa-core", "1"}}, {false, false, true, false, false}},
        {"windows supervisor 7", platform::Os::Windows, "7.0-0", {"vexa-supervisor"}, {{"vexa-core", "1"}}, {false, true, true, false, false}},
        {"linux supervisor before 7", platform::Os::Linux, "6.2-0", {"vexa-supervisor"}, {{"vexa-core", "1"}}, {true, true, true, false, false}},
        {"linux worker only", platform::Os::Linux, "7.5-1", {"vexa-worker"}, {{"vexa-core", "1"}, {"vexa-supervisor", "1"}}, {false, false, true, true, false}},
        {"windows worker, nothing left", platform::Os::Windows, "7.5-1", {"vexa-worker"}, {}, {false, false, true, false, true}},
        {"listed but still installed", platform::Os::Linux, "7.5-1", {"vexa-supervisor"}, {{"vexa-supervisor", "7.5-1"}}, {false, false, false, false, false}},
    };
    for (const Row &row : rows) {
        // Scoped to one iteration, on top of the fixture's Linux override.
        platform::ScopedOverride os(row.os);
        auto *page = new FinishedPage;
        // Captures row by reference; the page and its wizard are destroyed at the end of the same
        // iteration, so the reference stays valid.
        page->model()->setInstalledVersion([&row](const QString &name) -> std::optional<QString> {
            if (row.installed.contains(name))
                return row.installed.value(name);
            return std::nullopt;
        });
        page->model()->setGuiFolders([] { return QStringList(); });
        page->model()->setInterpreterRunner(
            [](const QString &, const QStringList &) { return std::optional<QString>(QStringLiteral("3.13")); });
        FieldsPage *fields = new FieldsPage;
        fields->set("uninstall_components", registration::componentListText(row.uninstall));
        fields->set("install_components", "[]");
        fields->set("selected_manifest_os_key", "Ubuntu-22.04-amd64");
        fields->set("manifest_file_path", testsupport::writeFile(work_, QString::fromLatin1(row.name) + ".vmf",
                                                                 finishedTests::manifestText(row.version)));
        // A local wizard per row owns both pages, so no page outlives its row.
        QWizard wizard;
        wizard.setPage(70, fields);
        wizard.setPage(80, page);
        wizard.setStartId(70);
        wizard.show();
        wizard.next();
        QList<bool> seen;
        for (const char *button : {"removeVexasupeButton", "removeDatabaseButton", "removeLogsButton",
                                   "removeVexaproxyButton", "removeDirectoriesButton"})
            seen << named(page, button)->isVisibleTo(page);
        EXPECT_EQ(seen, row.rows) << row.name;
    }
}

TEST_F(FinishedPageTest, WithoutAGuiTheLaunchButtonHidesAndWithOneItIsNamedByItsPath)
{
    build({{"vexa-core", "7.5-1"}}, {"vexa-core"}, {});
    // The GUI script lies in the "bin" folder that build() returns from setGuiFolders.
    QDir().mkpath(work_.filePath("bin"));
    testsupport::writeFile(work_, QStringLiteral("bin/vexaui"), "#!/bin/sh\n");
    // Replaced after build() so that VexaUI also counts as installed, which the launch button
    // needs alongside the file.
    page_->model()->setInstalledVersion([](const QString &name) -> std::optional<QString> {
        if (name == QLatin1String("VexaUI") || name == QLatin1String("vexa-core"))
            return QStringLiteral("1");
        return std::nullopt;
    });
    enterPage();
    EXPECT_TRUE(shown("launchGuiButton"));
    EXPECT_TRUE(enabled("launchGuiButton"));
    EXPECT_EQ(widget<QPushButton>("launchGuiButton")->text(), "Launch Vexa! UI");
    EXPECT_EQ(page_->model()->guiPath(), work_.filePath("bin/vexaui"));
    // The docs button goes through the URL opener hook, which only records the address.
    widget<QPushButton>("docsButton")->click();
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_TRUE(opened_.at(0).startsWith("http"));
}

TEST_F(FinishedPageTest, NoGuiFoundHidesTheLaunchButtonAndAFinishedRunFromAKickstartHidesItsRows)
{
    build({{"vexa-core", "7.5-1"}}, {"vexa-core"}, {});
    // Both kickstart paths name existing files.
    fields_->set("vks_load_path", testsupport::writeFile(work_, QStringLiteral("in.vks"), "x"));
    fields_->set("vks_save_path", testsupport::writeFile(work_, QStringLiteral("out.vks"), "x"));
    enterPage();
    EXPECT_FALSE(shown("launchGuiButton"));
    EXPECT_TRUE(page_->model()->guiPath().isEmpty());
    EXPECT_FALSE(shown("kickstartTitle"));
    EXPECT_FALSE(shown("kickstartPath"));
    EXPECT_FALSE(shown("kickstartHint"));
    EXPECT_FALSE(shown("simpleJobButton"));
    EXPECT_FALSE(shown("workerLabel"));
}

TEST_F(FinishedPageTest, WorkerReportsAreShownWithTheirMode)
{
    build({}, {}, {"vexa-worker"});
    // The second argument is the mode, which appears in parentheses in the label.
    page_->model()->updateWorkerDiscovery("{'address': '127.0.0.1', 'version': '7.5-1'}", "desktop");
    EXPECT_EQ(text("workerLabel"), "Local worker found running verision 7.5-1 (desktop)");
    page_->model()->updateWorkerDiscovery("{}", "Unknown");
    EXPECT_EQ(text("workerLabel"), "No worker found");
}

TEST_F(FinishedPageTest, OnWindowsAfterAWorkerInstallInterpreterWarningsShow)
{
    // Replaces the fixture's Linux override for the rest of this test.
    platform::ScopedOverride onWindows(platform::Os::Windows);
    build({{"vexa-worker", "7.5-1"}}, {"vexa-worker"}, {});
    QStringList asked;
    // Records each program asked; python reports 2.7, outside the supported range, and perl
    // reports 5.42.0.
    page_->model()->setInterpreterRunner([&asked](const QString &program, const QStringList &) {
        asked << program;
        return std::optional<QString>(program == QLatin1String("python") ? QStringLiteral("2.7") : QStringLiteral("5.42.0"));
    });
    enterPage();
    // Python is asked before perl, and each is asked once.
    EXPECT_EQ(asked, (QStringList{"python", "perl"}));
    EXPECT_TRUE(shown("pythonWarningLabel"));
    EXPECT_EQ(text("pythonWarningLabel"),
              "WARNING! Incompatible Python v2.7 in $PATH. Jobtypes that rely on Python will not function properly. "
              "Supported Python versions are: 3.6-3.14.");
    EXPECT_TRUE(widget("pythonWarningLabel")->font().bold());
    EXPECT_FALSE(shown("perlWarningLabel"));
}

// The whole page after an install, on the sample farm: this machine's worker carries the machine's
// host name, so the supervisor recognises it and the test jobs really run there.
class FinishedPageOnFarm : public FinishedPageTest {
protected:
    void SetUp() override
    {
        // Both checks must pass before any farm test; on failure the supervisor log is printed.
        ASSERT_TRUE(vx::available());
        ASSERT_TRUE(farm_.ready()) << farm_.supervisor().log().toStdString();
    }
    // Clears the supervisor setting so the next test starts without one.
    void TearDown() override { vx::setsupervisor(QString()); }

    void writeConf(const QString &domain)
    {
        // Truncates, so each test's config fully replaces the previous one.
        QFile conf(kConfPath);
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write(QStringLiteral("vx_supervisor = %1\nvx_domain = %2\n").arg(farm_.supervisor().endpoint(), domain).toUtf8());
    }

    void waitForDiscovery()
    {
        // Each label gets up to 60 s to leave its "Looking" text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !text("supervisorLabel").startsWith("Looking"); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !text("workerLabel").startsWith("Looking"); }, 60000));
    }

    // The worker carries this machine's host name, and the farm runs under domain farm-one.
    testsupport::LoopbackSampleFarm farm_{QHostInfo::localHostName(), {},
                                          {QStringLiteral("--domain"), QStringLiteral("farm-one")}};
};

TEST_F(FinishedPageOnFarm, AfterAnInstallDiscoveryGrantKickstartAndTheThreeTestJobs)
{
    // The same domain as the farm, so discovery succeeds without retries.
    writeConf("farm-one");
    build({{"vexa-core", "7.5-1"}, {"vexa-supervisor", "7.5-1"}, {"vexa-worker", "7.5-1"}},
          {"vexa-core", "vexa-supervisor", "vexa-worker"}, {});
    fields_->set("install_username", "nobody");
    const QString saved = testsupport::writeFile(work_, QStringLiteral("saved kickstart.vks"), "x");
    fields_->set("vks_save_path", saved);
    enterPage();
    const FinishedModel *model = page_->model();

    EXPECT_EQ(page_->title(), "Finished/Testing");
    EXPECT_TRUE(page_->subTitle().endsWith("run through the optional test jobs below."));
    // With supervisor 7.5-1 the database hook is "pgsql"; the 6.2-0 test below expects "mysql".
    EXPECT_EQ(calls_->names, QStringList{"pgsql"});
    EXPECT_EQ(calls_->users, QStringList{"nobody"});
    EXPECT_TRUE(shown("adminNoteLabel"));
    EXPECT_EQ(text("adminNoteLabel"), "Added user 'nobody' to the Vexa user database as an admin");
    EXPECT_TRUE(shown("kickstartPath"));
    EXPECT_EQ(widget<QPlainTextEdit>("kickstartPath")->toPlainText(), saved);
    EXPECT_TRUE(widget<QPlainTextEdit>("kickstartPath")->isReadOnly());
    EXPECT_FALSE(shown("removeDirectoriesButton"));
    // Finish stays disabled until discovery has finished.
    EXPECT_FALSE(wizard_.button(QWizard::FinishButton)->isEnabled());

    waitForDiscovery();
    // The second word of the label is taken from the label itself, so only the endpoint and the
    // domain are checked.
    EXPECT_EQ(text("supervisorLabel"), QStringLiteral("Using %1 supervisor at %2 (vx_domain: farm-one)")
                                           .arg(text("supervisorLabel").section(' ', 1, 1), farm_.supervisor().endpoint()));
    EXPECT_EQ(model->discoveryRetries(), 0);
    EXPECT_EQ(model->farmHostName().value_or("none"), QHostInfo::localHostName());
    ASSERT_TRUE(enabled("simpleJobButton"));
    EXPECT_FALSE(enabled("readJobButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard_.button(QWizard::FinishButton)->isEnabled(); }, 5000));

    widget<QPushButton>("simpleJobButton")->click();
    ASSERT_TRUE(model->simpleJobId().has_value());
    EXPECT_FALSE(enabled("simpleJobButton"));
    EXPECT_TRUE(enabled("readJobButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->simpleWatcher()->isFinished(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(text("simpleJobLabel"), QStringLiteral("status: Success! (Job ID %1)").arg(*model->simpleJobId()));
    EXPECT_EQ(widget("simpleJobLabel")->styleSheet(), "QLabel {color:green;}");

    QTemporaryDir share;
    testsupport::letJobsWrite(share);
    const QString readable = testsupport::writeFile(share, QStringLiteral("a file.txt"), "x");
    // Readable by others, so a job running under a different account can read it.
    QFile::setPermissions(readable, QFile::permissions(readable) | QFileDevice::ReadOther);
    // The folder name holds a space and a literal $HOME, and the write job must still create its
    // file there.
    const QString outDir = share.filePath(QStringLiteral("out $HOME"));
    ASSERT_TRUE(QDir().mkpath(outDir));
    QFile::setPermissions(outDir, QFile::permissions(share.path()));
    // The first Permissions box is answered Help, which opens the mode documentation checked
    // below; the second is answered Ok.
    script_.answer("Permissions", QMessageBox::Help, QString(), 1);
    script_.answer("Permissions", QMessageBox::Ok);
    script_.answerFile("Choose Any file that should be readable by all computers", readable);
    script_.answerFile("Choose a directory to which Vexa should be able to write", outDir);

    widget<QPushButton>("readJobButton")->click();
    ASSERT_TRUE(model->readJobId().has_value());
    EXPECT_EQ(opened_.size(), 1);
    EXPECT_TRUE(opened_.value(0).endsWith("/display/VEXA/Service+Mode+vs.+Desktop+User+Mode"));
    EXPECT_TRUE(script_.shown().at(0).text.contains("This worker is running in service mode"));
    EXPECT_FALSE(enabled("readJobButton"));
    ASSERT_TRUE(enabled("writeJobButton"));
    widget<QPushButton>("writeJobButton")->click();
    ASSERT_TRUE(model->writeJobId().has_value());
    EXPECT_FALSE(enabled("writeJobButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->readWatcher()->isFinished() && model->writeWatcher()->isFinished(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(text("readJobLabel"), QStringLiteral("status: Success! (Job ID %1)").arg(*model->readJobId()));
    EXPECT_EQ(text("writeJobLabel"), QStringLiteral("status: Success! (Job ID %1)").arg(*model->writeJobId()));
    EXPECT_TRUE(QFile::exists(QDir(outDir).filePath("Vexa_test_file.txt"))) << farm_.worker().log().toStdString();
    EXPECT_EQ(testsupport::unnamedWidgets(page_), QStringList());
}

TEST_F(FinishedPageOnFarm, WriteIntoAFolderTheJobMayNotWriteShowsFailedInRed)
{
    writeConf("farm-one");
    build({{"vexa-worker", "7.5-1"}}, {"vexa-worker"}, {});
    fields_->set("install_username", "nobody");
    enterPage();
    waitForDiscovery();
    ASSERT_TRUE(page_->model()->farmHostName().has_value());
    QTemporaryDir share;
    testsupport::letJobsWrite(share);
    const QString locked = share.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // No write bit for anyone, so the write job must fail.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);
    script_.answer("Permissions", QMessageBox::Ok);
    script_.answerFile("Choose a directory to which Vexa should be able to write", locked);
    // Submits the write job directly instead of clicking its button.
    ASSERT_TRUE(page_->submitFileJob(fileTestJobs::Kind::Write));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page_->model()->writeWatcher()->isFinished(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(text("writeJobLabel"), QStringLiteral("status: failed (Job ID %1)").arg(*page_->model()->writeJobId()));
    EXPECT_EQ(widget("writeJobLabel")->styleSheet(), "QLabel {color:red;}");
}

TEST_F(FinishedPageOnFarm, DomainThatDiffersIsRetriedThirtyTimesThenShown)
{
    // A domain that differs from the farm's makes discovery retry.
    writeConf("another-farm");
    // Supervisor 6.2-0 is also passed as the manifest version, which selects the mysql hook.
    build({{"vexa-supervisor", "6.2-0"}}, {"vexa-supervisor"}, {}, "6.2-0");
    enterPage();
    EXPECT_EQ(calls_->names, QStringList{"mysql"});
    EXPECT_FALSE(shown("adminNoteLabel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text("supervisorLabel").startsWith("Looking"); }, 60000));
    EXPECT_EQ(page_->model()->discoveryRetries(), 30);
    EXPECT_TRUE(text("supervisorLabel").startsWith("Using ")) << text("supervisorLabel").toStdString();
}
