// The self-test's table against the sample farm on loopback ports, with the machine's package and
// service answers scripted through the recording command runner below a temporary root.
#include "sampleFarmProcess.h"

#include "tests/support/recordingRunner.h"
#include "tests/support/tempRoot.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/selfTest/selfTest.h"
#include "vx/controlOperations.h"
#include "vx/jobOperations.h"

#include <QFile>
#include <QTcpServer>
#include <QJsonObject>
#include <QMap>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Set up at namespace scope, before any test runs. Each scenario writes this vx.conf path, or
// deletes it, and the missing-conf detail names it.
const QString kConfPath = testsupport::useBuiltCoreWithPrivateConf();

// The farm API's time-out in the rows that wait for a silent peer: short, so they take no time.
constexpr int kShortTimeOutMs = 300;

// A loopback port where something listens but never answers (the kernel accepts the connection;
// nobody reads it). One for the whole suite; it lives until the process ends.
quint16 silentListenerPort()
{
    // Created on the first call and never deleted, so every scenario that asks gets the same bound
    // port, and it stays bound until the process exits.
    static QTcpServer *const server = [] {
        auto *listening = new QTcpServer;
        listening->listen(QHostAddress::LocalHost);
        return listening;
    }();
    return server->serverPort();
}

// All three components are at 7.5-1 in the Debian-12-amd64 section, which the test body selects
// through osKey. The versions in MachineScript match them, so a healthy machine passes the version
// rows.
const char *kManifest = R"(version = '7.5-1'
all_components = {
    'Debian-12-amd64': [
        {'name': 'vexa-core', 'version': '7.5-1', 'url': 'http://127.0.0.1/vexa-core_7.5-1_all.deb'},
        {'name': 'vexa-supervisor', 'version': '7.5-1', 'url': 'http://127.0.0.1/vexa-supervisor_7.5-1_all.deb'},
        {'name': 'vexa-worker', 'version': '7.5-1', 'url': 'http://127.0.0.1/vexa-worker_7.5-1_all.deb'},
    ],
}
)";

// What the scripted machine has: installed package versions, running daemons, start links.
struct MachineScript {
    // Package to version, as the scripted dpkg-query reports it. A package missing from the map
    // gets exit status 1 with a "no packages found" message.
    QMap<QString, QString> installed{{QStringLiteral("vexa-core"), QStringLiteral("7.5-1")},
                                     {QStringLiteral("vexa-supervisor"), QStringLiteral("7.5-1")},
                                     {QStringLiteral("vexa-worker"), QStringLiteral("7.5-1")}};
    // The command lines listed by the scripted ps -ef. The scenarios remove the supervisor by
    // taking the first entry and the worker by taking the last, so the order matters.
    QStringList running{QStringLiteral("/opt/vexa/bin/vexa-sample-supervisor --domain vexa"),
                        QStringLiteral("/opt/vexa/bin/vexa-sample-worker --supervisor 127.0.0.1")};
    // Paths below etc/ of the temporary root, each created as an empty file standing for a start
    // link.
    QStringList startLinks{QStringLiteral("rc2.d/S01supervisor"), QStringLiteral("rc2.d/S01worker")};
    // The exit status of each init script's status action.
    QMap<QString, int> initStatus{{QStringLiteral("supervisor"), 0}, {QStringLiteral("worker"), 0}};
};

// One scenario: how the machine, the farm and the settings differ from a healthy install, and the
// rows expected (check name -> result and a text the detail must contain).
struct Scenario {
    // Used as the test's name and in failure messages.
    const char *name;
    // Edits a healthy MachineScript before it is scripted into the runner.
    std::function<void(MachineScript &)> machine;
    // Runs after the test body has pointed the machine and vx.conf at the loopback farm, so it can
    // override any of them. Setting the conf text to a null QString means no vx.conf at all.
    std::function<void(selfTest::Settings &, selfTest::Machine &, QString &vxConf)> settings;
    // Extra arguments for the sample worker, for example "--shell /bin/false" to make every job
    // fail.
    QStringList workerArguments;
    // Only the rows listed here are asserted. The detail must contain the given text, and an empty
    // text matches any detail.
    QMap<QString, QPair<QString, QString>> expected;
    bool anyFailed;
};

// Scenario names in failure messages instead of their bytes.
[[maybe_unused]] void PrintTo(const Scenario &scenario, std::ostream *out)
{
    *out << scenario.name;
}

// Its empty default detail makes the row check only the result, since any string contains the
// empty string.
const QPair<QString, QString> passed(const QString &detail = QString())
{
    return {selfTest::kPassed, detail};
}
const QPair<QString, QString> failed(const QString &detail)
{
    return {selfTest::kFailed, detail};
}
const QPair<QString, QString> skipped(const QString &detail)
{
    return {selfTest::kSkipped, detail};
}

// Each scenario starts from a healthy install and changes only what its name says.
std::vector<Scenario> scenarios()
{
    // Leaves the machine script as healthy.
    const auto noChange = [](MachineScript &) {};
    // Leaves the settings, the machine and the vx.conf text as the test body set them.
    const auto keep = [](selfTest::Settings &, selfTest::Machine &, QString &) {};
    return {
        {"HealthyInstallPassesEveryCheck", noChange, keep, {},
         {{"vexa-core version", passed("7.5-1")},
          {"vexa-worker version", passed("7.5-1")},
          {"supervisor service", passed("runs as service, starts as service")},
          {"worker service", passed("runs as service, starts as service")},
          {"supervisor ping", passed("answered in")},
          {"worker ping", passed("answered")},
          {"worker known to supervisor", passed("known as 'selftest-worker'")},
          {"test job", passed("complete")}},
         false},
        {"StoppedWorkerServiceFailsNamingTheWorker",
         [](MachineScript &m) { m.running.removeLast(); }, keep, {},
         {{"worker service", failed("worker is not running")}, {"supervisor service", passed()}},
         true},
        {"SupervisorKilledWithItsPidFileLeftFailsThoughTheWorkerNamesIt",
         [](MachineScript &m) {
             m.running.removeFirst();  // the worker's "--supervisor 127.0.0.1" stays in the list
             // Exit status 0 from an init script's status action means the service runs, so 1
             // makes the init script agree that the supervisor is down.
             m.initStatus[QStringLiteral("supervisor")] = 1;
         },
         keep, {},
         {{"supervisor service", failed("supervisor is not running")}, {"worker service", passed()}},
         true},
        {"InitScriptClaimingADeadSupervisorRunsIsNotBelieved",
         [](MachineScript &m) { m.running.removeFirst(); }, keep, {},
         {{"supervisor service", failed("supervisor is not running, though its init script says it runs")}},
         true},
        {"SupervisorProcessItsInitScriptDoesNotKnowFails",
         [](MachineScript &m) { m.initStatus[QStringLiteral("supervisor")] = 3; }, keep, {},
         {{"supervisor service", failed("a supervisor process runs, but its init script says it is not running")},
          {"supervisor ping", passed()}},
         true},
        {"ComponentAtAnotherVersionFailsWithBothVersions",
         [](MachineScript &m) { m.installed[QStringLiteral("vexa-core")] = QStringLiteral("7.4-1"); }, keep, {},
         {{"vexa-core version", failed("installed 7.4-1, the manifest has 7.5-1")},
          {"vexa-supervisor version", passed("7.5-1")}},
         true},
        {"WithoutAWorkerItsChecksAreSkipped",
         [](MachineScript &m) {
             // The worker's package, its process and its start link all go, because it is last in
             // both lists. The checks that need a worker are then skipped instead of failing.
             m.installed.remove(QStringLiteral("vexa-worker"));
             m.running.removeLast();
             m.startLinks.removeLast();
         },
         keep, {},
         {{"vexa-worker version", skipped("not installed")},
          {"worker service", skipped("not installed")},
          {"supervisor ping", passed()},
          {"worker ping", skipped("no worker installed")},
          {"worker known to supervisor", skipped("no worker installed")},
          {"test job", skipped("no worker installed")}},
         false},
        {"WorkerChosenForTheDesktopButRunningAsAServiceFails", noChange,
         [](selfTest::Settings &s, selfTest::Machine &, QString &) { s.workerMode = QStringLiteral("desktop"); }, {},
         {{"worker service", failed("worker runs as service, chosen: desktop")}},
         true},
        {"ServiceThatDoesNotStartAtBootFails",
         [](MachineScript &m) { m.startLinks.removeFirst(); }, keep, {},
         {{"supervisor service", failed("supervisor runs as service but does not start by itself")}},
         true},
        {"WithoutAManifestTheVersionsAreSkipped", noChange,
         [](selfTest::Settings &s, selfTest::Machine &, QString &) { s.manifest.reset(); }, {},
         {{"component versions", skipped("no manifest given")}, {"test job", passed()}},
         false},
        {"VxConfWithoutASupervisorFailsThePingAndSkipsTheJob", noChange,
         [](selfTest::Settings &, selfTest::Machine &, QString &conf) { conf = QStringLiteral("vx_domain = vexa\n"); },
         {},
         {{"supervisor ping", failed("vx.conf names no supervisor")},
          {"worker known to supervisor", skipped("the supervisor did not answer")},
          {"test job", skipped("the supervisor did not answer")}},
         true},
        {"DeadSupervisorFailsThePingAsRefusedAndSkipsTheJob", noChange,
         [](selfTest::Settings &, selfTest::Machine &, QString &conf) {
             // Nothing listens on this port, so the connection is refused at once instead of
             // waiting for the time-out.
             conf = QStringLiteral("vx_supervisor = 127.0.0.1:%1\n").arg(testsupport::unusedPort());
         },
         {},
         {{"supervisor ping", failed("refused the connection")},
          {"test job", skipped("the supervisor did not answer")}},
         true},
        {"SilentSupervisorFailsThePingWithinTheTimeOut", noChange,
         [](selfTest::Settings &, selfTest::Machine &, QString &conf) {
             // This shortens the farm API's process-wide time-out so the silent supervisor fails
             // after 300 ms instead of after the default. TearDown puts the old value back for the
             // following scenarios.
             vx::settimeout(kShortTimeOutMs);
             conf = QStringLiteral("vx_supervisor = 127.0.0.1:%1\n").arg(silentListenerPort());
         },
         {},
         {{"supervisor ping", failed(QStringLiteral("did not answer within %1 ms").arg(kShortTimeOutMs))},
          {"test job", skipped("the supervisor did not answer")}},
         true},
        {"DeadWorkerFailsItsPingAsRefusedAndSkipsTheJob", noChange,
         [](selfTest::Settings &, selfTest::Machine &m, QString &) {
             // The worker ping goes to Machine.workerAddress rather than through vx.conf. This
             // edit replaces the farm worker's endpoint that the test body set.
             m.workerAddress = QStringLiteral("127.0.0.1:%1").arg(testsupport::unusedPort());
         },
         {},
         {{"worker ping", failed("refused the connection")},
          {"test job", skipped("the worker did not answer")}},
         true},
        {"SilentWorkerFailsItsPingWithinTheTimeOut", noChange,
         [](selfTest::Settings &, selfTest::Machine &m, QString &) {
             // Same short time-out as for the silent supervisor. Here the silent listener stands
             // in for the worker.
             vx::settimeout(kShortTimeOutMs);
             m.workerAddress = QStringLiteral("127.0.0.1:%1").arg(silentListenerPort());
         },
         {},
         {{"worker ping", failed(QStringLiteral("did not answer within %1 ms").arg(kShortTimeOutMs))},
          {"test job", skipped("the worker did not answer")}},
         true},
        {"AfterAnUninstallTheFarmChecksAreSkipped",
         [](MachineScript &m) {
             // With nothing installed, no processes and no start links, and vx.conf removed as
             // well, every farm row is skipped as "nothing of the product is installed" rather
             // than failed.
             m.installed.clear();
             m.running.clear();
             m.startLinks.clear();
         },
         [](selfTest::Settings &, selfTest::Machine &, QString &conf) { conf = QString(); }, {},
         {{"vexa-core version", skipped("not installed")},
          {"supervisor service", skipped("not installed")},
          {"worker service", skipped("not installed")},
          {"supervisor ping", skipped("nothing of the product is installed")},
          {"worker ping", skipped("nothing of the product is installed")},
          {"worker known to supervisor", skipped("nothing of the product is installed")},
          {"test job", skipped("nothing of the product is installed")}},
         false},
        {"NoComponentOfTheManifestInstalledSkipsTheFarmChecksDespiteAVxConf",
         [](MachineScript &m) { m.installed.clear(); }, keep, {},
         {{"supervisor ping", skipped("none of the manifest's components for Debian-12-amd64")},
          {"test job", skipped("nothing of the product is installed")}},
         false},
        {"WithoutVxConfTheFarmChecksAreSkipped", noChange,
         [](selfTest::Settings &s, selfTest::Machine &, QString &conf) {
             // With no manifest and no vx.conf, the ping, registration and job rows are skipped,
             // naming the missing conf path. The worker service still passes on its scripted
             // process.
             s.manifest.reset();
             conf = QString();
         },
         {},
         {{"supervisor ping", skipped("there is no " + kConfPath)},
          {"worker known to supervisor", skipped("there is no")},
          {"test job", skipped("there is no")},
          {"worker service", passed()}},
         false},
        {"MachineTheSupervisorDoesNotKnowFailsAndSkipsTheJob", noChange,
         [](selfTest::Settings &, selfTest::Machine &m, QString &) { m.hostName = QStringLiteral("elsewhere"); },
         {},
         {{"worker known to supervisor", failed("named 'elsewhere'")},
          {"test job", skipped("the supervisor does not know this machine")}},
         true},
        {"WorkerThatFailsJobsFailsTheJobWithItsState", noChange, keep,
         {QStringLiteral("--shell"), QStringLiteral("/bin/false")},
         {{"test job", failed("ended 'failed'")}, {"worker ping", passed()}},
         true},
    };
}

// Each scenario gets a fresh temporary root and its own recording runner, so nothing scripted
// carries over from one scenario to the next.
class SelfTestTable : public ::testing::TestWithParam<Scenario> {
protected:
    // An os-release naming Debian 12, and an init script for each service, are written below the
    // temporary root that rootGuard maps OS paths to.
    void SetUp() override
    {
        testsupport::writeFile(root, QStringLiteral("etc/os-release"),
                               "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
        for (const char *service : {"supervisor", "worker"})
            testsupport::writeFile(root, QStringLiteral("etc/init.d/%1").arg(QLatin1String(service)), "#!/bin/sh\n");
    }

    // Scripts the machine's answers through the recording runner and the temporary root.
    void script(const MachineScript &m)
    {
        // The callback holds its own copy of the script, so it outlives this call. Any command it
        // does not recognise gets nullopt.
        runner.answer([m](const CommandRequest &request) -> std::optional<CommandResult> {
            const QStringList args = request.command.args;
            // The package is the last argument. The answer mirrors dpkg-query's status line.
            if (args.value(0).endsWith(QLatin1String("dpkg-query"))) {
                const QString package = args.last();
                if (!m.installed.contains(package))
                    return CommandResult{1, QString(), QStringLiteral("no packages found matching ") + package};
                // The version is appended only when the format argument asks for ${Version},
                // giving for example "install ok installed 7.5-1".
                const bool withVersion = args.value(2).contains(QLatin1String("${Version}"));
                return CommandResult{0,
                                     QStringLiteral("install ok installed")
                                         + (withVersion ? QLatin1Char(' ') + m.installed.value(package) : QString()),
                                     QString()};
            }
            // A header line, then one line per running command with fixed user, pid and time
            // fields, so each command sits in the CMD column.
            if (args == QStringList{QStringLiteral("ps"), QStringLiteral("-ef")}) {
                QStringList lines{QStringLiteral("UID PID PPID C STIME TTY TIME CMD")};
                for (const QString &command : m.running)
                    lines << QStringLiteral("root 1234 1 0 10:00 ? 00:00:00 ") + command;
                return CommandResult{0, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'), QString()};
            }
            // Only the exact "<init dir>/<service> status" command is answered. Its exit status is
            // the one configured for that service.
            for (auto service = m.initStatus.cbegin(); service != m.initStatus.cend(); ++service) {
                if (args == QStringList{osPaths::initDir() + QLatin1Char('/') + service.key(), QStringLiteral("status")})
                    return CommandResult{service.value(), QString(), QString()};
            }
            return std::nullopt;
        });
        // The start links exist only as empty files, and only for the scripted services.
        for (const QString &link : m.startLinks)
            testsupport::writeFile(root, QStringLiteral("etc/") + link, "");
    }

    // The time-out is process-wide state that the silent-peer scenarios change, so it is restored
    // even when an assertion stops the test early.
    void TearDown() override { vx::settimeout(savedTimeOutMs); }

    // Read when the fixture is built, before any scenario's settings edit runs.
    const int savedTimeOutMs = vx::gettimeout();
    QTemporaryDir root;
    // Members are built in declaration order: root exists before the guard takes its path, and the
    // runner before its guard. The guards are destroyed first, which undoes their redirection.
    osPaths::ScopedRoot rootGuard{root.path()};
    // This makes the self-test take its Linux paths and commands whatever the build host is.
    platform::ScopedOverride onLinux{platform::Os::Linux};
    RecordingRunner runner;
    ScopedRunner runnerGuard{runner};
};

}  // namespace

TEST_P(SelfTestTable, RowsFollowTheMachineAndTheFarm)
{
    const Scenario &scenario = GetParam();
    // Starts a supervisor and a worker named "selftest-worker" on loopback ports, passing the
    // scenario's extra worker arguments.
    testsupport::LoopbackSampleFarm farm(QStringLiteral("selftest-worker"), scenario.workerArguments);
    ASSERT_TRUE(farm.ready()) << farm.supervisor().log().toStdString();

    MachineScript machineScript;
    // The scenario's edit is applied before scripting, because the runner's callback keeps its own
    // copy.
    scenario.machine(machineScript);
    script(machineScript);

    selfTest::Settings settings;
    settings.manifest = moduleUtils::parseManifest(QString::fromUtf8(kManifest), QStringLiteral("sample.vmf"));
    settings.osKey = QStringLiteral("Debian-12-amd64");
    settings.workerMode = QStringLiteral("service");
    // A 30 s bound polled every 100 ms keeps the job row quick on the loopback farm.
    settings.jobBoundSeconds = 30;
    settings.jobPollIntervalMs = 100;
    // The real probes come from thisMachine(), but the identity fields are then pointed at the
    // loopback farm. The host name equals the worker's name, so the supervisor knows this machine,
    // and the host's own addresses are cleared.
    selfTest::Machine machine = selfTest::thisMachine();
    machine.hostName = farm.workerName();
    machine.localAddresses.clear();
    machine.workerAddress = farm.worker().endpoint();
    machine.userName = QStringLiteral("nobody");
    // By default vx.conf names the farm's supervisor. Scenarios may replace this text or make it
    // null.
    QString vxConf = QStringLiteral("vx_supervisor = %1\n").arg(farm.supervisor().endpoint());
    scenario.settings(settings, machine, vxConf);
    QFile conf(kConfPath);
    // Only a null string means "no vx.conf". An empty but non-null string would still write an
    // empty file.
    if (vxConf.isNull()) {  // a machine without vx.conf
        ASSERT_TRUE(!conf.exists() || conf.remove());
    } else {
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write(vxConf.toUtf8());
        conf.close();
    }

    const QList<selfTest::Check> checks = selfTest::run(settings, machine);

    const QString table = selfTest::table(checks);
    // Rows are keyed by name, so a duplicate would hide one row; each duplicate is therefore
    // reported first.
    QMap<QString, selfTest::Check> byName;
    for (const selfTest::Check &check : checks) {
        EXPECT_FALSE(byName.contains(check.name)) << check.name.toStdString();
        byName.insert(check.name, check);
    }
    for (auto row = scenario.expected.cbegin(); row != scenario.expected.cend(); ++row) {
        // ASSERT stops at a missing row, and the whole table is printed to show what was there.
        ASSERT_TRUE(byName.contains(row.key())) << row.key().toStdString() << "\n" << table.toStdString();
        const selfTest::Check &check = byName.value(row.key());
        EXPECT_EQ(check.result, row.value().first) << table.toStdString();
        EXPECT_TRUE(check.detail.contains(row.value().second)) << table.toStdString();
    }
    // A skipped row never counts as failed, so scenarios made only of passes and skips expect
    // false.
    EXPECT_EQ(selfTest::anyFailed(checks), scenario.anyFailed) << table.toStdString();
    // Read-only: nothing but questions went to the command runner.
    for (const QString &command : runner.texts())
        EXPECT_TRUE(command.contains(QLatin1String("dpkg-query")) || command == QLatin1String("ps -ef")
                    || (command.startsWith(osPaths::initDir()) && command.endsWith(QLatin1String(" status"))))
            << command.toStdString();
}

// Each instance is named after its scenario, for example
// Scenarios/SelfTestTable.RowsFollowTheMachineAndTheFarm/HealthyInstallPassesEveryCheck.
INSTANTIATE_TEST_SUITE_P(Scenarios, SelfTestTable, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

TEST(SelfTestWorkerAddress, ComesFromTheReportAndListenAddressesOfVxConf)
{
    struct AddressCase {
        const char *report;
        const char *listen;
        const char *expected;
    };
    const QList<AddressCase> cases{
        {"", "", "localhost"},
        {"", "198.18.0.3", "198.18.0.3"},
        {"render-07.example.lan", "198.18.0.3", "render-07.example.lan"},
        {"", "0.0.0.0", "localhost"},
        {"", "::", "localhost"},
        {" 198.18.0.4 ", "0.0.0.0", "198.18.0.4"},
    };
    for (const AddressCase &c : cases) {
        // Every conf names a supervisor. An empty string in a case means that address key is left
        // out entirely, not set to "".
        QVariantMap conf{{QStringLiteral("vx_supervisor"), QStringLiteral("render-sup")}};
        if (*c.report)
            conf.insert(QStringLiteral("vx_report_address"), QString::fromUtf8(c.report));
        if (*c.listen)
            conf.insert(QStringLiteral("vx_listen_address"), QString::fromUtf8(c.listen));
        EXPECT_EQ(selfTest::workerAddress(conf), QString::fromUtf8(c.expected)) << c.report << " / " << c.listen;
    }
}

TEST(SelfTestOutput, TableAndJsonCarryEveryRowInOrder)
{
    // One row for each result, given in an order that is not alphabetical, so the test shows the
    // output keeps list order.
    const QList<selfTest::Check> checks{
        {QStringLiteral("supervisor ping"), selfTest::kPassed, QStringLiteral("'localhost' answered in 3 ms")},
        {QStringLiteral("test job"), selfTest::kFailed, QStringLiteral("job 4 ended 'failed'")},
        {QStringLiteral("worker ping"), selfTest::kSkipped, QString()},
    };
    // "supervisor ping" (15) and "skipped" (7) set the widths, with two spaces between columns.
    // The worker ping row has no detail, so its padding is trimmed.
    EXPECT_EQ(selfTest::table(checks),
              QStringLiteral("-- Vexa self-test --\n"
                             "check            result   detail\n"
                             "supervisor ping  passed   'localhost' answered in 3 ms\n"
                             "test job         failed   job 4 ended 'failed'\n"
                             "worker ping      skipped\n"));
    const QJsonArray rows = selfTest::toJson(checks);
    ASSERT_EQ(rows.size(), 3);
    // Index 1 is the second check, which shows that toJson keeps the input order.
    EXPECT_EQ(rows.at(1).toObject(), (QJsonObject{{QStringLiteral("check"), QStringLiteral("test job")},
                                                  {QStringLiteral("result"), QStringLiteral("failed")},
                                                  {QStringLiteral("detail"), QStringLiteral("job 4 ended 'failed'")}}));
    // True only because of "test job". Leaving that row out keeps a passed and a skipped row,
    // which gives false.
    EXPECT_TRUE(selfTest::anyFailed(checks));
    EXPECT_FALSE(selfTest::anyFailed(checks.mid(0, 1) + checks.mid(2)));
}
