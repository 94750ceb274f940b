// The finished page offscreen: after an install against the sample farm on loopback (discovery,
// the kickstart path, the administrator grant and the test jobs really run on the farm's worker),
// and after an uninstall (the clean-up rows by platform, each button calling its hook).
#include "sampleFarmProcess.h"
#include "tests/support/tempRoot.h"
#include "utils/base/platform.h"
#include "utils/brand/messageBoxes.h"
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

namespace {

const QString kConfPath = testsupport::useBuiltCoreWithPrivateConf();

const char *kManifest = R"(
version = '7.5-1'
all_components = {'Ubuntu-22.04-amd64': [
    {'name': 'vexa-core', 'version': '7.5-1'},
    {'name': 'vexa-supervisor', 'version': '%1'},
    {'name': 'vexa-worker', 'version': '7.5-1'},
]}
)";

// The fields the earlier pages register, as plain line edits.
class FieldsPage : public QWizardPage {
public:
    FieldsPage()
    {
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

struct Calls {
    QStringList names;
    QStringList users;
    QList<double> dbVersions;
};

class FinishedPageTest : public ::testing::Test {
protected:
    // Builds the wizard; `installed` answers the page's installed-version questions.
    void build(const QMap<QString, QString> &installed, const QStringList &install, const QStringList &uninstall,
               const QString &supervisorVersion = QStringLiteral("7.5-1"))
    {
        fields_ = new FieldsPage;
        page_ = new FinishedPage;
        page_->installedVersion = [installed](const QString &name) -> std::optional<QString> {
            if (installed.contains(name))
                return installed.value(name);
            return std::nullopt;
        };
        page_->guiFolders = [this] { return QStringList{work_.filePath(QStringLiteral("none")), work_.filePath(QStringLiteral("bin"))}; };
        page_->openUrl = [this](const QString &url) { opened_ << url; };
        page_->runInterpreter = [](const QString &, const QStringList &) { return std::optional<QString>(); };
        page_->grantAdminPgsql = [this](const QString &user) {
            calls_.names << "pgsql";
            calls_.users << user;
            return QStringLiteral("Added user '%1' to the Vexa user database as an admin").arg(user);
        };
        page_->grantAdminMysql = [this](const QString &user) {
            calls_.names << "mysql";
            calls_.users << user;
            return QString();
        };
        page_->removeVexasupe = [this] { calls_.names << "vexasupe"; return true; };
        page_->removeVexaproxy = [this] { calls_.names << "vexaproxy"; return false; };
        page_->removeLogFiles = [this] { calls_.names << "logs"; return true; };
        page_->removeDatabase = [this](double version) {
            calls_.names << "db";
            calls_.dbVersions << version;
            return QStringList{QStringLiteral("Could not connect to database. Cannot remove db entries.")};
        };
        page_->removeDirectories = [this] { calls_.names << "dirs"; };
        for (PingWorker *ping : {page_->supervisorPing(), page_->workerPing()}) {
            ping->setTryIntervalMs(20);
            ping->setAllowedDiscoveryTimeInSeconds(2);
        }
        for (JobWatcher *watcher : {page_->simpleWatcher(), page_->readWatcher(), page_->writeWatcher()})
            watcher->setPollIntervalMs(100);

        fields_->set("install_components", listText(install));
        fields_->set("uninstall_components", listText(uninstall));
        fields_->set("selected_manifest_os_key", QStringLiteral("Ubuntu-22.04-amd64"));
        fields_->set("manifest_file_path",
                     testsupport::writeFile(work_, QStringLiteral("m.vmf"), QString::fromUtf8(kManifest).arg(supervisorVersion).toUtf8()));
        wizard_.setPage(70, fields_);
        wizard_.setPage(80, page_);
        wizard_.setStartId(70);
        wizard_.show();
    }

    void enterPage() { wizard_.next(); }

    static QString listText(const QStringList &names)
    {
        QStringList quoted;
        for (const QString &name : names)
            quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
        return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
    }

    bool shown(QWidget *widget) const { return widget->isVisibleTo(page_); }

    QTemporaryDir work_;
    messageBoxes::Script script_{[](const QString &why) { ADD_FAILURE() << why.toStdString(); }};
    platform::ScopedOverride onLinux_{platform::Os::Linux};
    QWizard wizard_;
    FieldsPage *fields_ = nullptr;
    FinishedPage *page_ = nullptr;
    Calls calls_;
    QStringList opened_;
};

}  // namespace

TEST_F(FinishedPageTest, AfterAnUninstallTheCleanUpRowsShowAndEachButtonCallsItsHook)
{
    build({}, {}, {"vexa-supervisor", "vexa-worker"});
    script_.answer("DB Error", QMessageBox::Ok);
    enterPage();
    EXPECT_EQ(page_->title(), QStringLiteral("Complete"));
    EXPECT_TRUE(page_->subTitle().startsWith("Vexa! components have been uninstalled."));
    for (QWidget *hidden : {static_cast<QWidget *>(page_->supervisorLabel), static_cast<QWidget *>(page_->launchButton),
                            static_cast<QWidget *>(page_->docsButton), static_cast<QWidget *>(page_->simpleButton),
                            static_cast<QWidget *>(page_->kickstartTitle), static_cast<QWidget *>(page_->adminNote)})
        EXPECT_FALSE(shown(hidden)) << hidden->metaObject()->className();
    EXPECT_FALSE(page_->supervisorPing()->isRunning() || page_->supervisorPing()->isFinished());
    EXPECT_FALSE(page_->workerPing()->isRunning() || page_->workerPing()->isFinished());
    EXPECT_EQ(page_->uninstalledComponents.value("vexa-supervisor"), "7.5-1");
    EXPECT_TRUE(page_->installedComponents.isEmpty());

    for (QPushButton *button : {page_->vexasupeButton, page_->databaseButton, page_->logsButton,
                                page_->vexaproxyButton, page_->directoriesButton}) {
        ASSERT_TRUE(shown(button)) << button->text().toStdString();
        button->click();
    }
    EXPECT_EQ(calls_.names, (QStringList{"vexasupe", "db", "logs", "vexaproxy", "dirs"}));
    EXPECT_EQ(calls_.dbVersions, QList<double>{7.5});
    EXPECT_EQ(page_->vexasupeLabel->text(), "'vexasupe' user successfuly removed");
    EXPECT_EQ(page_->vexaproxyLabel->text(), "'vexaproxy' could not be removed.  You must remove this account by hand.");
    EXPECT_EQ(page_->logsLabel->text(), "Local logs removed.");
    EXPECT_FALSE(page_->vexasupeButton->isEnabled());
    EXPECT_FALSE(page_->logsButton->isEnabled());
    EXPECT_TRUE(page_->directoriesButton->isEnabled());
    ASSERT_EQ(script_.shown().size(), 1);
    EXPECT_EQ(script_.shown().at(0).title, "DB Error");
    EXPECT_EQ(script_.shown().at(0).text, "Could not connect to database. Cannot remove db entries.");
    EXPECT_TRUE(calls_.users.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return page_->isComplete(); }, 5000));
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
    const QList<Row> rows{
        {"windows supervisor before 7", platform::Os::Windows, "6.10-2", {"vexa-supervisor"}, {{"vexa-core", "1"}}, {false, false, true, false, false}},
        {"windows supervisor 7", platform::Os::Windows, "7.0-0", {"vexa-supervisor"}, {{"vexa-core", "1"}}, {false, true, true, false, false}},
        {"linux supervisor before 7", platform::Os::Linux, "6.2-0", {"vexa-supervisor"}, {{"vexa-core", "1"}}, {true, true, true, false, false}},
        {"linux worker only", platform::Os::Linux, "7.5-1", {"vexa-worker"}, {{"vexa-core", "1"}, {"vexa-supervisor", "1"}}, {false, false, true, true, false}},
        {"windows worker, nothing left", platform::Os::Windows, "7.5-1", {"vexa-worker"}, {}, {false, false, true, false, true}},
        {"listed but still installed", platform::Os::Linux, "7.5-1", {"vexa-supervisor"}, {{"vexa-supervisor", "7.5-1"}}, {false, false, false, false, false}},
    };
    for (const Row &row : rows) {
        platform::ScopedOverride os(row.os);
        auto *page = new FinishedPage;
        page->installedVersion = [&row](const QString &name) -> std::optional<QString> {
            if (row.installed.contains(name))
                return row.installed.value(name);
            return std::nullopt;
        };
        page->guiFolders = [] { return QStringList(); };
        page->runInterpreter = [](const QString &, const QStringList &) { return std::optional<QString>(QStringLiteral("3.13")); };
        FieldsPage *fields = new FieldsPage;
        fields->set("uninstall_components", listText(row.uninstall));
        fields->set("install_components", "[]");
        fields->set("selected_manifest_os_key", "Ubuntu-22.04-amd64");
        fields->set("manifest_file_path", testsupport::writeFile(work_, QString::fromLatin1(row.name) + ".vmf",
                                                                 QString::fromUtf8(kManifest).arg(row.version).toUtf8()));
        QWizard wizard;
        wizard.setPage(70, fields);
        wizard.setPage(80, page);
        wizard.setStartId(70);
        wizard.show();
        wizard.next();
        const QList<bool> seen{page->vexasupeButton->isVisibleTo(page), page->databaseButton->isVisibleTo(page),
                               page->logsButton->isVisibleTo(page), page->vexaproxyButton->isVisibleTo(page),
                               page->directoriesButton->isVisibleTo(page)};
        EXPECT_EQ(seen, row.rows) << row.name;
    }
}

TEST(FinishedPageVersion, VersionNumberKeepsTwoParts)
{
    EXPECT_DOUBLE_EQ(FinishedPage::versionNumber("7.5-0"), 7.5);
    EXPECT_DOUBLE_EQ(FinishedPage::versionNumber("6.10-2"), 6.1);
    EXPECT_DOUBLE_EQ(FinishedPage::versionNumber("7-1"), 7.1);
    EXPECT_DOUBLE_EQ(FinishedPage::versionNumber("10.2.3"), 10.2);
}

TEST_F(FinishedPageTest, WithoutAGuiTheLaunchButtonHidesAndWithOneItIsNamedByItsPath)
{
    build({{"vexa-core", "7.5-1"}}, {"vexa-core"}, {});
    QDir().mkpath(work_.filePath("bin"));
    testsupport::writeFile(work_, QStringLiteral("bin/vexaui"), "#!/bin/sh\n");
    page_->installedVersion = [](const QString &name) -> std::optional<QString> {
        if (name == QLatin1String("VexaUI") || name == QLatin1String("vexa-core"))
            return QStringLiteral("1");
        return std::nullopt;
    };
    enterPage();
    EXPECT_TRUE(shown(page_->launchButton));
    EXPECT_TRUE(page_->launchButton->isEnabled());
    EXPECT_EQ(page_->launchButton->text(), "Launch Vexa! UI");
    EXPECT_EQ(page_->guiPath, work_.filePath("bin/vexaui"));
    page_->docsButton->click();
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_TRUE(opened_.at(0).startsWith("http"));
}

TEST_F(FinishedPageTest, NoGuiFoundHidesTheLaunchButtonAndAFinishedRunFromAKickstartHidesItsRows)
{
    build({{"vexa-core", "7.5-1"}}, {"vexa-core"}, {});
    fields_->set("vks_load_path", testsupport::writeFile(work_, QStringLiteral("in.vks"), "x"));
    fields_->set("vks_save_path", testsupport::writeFile(work_, QStringLiteral("out.vks"), "x"));
    enterPage();
    EXPECT_FALSE(shown(page_->launchButton));
    EXPECT_TRUE(page_->guiPath.isEmpty());
    EXPECT_FALSE(shown(page_->kickstartTitle));
    EXPECT_FALSE(shown(page_->kickstartPath));
    EXPECT_FALSE(shown(page_->kickstartHint));
    EXPECT_FALSE(shown(page_->simpleButton));
    EXPECT_FALSE(shown(page_->workerLabel));
}

TEST_F(FinishedPageTest, WorkerReportsAreShownWithTheirMode)
{
    build({}, {}, {"vexa-worker"});
    page_->updateWorkerDiscovery("{'address': '127.0.0.1', 'version': '7.5-1'}", "desktop");
    EXPECT_EQ(page_->workerLabel->text(), "Local worker found running verision 7.5-1 (desktop)");
    page_->updateWorkerDiscovery("{}", "Unknown");
    EXPECT_EQ(page_->workerLabel->text(), "No worker found");
}

TEST_F(FinishedPageTest, OnWindowsAfterAWorkerInstallInterpreterWarningsShow)
{
    platform::ScopedOverride onWindows(platform::Os::Windows);
    build({{"vexa-worker", "7.5-1"}}, {"vexa-worker"}, {});
    QStringList asked;
    page_->runInterpreter = [&asked](const QString &program, const QStringList &) {
        asked << program;
        return std::optional<QString>(program == QLatin1String("python") ? QStringLiteral("2.7") : QStringLiteral("5.42.0"));
    };
    enterPage();
    EXPECT_EQ(asked, (QStringList{"python", "perl"}));
    EXPECT_TRUE(shown(page_->pythonWarning));
    EXPECT_EQ(page_->pythonWarning->text(),
              "WARNING! Incompatible Python v2.7 in $PATH. Jobtypes that rely on Python will not function properly. "
              "Supported Python versions are: 3.6-3.14.");
    EXPECT_TRUE(page_->pythonWarning->font().bold());
    EXPECT_FALSE(shown(page_->perlWarning));
}

// The whole page after an install, on the sample farm: this machine's worker carries the machine's
// host name, so the supervisor recognises it and the test jobs really run there.
class FinishedPageOnFarm : public FinishedPageTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vx::available());
        ASSERT_TRUE(farm_.ready()) << farm_.supervisor().log().toStdString();
    }
    void TearDown() override { vx::setsupervisor(QString()); }

    void writeConf(const QString &domain)
    {
        QFile conf(kConfPath);
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write(QStringLiteral("vx_supervisor = %1\nvx_domain = %2\n").arg(farm_.supervisor().endpoint(), domain).toUtf8());
    }

    void waitForDiscovery()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page_->supervisorLabel->text().startsWith("Looking"); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page_->workerLabel->text().startsWith("Looking"); }, 60000));
    }

    testsupport::SampleFarm farm_{QHostInfo::localHostName(), {}, {QStringLiteral("--domain"), QStringLiteral("farm-one")}};
};

TEST_F(FinishedPageOnFarm, AfterAnInstallDiscoveryGrantKickstartAndTheThreeTestJobs)
{
    writeConf("farm-one");
    build({{"vexa-core", "7.5-1"}, {"vexa-supervisor", "7.5-1"}, {"vexa-worker", "7.5-1"}},
          {"vexa-core", "vexa-supervisor", "vexa-worker"}, {});
    fields_->set("install_username", "nobody");
    const QString saved = testsupport::writeFile(work_, QStringLiteral("saved kickstart.vks"), "x");
    fields_->set("vks_save_path", saved);
    enterPage();

    EXPECT_EQ(page_->title(), "Finished/Testing");
    EXPECT_TRUE(page_->subTitle().endsWith("run through the optional test jobs below."));
    EXPECT_EQ(calls_.names, QStringList{"pgsql"});
    EXPECT_EQ(calls_.users, QStringList{"nobody"});
    EXPECT_TRUE(shown(page_->adminNote));
    EXPECT_EQ(page_->adminNote->text(), "Added user 'nobody' to the Vexa user database as an admin");
    EXPECT_TRUE(shown(page_->kickstartPath));
    EXPECT_EQ(page_->kickstartPath->toPlainText(), saved);
    EXPECT_TRUE(page_->kickstartPath->isReadOnly());
    EXPECT_FALSE(shown(page_->directoriesButton));
    EXPECT_FALSE(wizard_.button(QWizard::FinishButton)->isEnabled());

    waitForDiscovery();
    EXPECT_EQ(page_->supervisorLabel->text(),
              QStringLiteral("Using %1 supervisor at %2 (vx_domain: farm-one)")
                  .arg(page_->supervisorLabel->text().section(' ', 1, 1), farm_.supervisor().endpoint()));
    EXPECT_EQ(page_->discoveryRetries, 0);
    EXPECT_EQ(page_->farmHostName.value_or("none"), QHostInfo::localHostName());
    ASSERT_TRUE(page_->simpleButton->isEnabled());
    EXPECT_FALSE(page_->readButton->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard_.button(QWizard::FinishButton)->isEnabled(); }, 5000));

    page_->simpleButton->click();
    ASSERT_TRUE(page_->simpleJobId.has_value());
    EXPECT_FALSE(page_->simpleButton->isEnabled());
    EXPECT_TRUE(page_->readButton->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page_->simpleWatcher()->isFinished(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(page_->simpleLabel->text(), QStringLiteral("status: Success! (Job ID %1)").arg(*page_->simpleJobId));
    EXPECT_EQ(page_->simpleLabel->styleSheet(), "QLabel {color:green;}");

    QTemporaryDir share;
    testsupport::letJobsWrite(share);
    const QString readable = testsupport::writeFile(share, QStringLiteral("a file.txt"), "x");
    QFile::setPermissions(readable, QFile::permissions(readable) | QFileDevice::ReadOther);
    const QString outDir = share.filePath(QStringLiteral("out $HOME"));
    ASSERT_TRUE(QDir().mkpath(outDir));
    QFile::setPermissions(outDir, QFile::permissions(share.path()));
    script_.answer("Permissions", QMessageBox::Help, QString(), 1);
    script_.answer("Permissions", QMessageBox::Ok);
    script_.answerFile("Choose Any file that should be readable by all computers", readable);
    script_.answerFile("Choose a directory to which Vexa should be able to write", outDir);

    page_->readButton->click();
    ASSERT_TRUE(page_->readJobId.has_value());
    EXPECT_EQ(opened_.size(), 1);
    EXPECT_TRUE(opened_.value(0).endsWith("/display/VEXA/Service+Mode+vs.+Desktop+User+Mode"));
    EXPECT_TRUE(script_.shown().at(0).text.contains("This worker is running in service mode"));
    EXPECT_FALSE(page_->readButton->isEnabled());
    ASSERT_TRUE(page_->writeButton->isEnabled());
    page_->writeButton->click();
    ASSERT_TRUE(page_->writeJobId.has_value());
    EXPECT_FALSE(page_->writeButton->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page_->readWatcher()->isFinished() && page_->writeWatcher()->isFinished(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(page_->readLabel->text(), QStringLiteral("status: Success! (Job ID %1)").arg(*page_->readJobId));
    EXPECT_EQ(page_->writeLabel->text(), QStringLiteral("status: Success! (Job ID %1)").arg(*page_->writeJobId));
    EXPECT_TRUE(QFile::exists(QDir(outDir).filePath("Vexa_test_file.txt"))) << farm_.worker().log().toStdString();
}

TEST_F(FinishedPageOnFarm, WriteIntoAFolderTheJobMayNotWriteShowsFailedInRed)
{
    writeConf("farm-one");
    build({{"vexa-worker", "7.5-1"}}, {"vexa-worker"}, {});
    fields_->set("install_username", "nobody");
    enterPage();
    waitForDiscovery();
    ASSERT_TRUE(page_->farmHostName.has_value());
    QTemporaryDir share;
    testsupport::letJobsWrite(share);
    const QString locked = share.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);
    script_.answer("Permissions", QMessageBox::Ok);
    script_.answerFile("Choose a directory to which Vexa should be able to write", locked);
    ASSERT_TRUE(page_->submitFileJob("write"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page_->writeWatcher()->isFinished(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(page_->writeLabel->text(), QStringLiteral("status: failed (Job ID %1)").arg(*page_->writeJobId));
    EXPECT_EQ(page_->writeLabel->styleSheet(), "QLabel {color:red;}");
}

TEST_F(FinishedPageOnFarm, DomainThatDiffersIsRetriedThirtyTimesThenShown)
{
    writeConf("another-farm");
    build({{"vexa-supervisor", "6.2-0"}}, {"vexa-supervisor"}, {}, "6.2-0");
    enterPage();
    EXPECT_EQ(calls_.names, QStringList{"mysql"});
    EXPECT_FALSE(shown(page_->adminNote));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page_->supervisorLabel->text().startsWith("Looking"); }, 60000));
    EXPECT_EQ(page_->discoveryRetries, 30);
    EXPECT_TRUE(page_->supervisorLabel->text().startsWith("Using ")) << page_->supervisorLabel->text().toStdString();
}
