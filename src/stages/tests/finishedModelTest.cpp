// The finished page's model without widgets: which rows it shows for what the run did, the
// administrator grant it asks for, the launch button it offers, and what the clean-up rows say
// before, during and after their actions.
#include "stages/finishedModel.h"
#include "stages/tests/finishedTestSupport.h"
#include "tests/support/recordingRunner.h"
#include "tests/support/scopedEnv.h"
#include "tests/support/tempRoot.h"
#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/core/registration.h"
#include "utils/discovery/pingWorker.h"

#include <QDir>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Row = FinishedModel::Row;
using Installed = QMap<QString, QString>;

const QString kSupervisor = QStringLiteral("vexa-supervisor");
const QString kWorker = QStringLiteral("vexa-worker");
const QString kCore = QStringLiteral("vexa-core");

}  // namespace

// Rows print by name in failure messages.
void PrintTo(FinishedModel::Row row, std::ostream *os)
{
    *os << QMetaEnum::fromType<FinishedModel::Row>().valueToKey(static_cast<int>(row));
}

namespace {

// Walks FinishedModel::rows() in its own order, so every expected shown list below must follow
// that order too.
QList<Row> shownRows(const FinishedModel &model)
{
    QList<Row> shown;
    for (Row row : FinishedModel::rows()) {
        if (model.row(row).shown)
            shown << row;
    }
    return shown;
}

// A model on a recorded machine: `installed` answers the installed-version questions, no GUI is
// found, both interpreters answer with a version the product does not support, and the searches
// end at once.
struct ModelRun {
    // The interpreter version defaults to "2.7", which the Windows worker case expects to raise
    // both interpreter warnings.
    explicit ModelRun(const Installed &installed, const QString &interpreterVersion = QStringLiteral("2.7"))
    {
        // Captures the map by value, so the lookup stays valid after the constructor returns. A
        // name not in the map reads as not installed.
        model.setInstalledVersion([installed](const QString &name) -> std::optional<QString> {
            if (installed.contains(name))
                return installed.value(name);
            return std::nullopt;
        });
        // This lambda and the URL opener capture this to reach work and opened, so a ModelRun must
        // be used in place and never copied or moved.
        model.setGuiFolders([this] { return QStringList{work.path()}; });
        model.setInterpreterRunner([interpreterVersion](const QString &, const QStringList &) {
            return std::optional<QString>(interpreterVersion);
        });
        model.setUrlOpener([this](const QString &url) { opened << url; });
        // With zero discovery time both searches end at once, which lets
        // SearchesStartOnlyAfterAnInstall wait for a finished ping.
        for (PingWorker *ping : {model.supervisorPing(), model.workerPing()})
            ping->setAllowedDiscoveryTimeInSeconds(0);
    }

    // Enters the page after a run that installed `install` and uninstalled `uninstall`.
    void start(const QStringList &install, const QStringList &uninstall, const QString &supervisorVersion,
               QVariantMap fields = {})
    {
        // The lists are written in the same list text that registration::componentNames reads
        // back.
        fields.insert(QStringLiteral("install_components"), registration::componentListText(install));
        fields.insert(QStringLiteral("uninstall_components"), registration::componentListText(uninstall));
        fields.insert(QStringLiteral("selected_manifest_os_key"), QStringLiteral("Ubuntu-22.04-amd64"));
        // Writes the manifest into the work directory. Its supervisor version is what the database
        // clean-up and the before-7 cases depend on.
        fields.insert(QStringLiteral("manifest_file_path"),
                      testsupport::writeFile(work, QStringLiteral("m.vmf"), finishedTests::manifestText(supervisorVersion)));
        // fields is captured by value. A field not inserted reads as an invalid QVariant from
        // QVariantMap::value.
        model.start([fields](const QString &name) { return fields.value(name); });
    }

    // Writes one byte, so the file exists for the GUI and kickstart checks.
    QString file(const QString &name) { return testsupport::writeFile(work, name, "x"); }

    QTemporaryDir work;
    // Declared before model, so it is already set up when model{actions} is initialised. The
    // members initialise in declaration order.
    std::shared_ptr<finishedTests::RecordingActions> actions = std::make_shared<finishedTests::RecordingActions>();
    FinishedModel model{actions};
    QStringList opened;
};

// Unnamed fields keep their defaults: Linux, nothing installed or uninstalled, no grant.
struct RowsCase {
    const char *label = "";
    platform::Os os = platform::Os::Linux;
    QStringList install = {};
    QStringList uninstall = {};
    Installed installed = {};
    // Feeds the manifest written by start(). The Windows cases change it to pick the database row.
    QString supervisorVersion = QStringLiteral("7.5-1");
    // The expected title for a run that installs. Every uninstall-only case expects "Complete".
    QString title = QStringLiteral("Finished/Testing");
    QList<Row> shown = {};
    QStringList grants = {};
};

void PrintTo(const RowsCase &c, std::ostream *os) { *os << c.label; }

class FinishedModelRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(FinishedModelRows, FollowWhatTheRunDidAndThePlatform)
{
    const RowsCase &c = GetParam();
    platform::ScopedOverride os(c.os);
    ModelRun run(c.installed);
    run.start(c.install, c.uninstall, c.supervisorVersion);
    EXPECT_EQ(run.model.title(), c.title);
    EXPECT_EQ(shownRows(run.model), c.shown);
    // Lists the administrator-grant actions the model called, in call order.
    EXPECT_EQ(run.actions->names, c.grants);
}

const QList<Row> kAfterSupervisorInstall{Row::Supervisor, Row::LaunchGui, Row::Docs};
const QList<Row> kAfterWorkerInstall{Row::Supervisor, Row::Worker,  Row::LaunchGui, Row::SimpleJob,
                                     Row::ReadJob,    Row::WriteJob, Row::Docs};

// The shown rows depend on what was uninstalled and on what still reports as installed. On
// Windows, a supervisor before 7 offers only the logs row, and 7.0 adds the database row. A
// component listed for removal but still installed shows nothing. The grant goes to "pgsql" for an
// installed 7.5-1 supervisor and to "mysql" for 6.2-0. A supervisor listed but not installed gets
// no grant. Only the "pgsql" case shows the administrator note.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinishedModelRows,
    ::testing::Values(
        RowsCase{.label = "uninstall_everything_on_linux", .uninstall = {kSupervisor, kWorker},
                 .title = "Complete",
                 .shown = {Row::RemoveVexasupe, Row::RemoveDatabase, Row::RemoveLogs, Row::RemoveVexaproxy,
                           Row::RemoveDirectories}},
        RowsCase{.label = "windows_supervisor_before_7", .os = platform::Os::Windows, .uninstall = {kSupervisor},
                 .installed = {{kCore, "1"}}, .supervisorVersion = "6.10-2", .title = "Complete",
                 .shown = {Row::RemoveLogs}},
        RowsCase{.label = "windows_supervisor_7", .os = platform::Os::Windows, .uninstall = {kSupervisor},
                 .installed = {{kCore, "1"}}, .supervisorVersion = "7.0-0", .title = "Complete",
                 .shown = {Row::RemoveDatabase, Row::RemoveLogs}},
        RowsCase{.label = "linux_worker_only", .uninstall = {kWorker},
                 .installed = {{kCore, "1"}, {kSupervisor, "1"}}, .title = "Complete",
                 .shown = {Row::RemoveLogs, Row::RemoveVexaproxy}},
        RowsCase{.label = "uninstall_listed_but_still_installed", .uninstall = {kSupervisor},
                 .installed = {{kSupervisor, "7.5-1"}}, .title = "Complete", .shown = {}},
        RowsCase{.label = "supervisor_7_installed_is_granted_in_postgres", .install = {kSupervisor},
                 .installed = {{kSupervisor, "7.5-1"}},
                 .shown = {Row::Supervisor, Row::AdminNote, Row::LaunchGui, Row::Docs},
                 .grants = {"pgsql"}},
        RowsCase{.label = "supervisor_before_7_is_granted_in_mysql_without_a_note", .install = {kSupervisor},
                 .installed = {{kSupervisor, "6.2-0"}}, .supervisorVersion = "6.2-0",
                 .shown = kAfterSupervisorInstall, .grants = {"mysql"}},
        RowsCase{.label = "supervisor_listed_but_not_installed_is_not_granted", .install = {kSupervisor},
                 .installed = {{kCore, "1"}}, .shown = kAfterSupervisorInstall},
        RowsCase{.label = "nothing_confirmed_installed_offers_the_folders", .install = {kSupervisor},
                 .shown = {Row::Supervisor, Row::LaunchGui, Row::RemoveDirectories, Row::Docs}},
        RowsCase{.label = "worker_installed_offers_the_test_jobs", .install = {kWorker},
                 .installed = {{kWorker, "7.5-1"}}, .shown = kAfterWorkerInstall},
        RowsCase{.label = "worker_on_windows_checks_the_interpreters", .os = platform::Os::Windows,
                 .install = {kWorker}, .installed = {{kWorker, "7.5-1"}},
                 .shown = kAfterWorkerInstall + QList<Row>{Row::PythonWarning, Row::PerlWarning}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(FinishedModel, SearchesStartOnlyAfterAnInstall)
{
    ModelRun uninstalled({});
    // An uninstall-only run must leave both pings unstarted: neither running nor finished.
    uninstalled.start({}, {kWorker}, QStringLiteral("7.5-1"));
    EXPECT_EQ(uninstalled.model.row(Row::Supervisor).search, FinishedModel::Search::NotStarted);
    EXPECT_FALSE(uninstalled.model.supervisorPing()->isRunning() || uninstalled.model.supervisorPing()->isFinished());
    EXPECT_FALSE(uninstalled.model.workerPing()->isRunning() || uninstalled.model.workerPing()->isFinished());

    ModelRun installed({{kWorker, "7.5-1"}});
    installed.start({kWorker}, {}, QStringLiteral("7.5-1"));
    EXPECT_EQ(installed.model.row(Row::Supervisor).search, FinishedModel::Search::Running);
    EXPECT_EQ(installed.model.row(Row::Worker).search, FinishedModel::Search::Running);
    // This wait ends quickly because ModelRun set the discovery time to zero.
    EXPECT_TRUE(QTest::qWaitFor([&] { return installed.model.supervisorPing()->isFinished(); }, 10000));
}

// The kickstart row shows the saved path only when that file exists and no kickstart was loaded
// for the run.
TEST(FinishedModel, TheSavedKickstartIsShownUnlessTheRunReplayedOne)
{
    ModelRun saved({{kCore, "1"}});
    const QString path = saved.file(QStringLiteral("saved.vks"));
    saved.start({}, {kCore}, QStringLiteral("7.5-1"), {{QStringLiteral("vks_save_path"), path}});
    EXPECT_TRUE(saved.model.row(Row::Kickstart).shown);
    EXPECT_EQ(saved.model.row(Row::Kickstart).text, path);

    ModelRun replayed({{kCore, "1"}});
    replayed.start({}, {kCore}, QStringLiteral("7.5-1"),
                   {{QStringLiteral("vks_save_path"), replayed.file(QStringLiteral("saved.vks"))},
                    {QStringLiteral("vks_load_path"), replayed.file(QStringLiteral("loaded.vks"))}});
    EXPECT_FALSE(replayed.model.row(Row::Kickstart).shown);

    ModelRun missing({{kCore, "1"}});
    missing.start({}, {kCore}, QStringLiteral("7.5-1"),
                  {{QStringLiteral("vks_save_path"), missing.work.filePath(QStringLiteral("never-written.vks"))}});
    EXPECT_FALSE(missing.model.row(Row::Kickstart).shown);
}

TEST(FinishedModel, TheInstallUserFieldNamesTheAdministrator)
{
    ModelRun run({{kSupervisor, "7.5-1"}});
    // The install_username field names the user for the grant action and for the administrator
    // note.
    run.start({kSupervisor}, {}, QStringLiteral("7.5-1"), {{QStringLiteral("install_username"), QStringLiteral("alice")}});
    EXPECT_EQ(run.model.userName(), "alice");
    EXPECT_EQ(run.actions->users, QStringList{"alice"});
    EXPECT_EQ(run.model.row(Row::AdminNote).text, "Added user 'alice' to the Vexa user database as an admin");
}

// A non-empty install_problems field turns the title to "Finished With Errors" and quotes its text
// in the subtitle, for installs and removals alike. Without it the subtitle congratulates.
TEST(FinishedModel, ARunWithProblemsSaysWhatWasNotDoneInsteadOfCongratulating)
{
    const struct {
        const char *label;
        QStringList install;
        QStringList uninstall;
    } cases[] = {{"install", {kCore, kWorker}, {}}, {"uninstall", {}, {kWorker}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ModelRun run({{kCore, "7.5-1"}});
        run.start(c.install, c.uninstall, QStringLiteral("7.5-1"),
                  {{QStringLiteral("install_problems"), QStringLiteral("Failed: vexa-worker.")}});
        EXPECT_EQ(run.model.title(), QStringLiteral("Finished With Errors"));
        EXPECT_EQ(run.model.subTitle(),
                  QStringLiteral("Not everything asked was done. Failed: vexa-worker. The log has the details."));
    }
    ModelRun good({{kCore, "7.5-1"}});
    good.start({kCore}, {}, QStringLiteral("7.5-1"), {});
    EXPECT_TRUE(good.model.subTitle().startsWith(QStringLiteral("Congratulations!")));
}

// One launch-button case. A component installed under the program name and a file of that name in
// the GUI folder together pick the button's text.
struct GuiCase {
    const char *label;
    QString program;  // the installed program asked for, empty: none
    QString file;     // the file found in the GUI folder, empty: none
    QString buttonText;
};

void PrintTo(const GuiCase &c, std::ostream *os) { *os << c.label; }

class FinishedModelGui : public ::testing::TestWithParam<GuiCase> {};

TEST_P(FinishedModelGui, TheLaunchButtonIsNamedByTheGuiFound)
{
    const GuiCase &c = GetParam();
    // vexa-core is always installed, so the run counts as an install and the launch row is built.
    Installed installed{{kCore, "1"}};
    if (!c.program.isEmpty())
        installed.insert(c.program, QStringLiteral("1"));
    ModelRun run(installed);
    const QString path = c.file.isEmpty() ? QString() : run.file(c.file);
    run.start({kCore}, {}, QStringLiteral("7.5-1"));
    const FinishedModel::RowState launch = run.model.row(Row::LaunchGui);
    EXPECT_EQ(run.model.guiPath(), path);
    // The button is shown and enabled only when a GUI file was found.
    EXPECT_EQ(launch.buttonShown, !path.isEmpty());
    EXPECT_EQ(launch.buttonEnabled, !path.isEmpty());
    EXPECT_EQ(launch.buttonText, c.buttonText);
}

TEST(FinishedModel, LaunchingTheGuiNamesTheLoginUserWhenUserAndUsernameAreUnset)
{
    // VexaUI is installed and the vexaui file exists, so guiPath finds this file.
    ModelRun run({{kCore, "1"}, {QStringLiteral("VexaUI"), QStringLiteral("1")}});
    const QString gui = run.file(QStringLiteral("vexaui"));
    run.start({kCore}, {}, QStringLiteral("7.5-1"));
    ASSERT_EQ(run.model.guiPath(), gui);
    testsupport::ScopedEnv env;
    // With USER and USERNAME unset, the logged user name must come from LOGNAME.
    env.unset("USER");
    env.unset("USERNAME");
    env.set("LOGNAME", "render-ann");
    RecordingRunner runner;
    ScopedRunner swap(runner);
    vlog::Capture capture;
    run.model.launchGui();
    EXPECT_TRUE(capture.contains(QStringLiteral("Starting gui as user render-ann, using %1").arg(gui)))
        << capture.messages().join(QLatin1Char('\n')).toStdString();
    // The GUI is started as a single command: its path, with no arguments.
    ASSERT_EQ(runner.commands().size(), 1);
    EXPECT_EQ(runner.commands().first(), QStringList{gui});
}

// herder_desk finds the "vexa" file with no program installed. When no file is found, the text
// falls back to "Interface" and the button stays hidden.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinishedModelGui,
    ::testing::Values(GuiCase{"vexa_ui", "VexaUI", "vexaui", "Launch Vexa! UI"},
                      GuiCase{"palette_desk", "vexaPaletteDesk", "vexaPaletteDesk", "Launch Vexa! PaletteDesk"},
                      GuiCase{"herder_desk", "", "vexa", "Launch Vexa! HerderDesk"},
                      GuiCase{"installed_but_not_in_the_folder", "VexaUI", "", "Launch Vexa! Interface"},
                      GuiCase{"nothing", "", "", "Launch Vexa! Interface"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(FinishedModel, CleanUpRowsSayWhatTheActionsDidAndTheLogsRowSaysItIsBusyFirst)
{
    ModelRun run({});
    run.start({}, {kSupervisor, kWorker}, QStringLiteral("7.5-1"));
    QString logsTextDuringRemoval;
    bool logsButtonEnabledDuringRemoval = true;
    // The hook runs while the action is in progress, so it records the logs row's busy text and
    // button state at that moment.
    run.actions->onCall = [&](const QString &name) {
        if (name == QLatin1String("logs")) {
            logsTextDuringRemoval = run.model.row(Row::RemoveLogs).text;
            logsButtonEnabledDuringRemoval = run.model.row(Row::RemoveLogs).buttonEnabled;
        }
    };
    QSignalSpy changed(&run.model, &FinishedModel::rowChanged);

    run.model.removeVexasupeAccount();
    run.model.removeVexaproxyAccount();
    run.model.removeLogs();
    // removeDatabase returns its error messages instead of setting a row text. It is called with
    // the manifest's supervisor version read as 7.5.
    EXPECT_EQ(run.model.removeDatabase(), QStringList{"Could not connect to database. Cannot remove db entries."});
    run.model.removeDirectories();

    EXPECT_EQ(run.actions->names, (QStringList{"vexasupe", "vexaproxy", "logs", "db", "dirs"}));
    EXPECT_EQ(run.actions->dbVersions, QList<double>{7.5});
    EXPECT_EQ(run.model.row(Row::RemoveVexasupe).text, "'vexasupe' user successfuly removed");
    EXPECT_EQ(run.model.row(Row::RemoveVexaproxy).text,
              "'vexaproxy' could not be removed.  You must remove this account by hand.");
    EXPECT_EQ(logsTextDuringRemoval,
              "Removing logs. This may take a while. This message will change when the logs have been removed.");
    EXPECT_FALSE(logsButtonEnabledDuringRemoval);
    EXPECT_EQ(run.model.row(Row::RemoveLogs).text, "Local logs removed.");
    // Each of these actions runs once, so its button stays disabled afterwards. The database and
    // directory buttons stay enabled.
    for (Row row : {Row::RemoveVexasupe, Row::RemoveVexaproxy, Row::RemoveLogs})
        EXPECT_FALSE(run.model.row(row).buttonEnabled);
    EXPECT_TRUE(run.model.row(Row::RemoveDatabase).buttonEnabled);
    EXPECT_TRUE(run.model.row(Row::RemoveDirectories).buttonEnabled);
    QList<Row> changedRows;
    for (const QList<QVariant> &signal : changed)
        changedRows << signal.at(0).value<Row>();
    // rowChanged fires twice for each of the account and logs rows, once when the action starts
    // and once when it ends. The database and directory actions emit none.
    EXPECT_EQ(changedRows, (QList<Row>{Row::RemoveVexasupe, Row::RemoveVexasupe, Row::RemoveVexaproxy,
                                       Row::RemoveVexaproxy, Row::RemoveLogs, Row::RemoveLogs}));
}

TEST(FinishedModel, WithoutActionsEveryCleanUpStepReportsFailure)
{
    platform::ScopedOverride onLinux(platform::Os::Linux);
    QTemporaryDir work;
    // Built without an actions object, so each clean-up step has nothing to call.
    FinishedModel model;
    model.setInstalledVersion([](const QString &) { return std::optional<QString>(); });
    model.setGuiFolders([] { return QStringList(); });
    const QString manifest = testsupport::writeFile(work, QStringLiteral("m.vmf"), finishedTests::manifestText());
    const QVariantMap fields{{QStringLiteral("uninstall_components"), registration::componentListText({kSupervisor, kWorker})},
                             {QStringLiteral("selected_manifest_os_key"), QStringLiteral("Ubuntu-22.04-amd64")},
                             {QStringLiteral("manifest_file_path"), manifest}};
    model.start([&fields](const QString &name) { return fields.value(name); });
    model.removeVexasupeAccount();
    model.removeLogs();
    EXPECT_EQ(model.row(Row::RemoveVexasupe).text, "'vexasupe' could not be removed.  You must remove this account by hand.");
    EXPECT_EQ(model.row(Row::RemoveLogs).text, "Local logs could not be removed.");
    // Without actions, the database clean-up reports no messages at all.
    EXPECT_TRUE(model.removeDatabase().isEmpty());
}

TEST(FinishedModel, SearchReportsBecomeTheRowsTexts)
{
    ModelRun run({});
    run.start({}, {kWorker}, QStringLiteral("7.5-1"));
    // The report is a literal with address and version. A parsed one marks the row Found and adds
    // the mode in brackets.
    run.model.updateWorkerDiscovery(QStringLiteral("{'address': '127.0.0.1', 'version': '7.5-1'}"), QStringLiteral("service"));
    EXPECT_EQ(run.model.row(Row::Worker).text, "Local worker found running verision 7.5-1 (service)");
    EXPECT_EQ(run.model.row(Row::Worker).search, FinishedModel::Search::Found);
    // A report that does not parse, or an empty "{}", marks the search NotFound.
    run.model.updateWorkerDiscovery(QStringLiteral("not a literal"), QStringLiteral("Unknown"));
    EXPECT_EQ(run.model.row(Row::Worker).text, "No worker found");
    EXPECT_EQ(run.model.row(Row::Worker).search, FinishedModel::Search::NotFound);
    run.model.updateSupervisorDiscovery(QStringLiteral("{}"), QStringLiteral("Unknown"));
    EXPECT_EQ(run.model.row(Row::Supervisor).text, "No supervisor found");
    EXPECT_EQ(run.model.row(Row::Supervisor).search, FinishedModel::Search::NotFound);
    // With no supervisor found, the simple test job is disabled.
    EXPECT_FALSE(run.model.row(Row::SimpleJob).buttonEnabled) << "no supervisor, no test job";
}

TEST(FinishedModel, JobStatusesKeepTheirLastColour)
{
    ModelRun run({});
    run.start({}, {kWorker}, QStringLiteral("7.5-1"));
    run.model.updateFileReadStatus(QStringLiteral("failed"));
    // No job was submitted, so the job ID reads 0.
    EXPECT_EQ(run.model.row(Row::ReadJob).text, "status: failed (Job ID 0)");
    EXPECT_EQ(run.model.row(Row::ReadJob).colour, "red");
    run.model.updateFileReadStatus(QStringLiteral("running"));
    EXPECT_EQ(run.model.row(Row::ReadJob).text, "status: running (Job ID 0)");
    // A "running" status keeps the colour of the status before it, still red after "failed".
    // "complete" sets green.
    EXPECT_EQ(run.model.row(Row::ReadJob).colour, "red");
    run.model.updateSimpleStatus(QStringLiteral("complete"));
    EXPECT_EQ(run.model.row(Row::SimpleJob).colour, "green");
}

TEST(FinishedModel, FileJobsNeedThisMachineAmongTheSupervisorsHosts)
{
    ModelRun run({{kWorker, "7.5-1"}});
    run.start({kWorker}, {}, QStringLiteral("7.5-1"));
    // No supervisor hosts are known after an immediate search, so this machine is not among them:
    // no permissions, no submitted read job, and the write job stays disabled.
    EXPECT_FALSE(run.model.fileJobPermissions(fileTestJobs::Kind::Read).has_value());
    EXPECT_FALSE(run.model.submitFileJob(fileTestJobs::Kind::Read, run.file(QStringLiteral("readable.txt"))));
    EXPECT_FALSE(run.model.readJobId().has_value());
    EXPECT_FALSE(run.model.row(Row::WriteJob).buttonEnabled);
}

TEST(FinishedModel, TheReadyStateFollowsTheStart)
{
    ModelRun run({});
    QSignalSpy ready(&run.model, &FinishedModel::readyChanged);
    EXPECT_FALSE(run.model.isReady());
    run.start({}, {kWorker}, QStringLiteral("7.5-1"));
    // start() alone does not make the model ready. It becomes ready later, on the event loop, with
    // one readyChanged signal.
    EXPECT_FALSE(run.model.isReady());
    EXPECT_TRUE(ready.wait(5000));
    EXPECT_TRUE(run.model.isReady());
    EXPECT_EQ(ready.count(), 1);
}

TEST(FinishedModel, TheDocumentationOpensInTheBrowser)
{
    ModelRun run({});
    run.model.launchDocs();
    run.model.openPermissionsHelp();
    // The URL opener set in ModelRun records each link in order: the documentation first, then the
    // permissions help.
    ASSERT_EQ(run.opened.size(), 2);
    EXPECT_TRUE(run.opened.at(0).startsWith("http"));
    EXPECT_TRUE(run.opened.at(1).endsWith("/display/VEXA/Service+Mode+vs.+Desktop+User+Mode"));
}

TEST(FinishedModelVersion, VersionNumberKeepsTwoParts)
{
    // Keeps the major and minor parts as a double. "6.10-2" gives 6.1, "7-1" gives 7.1, and the
    // third part of "10.2.3" is dropped.
    EXPECT_DOUBLE_EQ(FinishedModel::versionNumber("7.5-0"), 7.5);
    EXPECT_DOUBLE_EQ(FinishedModel::versionNumber("6.10-2"), 6.1);
    EXPECT_DOUBLE_EQ(FinishedModel::versionNumber("7-1"), 7.1);
    EXPECT_DOUBLE_EQ(FinishedModel::versionNumber("10.2.3"), 10.2);
}

}  // namespace
