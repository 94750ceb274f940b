// The headless stages chained as the headless run chains them, on a simulated Debian machine: the
// download stage hands over only once every outcome is recorded, and the install stage's end asks
// the package tool for each component's final version once.
#include "stages/downloadAndVerifyNoUI.h"
#include "stages/installUninstallNoUI.h"
#include "stages/tests/simulatedDebianFarm.h"

#include "tests/support/eventLoopWait.h"
#include "utils/services/tests/serviceTestSupport.h"

using platform::Os;
using namespace simulatedDebianFarm;

namespace {

class HeadlessStages : public servicetest::ServiceFixture {
protected:
    HeadlessStages()
    {
        onPlatform(Os::Linux);
        distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
        env.set("VX_CONF", rootPath() + QStringLiteral("/vx.conf"));
        runner.answer([this](const CommandRequest &request) { return dpkg.answer(request); });
    }

    Registration kickstart(const QString &manifest) const
    {
        return Registration{
            {QStringLiteral("manifest_file_path"), manifest},
            {QStringLiteral("selected_component_group"), QStringLiteral("s")},
            {QStringLiteral("install_components"), registration::componentListText({core, supervisor, worker})},
            {QStringLiteral("vx_supervisor"), QStringLiteral("farm-supervisor.test")},
        };
    }

    SimulatedDpkg dpkg{{}};
};

TEST_F(HeadlessStages, DownloadStageSaysDoneOnlyWithEveryOutcomeRecorded)
{
    // Stored packages end their workers at once, so their outcomes and the scheduler's end reach
    // the main thread close together; a missing one fails against a closed loopback port.
    const struct {
        const char *label;
        const char *folder;
        bool storePackages;
        const char *expected;
    } cases[] = {{"every package stored", "stored", true, "ok"},
                 {"every package to fetch from nowhere", "missing", false, "failed"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString root = rootPath() + QLatin1Char('/') + QLatin1String(c.folder);
        const Registration registration = kickstart(writeFarm(root, c.storePackages));
        runReport::RunReport report;
        DownloadAndVerifyNoUI download(registration, QString(), false);
        ASSERT_FALSE(download.startupFailure());
        download.setRunReport(&report);
        QStringList resultsAtDone;
        QObject::connect(&download, &DownloadAndVerifyNoUI::doneSignal, [&] {
            for (const QString &name : {core, supervisor, worker}) {
                const runReport::Entry *entry = report.find(name, QStringLiteral("download"));
                resultsAtDone << name + QLatin1Char(' ') + (entry ? entry->result : QStringLiteral("missing"));
            }
        });
        download.start();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return !resultsAtDone.isEmpty(); }, 30000));
        const QString expected = QLatin1String(c.expected);
        EXPECT_EQ(resultsAtDone, (QStringList{core + ' ' + expected, supervisor + ' ' + expected,
                                              worker + ' ' + expected}));
    }
}

TEST_F(HeadlessStages, InstallStageAsksEachFinalVersionOnceAfterTheActions)
{
    const Registration registration = kickstart(writeFarm(rootPath()));
    runReport::RunReport report;
    DownloadAndVerifyNoUI download(registration, QString(), false);
    download.setRunReport(&report);
    InstallUninstallNoUI install(registration, QString(), false);
    install.setRunReport(&report);
    bool done = false;
    QObject::connect(&download, &DownloadAndVerifyNoUI::doneSignal, &install, &InstallUninstallNoUI::start);
    QObject::connect(&install, &InstallUninstallNoUI::doneSignal, [&] { done = true; });
    download.start();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done; }, 30000));

    const QList<QStringList> commands = runner.commands();
    int lastInstall = -1;
    for (int i = 0; i < commands.size(); ++i) {
        if (commands.at(i).value(0) == QLatin1String("/usr/bin/dpkg") && commands.at(i).value(1) == QLatin1String("-i"))
            lastInstall = i;
    }
    ASSERT_GE(lastInstall, 0);
    QStringList askedAfter;
    for (int i = lastInstall + 1; i < commands.size(); ++i) {
        if (commands.at(i).value(0) == QLatin1String("/usr/bin/dpkg-query"))
            askedAfter << commands.at(i).last();
    }
    // The last worker reads its own version for its progress line; the end then asks once each.
    EXPECT_EQ(askedAfter, (QStringList{worker, core, supervisor, worker}));
    for (const runReport::Entry &entry : report.entries()) {
        SCOPED_TRACE((entry.component + QLatin1Char(' ') + entry.action).toStdString());
        EXPECT_EQ(entry.versionAfter, std::optional<QString>(kManifestVersion));
        EXPECT_EQ(entry.result, QStringLiteral("ok"));
    }
}

TEST_F(HeadlessStages, InstallStageWhoseLastFarmSettingsWriteFailedEndsWithARunError)
{
    // The writes, in order: before the first action, then after each of the three installs.
    const struct {
        const char *label;
        QList<bool> writes;
        bool error;
    } cases[] = {{"every write lands", {true, true, true, true}, false},
                 {"no vx.conf before the first install, then every write lands", {false, true, true, true}, false},
                 {"the write after the last install fails", {true, true, true, false}, true},
                 {"no write lands (no native core)", {false, false, false, false}, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString root = rootPath() + QLatin1Char('/') + QString::number(&c - cases);
        const Registration registration = kickstart(writeFarm(root));
        SimulatedDpkg freshMachine{{}};
        RecordingRunner scripted;
        scripted.answer([&](const CommandRequest &request) { return freshMachine.answer(request); });
        ScopedRunner guard(scripted);
        runReport::RunReport report;
        DownloadAndVerifyNoUI download(registration, QString(), false);
        download.setRunReport(&report);
        InstallUninstallNoUI install(registration, QString(), false);
        install.setRunReport(&report);
        int writes = 0;
        QVariantMap written;
        install.setLocalConfigWriter([&](const QVariantMap &settings) {
            written = settings;
            return c.writes.value(writes++, true);
        });
        bool done = false;
        QObject::connect(&download, &DownloadAndVerifyNoUI::doneSignal, &install, &InstallUninstallNoUI::start);
        QObject::connect(&install, &InstallUninstallNoUI::doneSignal, [&] { done = true; });
        download.start();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return done; }, 30000));

        EXPECT_EQ(writes, 4);
        EXPECT_EQ(written.value(QStringLiteral("vx_supervisor")).toString(), QStringLiteral("farm-supervisor.test"));
        EXPECT_EQ(report.completedStatus(), c.error ? runReport::kStatusComponentFailures : runReport::kStatusDone);
        ASSERT_EQ(report.errors().size(), c.error ? 1 : 0) << report.errors().join('\n').toStdString();
        if (c.error) {
            EXPECT_TRUE(report.errors().first().startsWith(
                QStringLiteral("vx.conf was not updated with the farm settings (vx_supervisor): ")))
                << report.errors().first().toStdString();
        }
        // The packages themselves went in.
        for (const runReport::Entry &entry : report.entries())
            EXPECT_EQ(entry.result, QStringLiteral("ok")) << entry.component.toStdString();
    }
}


// Removing vexa-core takes vx.conf with it and its reinstall brings a stock one: the settings the
// file held before the first action come back into the new file (the kickstart's values win),
// never into a file that is not there.
TEST_F(HeadlessStages, FarmSettingsThePackageRemovalTookAwayArePutBack)
{
    InstallUninstallNoUI install(kickstart(writeFarm(rootPath())), QString(), false);
    const QString vxConf = writeAt(QStringLiteral("/etc/vx.conf"), "vx_domain = studio\n");
    QVariantMap now{{QStringLiteral("vx_supervisor"), QStringLiteral("old-supervisor.test")},
                    {QStringLiteral("vx_domain"), QStringLiteral("studio")},
                    {QStringLiteral("farm_key_file"), QStringLiteral("/etc/vexa/farm.key")},
                    {QStringLiteral("vx_ports"), QString()}};
    QVariantMap written;
    install.setLocalConfigReader([&] { return now; });
    install.setLocalConfigWriter([&](const QVariantMap &settings) { written = settings; return true; });
    install.keepFarmSettings();

    QFile::remove(vxConf);  // the core's removal
    written.clear();
    EXPECT_TRUE(install.updateLocalConfig(QStringLiteral("farm-supervisor.test"), QString()));
    EXPECT_EQ(written, (QVariantMap{{QStringLiteral("vx_supervisor"), QStringLiteral("farm-supervisor.test")}}))
        << "no file: only the kickstart's settings";

    writeAt(QStringLiteral("/etc/vx.conf"), "vx_supervisor = localhost\n");  // the reinstall's stock file
    now = {{QStringLiteral("vx_supervisor"), QStringLiteral("localhost")}};
    written.clear();
    EXPECT_TRUE(install.updateLocalConfig(QStringLiteral("farm-supervisor.test"), QString()));
    EXPECT_EQ(written, (QVariantMap{{QStringLiteral("vx_supervisor"), QStringLiteral("farm-supervisor.test")},
                                    {QStringLiteral("vx_domain"), QStringLiteral("studio")},
                                    {QStringLiteral("farm_key_file"), QStringLiteral("/etc/vexa/farm.key")}}));

    now = written;  // the file as written
    written.clear();
    EXPECT_TRUE(install.updateLocalConfig(QString(), QString()));
    EXPECT_TRUE(written.isEmpty()) << "a file that has them again is left alone";
    install.forgetFarmSettings();

    // An upgrade gives no supervisor of its own: the farm's comes back over the stock file's.
    InstallUninstallNoUI upgrade(kickstart(writeFarm(rootPath())), QString(), false);
    now = {{QStringLiteral("vx_supervisor"), QStringLiteral("render-sup.example")}};
    upgrade.setLocalConfigReader([&] { return now; });
    upgrade.setLocalConfigWriter([&](const QVariantMap &settings) { written = settings; return true; });
    upgrade.keepFarmSettings();
    now = {{QStringLiteral("vx_supervisor"), QStringLiteral("localhost")}};
    written.clear();
    EXPECT_TRUE(upgrade.updateLocalConfig(QString(), QString()));
    EXPECT_EQ(written, (QVariantMap{{QStringLiteral("vx_supervisor"), QStringLiteral("render-sup.example")}}));
}


// A run killed after removing vexa-core takes its remembered settings with it, unless they are kept
// on disk: the next run finds no vx.conf, and puts the farm's settings into the file the reinstall
// brings.
TEST_F(HeadlessStages, FarmSettingsOutliveARunKilledAfterTheCoresRemoval)
{
    QVariantMap now{{QStringLiteral("vx_supervisor"), QStringLiteral("render-sup.example")},
                    {QStringLiteral("vx_domain"), QStringLiteral("studio")}};
    QVariantMap written;
    const QString vxConf = writeAt(QStringLiteral("/etc/vx.conf"), "vx_domain = studio\n");
    {
        InstallUninstallNoUI killed(kickstart(writeFarm(rootPath())), QString(), false);
        killed.setLocalConfigReader([&] { return now; });
        killed.keepFarmSettings();
        QFile::remove(vxConf);  // removed with vexa-core; then the kill: no forgetFarmSettings
    }
    InstallUninstallNoUI next(kickstart(writeFarm(rootPath())), QString(), false);
    now.clear();
    next.setLocalConfigReader([&] { return now; });
    next.setLocalConfigWriter([&](const QVariantMap &settings) { written = settings; return true; });
    next.keepFarmSettings();
    writeAt(QStringLiteral("/etc/vx.conf"), "vx_supervisor = localhost\n");
    now = {{QStringLiteral("vx_supervisor"), QStringLiteral("localhost")}};
    EXPECT_TRUE(next.updateLocalConfig(QString(), QString()));
    EXPECT_EQ(written, (QVariantMap{{QStringLiteral("vx_supervisor"), QStringLiteral("render-sup.example")},
                                    {QStringLiteral("vx_domain"), QStringLiteral("studio")}}));
    next.forgetFarmSettings();
    EXPECT_FALSE(QFile::exists(rootPath() + QStringLiteral("/var/lib/vexa-installer/farm-settings.json")));
}

}  // namespace
