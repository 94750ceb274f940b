// A plan against the run that follows it, on a simulated Debian machine with the packages already
// in the storage directory, so the run fetches nothing. The plan's JSON must list the run's
// actions in the run's order, with the same versions before and after.
#include "stages/downloadAndVerifyNoUI.h"
#include "stages/installUninstallNoUI.h"
#include "stages/runPlan.h"
#include "stages/tests/simulatedDebianFarm.h"

#include "tests/support/eventLoopWait.h"
#include "utils/base/log.h"
#include "utils/platform/hostNaming.h"
#include "utils/services/tests/serviceTestSupport.h"
#include "vx/constants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using platform::Os;

namespace {

using simulatedDebianFarm::core;
using simulatedDebianFarm::supervisor;
using simulatedDebianFarm::worker;
using simulatedDebianFarm::SimulatedDpkg;

// One machine state with the choices passed in the kickstart; group is handed over unchanged as
// the selected component group.
struct PlanCase {
    const char *label;
    const char *group;
    QStringList install;
    QStringList uninstall;
    QMap<QString, QString> installed;  // the machine before the run: name -> version
};

// Lets gtest print a case by its label instead of a byte dump when it reports a failure.
void PrintTo(const PlanCase &c, std::ostream *os) { *os << c.label; }

// One action as both documents give it: name, action, versions before and after.
QStringList actions(const QByteArray &json, bool withVersionsAfter)
{
    QStringList lines;
    // Input that is not a JSON object yields an empty object here, and therefore an empty list.
    const QJsonArray components = QJsonDocument::fromJson(json).object().value(QStringLiteral("components")).toArray();
    for (const QJsonValue &value : components) {
        const QJsonObject component = value.toObject();
        QString line = component.value(QStringLiteral("name")).toString() + QLatin1Char(' ')
                       + component.value(QStringLiteral("action")).toString() + QStringLiteral(" before=")
                       + component.value(QStringLiteral("version_before")).toString(QStringLiteral("null"));
        if (withVersionsAfter)
            line += QStringLiteral(" after=") + component.value(QStringLiteral("version_after")).toString(QStringLiteral("null"));
        lines << line;
    }
    return lines;
}

// A Debian 12 machine on Linux whose vx.conf sits under the test root; every test here uses it.
class RunPlanTest : public servicetest::ServiceFixture {
protected:
    RunPlanTest()
    {
        onPlatform(Os::Linux);
        distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
        // The plan reads vx.conf through the native core the build makes, as the run writes it.
        env.set("VX_CORE_PATH", QStringLiteral(VX_CORE_DIR));
        env.set("VX_CONF", rootPath() + QStringLiteral("/vx.conf"));
        // Constants are reloaded after the environment is set, so they pick up the core path and
        // vx.conf location set here.
        vx::detail::reloadConstants();
    }

    // A manifest of three components for this machine with every package stored and verified.
    QString writeFarm(bool storePackages = true) { return simulatedDebianFarm::writeFarm(rootPath(), storePackages); }

    // The registration both the plan and the run receive; the component lists go through
    // componentListText, and the supervisor is always farm-supervisor.test.
    Registration kickstart(const QString &manifest, const PlanCase &c)
    {
        return Registration{
            {QStringLiteral("manifest_file_path"), manifest},
            {QStringLiteral("selected_component_group"), QLatin1String(c.group)},
            {QStringLiteral("install_components"), registration::componentListText(c.install)},
            {QStringLiteral("uninstall_components"), registration::componentListText(c.uninstall)},
            {QStringLiteral("vx_supervisor"), QStringLiteral("farm-supervisor.test")},
        };
    }

    // The stages chained as the headless run chains them, with the run's report.
    QByteArray run(const Registration &registration, bool downloadOnly)
    {
        // One report collects what both stages record, so its JSON can be compared with the
        // plan's.
        runReport::RunReport report;
        DownloadAndVerifyNoUI download(registration, QString(), false);
        EXPECT_FALSE(download.startupFailure());
        download.setRunReport(&report);
        bool done = false;
        // Declared outside the branch so the install stage lives until the event loop below has
        // finished.
        std::unique_ptr<InstallUninstallNoUI> install;
        if (downloadOnly) {
            // A download-only run ends at the download stage's doneSignal; otherwise that signal
            // starts the install stage, and the install stage's doneSignal ends the run.
            QObject::connect(&download, &DownloadAndVerifyNoUI::doneSignal, [&] { done = true; });
        } else {
            install = std::make_unique<InstallUninstallNoUI>(registration, QString(), false);
            install->setRunReport(&report);
            QObject::connect(&download, &DownloadAndVerifyNoUI::doneSignal, install.get(), &InstallUninstallNoUI::start);
            QObject::connect(install.get(), &InstallUninstallNoUI::doneSignal, [&] { done = true; });
        }
        download.start();
        // Pumps events until done is set, with 30000 as the limit; the report JSON is returned
        // either way.
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return done; }, 30000));
        return report.toJson();
    }
};

class PlanMatchesRun : public RunPlanTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanMatchesRun, ActionByAction)
{
    const PlanCase &c = GetParam();
    SimulatedDpkg dpkg(c.installed);
    // All commands go to the simulated dpkg, which answers from the case's installed versions.
    runner.answer([&dpkg](const CommandRequest &request) { return dpkg.answer(request); });
    const Registration registration = kickstart(writeFarm(), c);

    // The plan is computed first, from the same registration the run gets later.
    const runPlan::Outcome outcome = runPlan::compute(registration, QString());
    ASSERT_FALSE(outcome.failure);
    const QByteArray planJson = outcome.plan.toJson();
    // Only the plan has run so far, so every command recorded must be a dpkg-query.
    const QStringList commandsOfThePlan = runner.texts();
    for (const QString &command : commandsOfThePlan)
        EXPECT_TRUE(command.startsWith(QLatin1String("/usr/bin/dpkg-query")))
            << "a plan only asks: " << command.toStdString();

    // Group "d" is the download-only choice: the run then stops after the download stage.
    const bool downloadOnly = QLatin1String(c.group) == QLatin1String("d");
    const QByteArray runJson = run(registration, downloadOnly);

    // A download-only run changes no version: both documents say so, action by action.
    EXPECT_EQ(actions(planJson, true), actions(runJson, true)) << planJson.toStdString() << runJson.toStdString();
    const QJsonObject plan = QJsonDocument::fromJson(planJson).object();
    // Only the plan's document carries planned=true; the run's must not.
    EXPECT_TRUE(plan.value(QStringLiteral("planned")).toBool());
    EXPECT_FALSE(QJsonDocument::fromJson(runJson).object().value(QStringLiteral("planned")).toBool());
    for (const QJsonValue &component : plan.value(QStringLiteral("components")).toArray()) {
        EXPECT_EQ(component[QStringLiteral("result")].toString(), QStringLiteral("planned"));
        if (component[QStringLiteral("action")].toString() == QLatin1String("download")) {
            EXPECT_EQ(component[QStringLiteral("bytes_to_fetch")].toDouble(-1), 0.0) << "every package is stored";
            EXPECT_EQ(component[QStringLiteral("digest")].toString(), QStringLiteral("match"));
        }
    }
}

// Group letters go in as they stand; the "u" and "n" rows name no components, so what they act on
// comes from the group and the installed versions.
INSTANTIATE_TEST_SUITE_P(
    MachineStates, PlanMatchesRun,
    ::testing::Values(
        PlanCase{"nothingInstalled", "s", {core, supervisor}, {core, supervisor}, {}},
        PlanCase{"olderInstalled", "w", {core, worker}, {core, worker}, {{core, "7.4-2"}, {worker, "7.4-2"}}},
        PlanCase{"equalInstalled", "w", {core, worker}, {core, worker}, {{core, "7.5-1"}, {worker, "7.5-1"}}},
        PlanCase{"newerInstalled", "w", {core, worker}, {core, worker}, {{core, "7.6-1"}, {worker, "7.6-1"}}},
        PlanCase{"mixedInstalled", "s", {core, supervisor, worker}, {core, supervisor, worker},
                 {{core, "7.5-1"}, {supervisor, "7.4-2"}}},
        PlanCase{"upgradeOfTheInstalled", "u", {}, {}, {{core, "7.4-2"}, {worker, "7.5-1"}}},
        PlanCase{"upgradeWithNothingInstalled", "u", {}, {}, {}},
        PlanCase{"removalOfTheInstalled", "n", {}, {}, {{supervisor, "7.5-1"}, {worker, "7.0-1"}}},
        PlanCase{"downloadOnly", "d", {core, worker}, {}, {{core, "7.4-2"}}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(RunPlanTest, CountsOnlyVerifiedStoredPackagesAsNothingToFetch)
{
    SimulatedDpkg dpkg({});
    runner.answer([&dpkg](const CommandRequest &request) { return dpkg.answer(request); });
    const QString manifest = writeFarm();
    // The storage folder sits next to the manifest, in a folder named by the current OS key.
    const QString storage = QFileInfo(manifest).absolutePath() + QLatin1Char('/') + generalUtils::currentManifestOsKey();
    // Wrong bytes replace the supervisor's stored package, so its digest cannot match.
    QFile damaged(storage + QStringLiteral("/vexa-supervisor_7.5-1.deb"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("wrong bytes");
    damaged.close();
    // The worker's package is removed outright, so nothing is stored for it.
    QFile::remove(storage + QStringLiteral("/vexa-worker_7.5-1.deb"));

    const runPlan::Outcome outcome =
        runPlan::compute(kickstart(manifest, {"", "s", {core, supervisor, worker}, {}, {}}), QString());
    ASSERT_FALSE(outcome.failure);
    const struct {
        QString name;
        std::optional<qint64> bytes;
        const char *digest;
    } expected[] = {{core, 0, "match"}, {supervisor, std::nullopt, "not_checked"}, {worker, std::nullopt, "not_checked"}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name.toStdString());
        const runReport::Entry *entry = outcome.plan.find(e.name, QStringLiteral("download"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->bytesToFetch, e.bytes);
        EXPECT_EQ(entry->digest, QLatin1String(e.digest));
    }
    EXPECT_TRUE(QFileInfo::exists(damaged.fileName())) << "a plan removes nothing, not even a damaged file";
    const QString text = runPlan::text(outcome.plan);
    EXPECT_TRUE(text.contains(QStringLiteral("vexa-core: not installed -> 7.5-1 (stored package verified, nothing to fetch)")))
        << text.toStdString();
    // The two packages of unknown size are the supervisor and the worker.
    EXPECT_TRUE(text.contains(QStringLiteral("Bytes to fetch: 0, and 2 package(s) of unknown size"))) << text.toStdString();
}

TEST_F(RunPlanTest, ListsTheVxConfSettingsThatWouldChange)
{
    SimulatedDpkg dpkg({});
    runner.answer([&dpkg](const CommandRequest &request) { return dpkg.answer(request); });
    const QString manifest = writeFarm();
    QFile conf(rootPath() + QStringLiteral("/vx.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("# farm\nvx_supervisor = old-supervisor.test\nvx_domain = farm.test\n");
    conf.close();
    // Bytes of vx.conf before any plan, compared at the end to show that no plan wrote it.
    const QByteArray before = [&] { QFile f(conf.fileName()); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    // An empty supervisor leaves that key out of the changes, "localhost" yields none for group
    // "w", and group "n" yields none whatever the settings.
    const struct {
        const char *label;
        const char *group;
        const char *supervisorSetting;
        const char *domain;
        QStringList expected;  // "key: before -> after"
    } cases[] = {
        {"a new supervisor", "w", "farm-supervisor.test", "farm.test", {"vx_supervisor: old-supervisor.test -> farm-supervisor.test"}},
        {"the same settings", "w", "old-supervisor.test", "farm.test", {}},
        {"a new domain", "w", "", "other.test", {"vx_domain: farm.test -> other.test"}},
        {"localhost without installing the supervisor", "w", "localhost", "", {}},
        {"a removal never writes", "n", "farm-supervisor.test", "other.test", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Registration registration = kickstart(manifest, {"", c.group, {core}, {}, {}});
        // insert overwrites the supervisor value kickstart set, so each row's setting is the one
        // planned.
        registration.insert(QStringLiteral("vx_supervisor"), QLatin1String(c.supervisorSetting));
        registration.insert(QStringLiteral("vx_domain"), QLatin1String(c.domain));
        const runPlan::Outcome outcome = runPlan::compute(registration, QString());
        ASSERT_FALSE(outcome.failure);
        QStringList changes;
        for (const runReport::ConfChange &change : outcome.plan.vxConfChanges)
            changes << QStringLiteral("%1: %2 -> %3").arg(change.key, change.before.value_or("(not set)"), change.after);
        EXPECT_EQ(changes, c.expected);
        // The path reported is the vx.conf the fixture points VX_CONF to.
        EXPECT_EQ(outcome.plan.vxConfPath, conf.fileName());
    }
    QFile after(conf.fileName());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // After all five plans vx.conf still holds the bytes read before them.
    EXPECT_EQ(after.readAll(), before);
}

TEST_F(RunPlanTest, EndsWithTheRunsStatusWhenThereIsNothingToPlanFrom)
{
    const QString manifest = writeFarm();
    const struct {
        const char *label;
        QString manifestPath;
    } cases[] = {
        {"no manifest", rootPath() + QStringLiteral("/missing.vmf")},
        {"no section for this machine", [&] {
             // A manifest that parses but whose only section key is for another platform, so there
             // is nothing for this machine.
             const QString path = rootPath() + QStringLiteral("/other.vmf");
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.write("version = '7.5-1'\nall_components = {'Plan9-4-mips': []}\n");
             return path;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const runPlan::Outcome outcome = runPlan::compute(kickstart(c.manifestPath, {"", "s", {core}, {}, {}}), QString());
        // A missing manifest and a manifest without this machine's section both end with
        // kStatusChecksFailed.
        EXPECT_EQ(outcome.failure, std::optional<int>(runReport::kStatusChecksFailed));
    }
    // The fixture's own manifest plans without failure, tying the failures above to the manifest
    // alone.
    EXPECT_FALSE(runPlan::compute(kickstart(manifest, {"", "s", {core}, {}, {}}), QString()).failure);
}

}  // namespace

// A name the manifest does not have stops the plan and the run alike with status 2, naming the
// closest component: left out in silence, a misspelt worker would read as a finished install.
TEST_F(RunPlanTest, ANameTheManifestDoesNotHaveIsUnusableInput)
{
    const QString manifest = writeFarm();
    const struct {
        const char *label;
        PlanCase choice;
        QString message;
    } cases[] = {
        {"misspelt install", {"", "s", {core, QStringLiteral("vexa-wroker")}, {}, {}},
         QStringLiteral("'vexa-wroker' is not a component of %1 for Debian-12-amd64 (closest: 'vexa-worker')")},
        {"unknown uninstall", {"", "s", {}, {QStringLiteral("Vexa-Supervisor2")}, {}},
         QStringLiteral("'Vexa-Supervisor2' is not a component of %1 for Debian-12-amd64 (closest: 'vexa-supervisor')")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // %1 becomes the manifest path, which the message names.
        const QString expected = c.message.arg(manifest);
        {
            // This capture lives only in its block, so the plan's messages and the download
            // stage's are checked separately.
            vlog::Capture capture;
                const runPlan::Outcome outcome = runPlan::compute(kickstart(manifest, c.choice), QString());
            EXPECT_EQ(outcome.failure, std::optional<int>(runReport::kStatusUnusableInput));
            // The plan holds exactly this one error, not one per component.
            EXPECT_EQ(outcome.plan.errors(), QStringList{expected});
            EXPECT_TRUE(capture.contains(expected)) << capture.messages().join(QLatin1Char('\n')).toStdString();
        }
        vlog::Capture capture;
        // The download stage refuses the same registration when it is built, before start, with
        // the plan's status and reason text.
        const DownloadAndVerifyNoUI download(kickstart(manifest, c.choice), QString(), false);
        ASSERT_TRUE(download.startupFailure());
        EXPECT_EQ(download.startupFailure()->status, runReport::kStatusUnusableInput);
        EXPECT_EQ(download.startupFailure()->reason, expected);
        EXPECT_TRUE(capture.contains(expected));
    }
}
