// The wizard from end to end, clicked as a user would on a display: welcome, licence, a manifest
// from the sample repository on loopback, the supervisor-and-worker group, real downloads, a real
// dpkg install, the finished page. The kickstart the install page saved is then replayed headless
// on a machine cleaned of the farm, and must give the same packages and the same vx.conf: that is
// what an admin relies on when rolling the wizard's choices out to a fleet. The machine is left as
// it was found, also when an assertion fails (the fixture's guard cleans up).
#include "sampleFarmProcess.h"
#include "tests/support/eventLoopWait.h"
#include "tests/support/sampleFarmFixture.h"
#include "tests/support/tempRoot.h"
#include "utils/brand/messageBoxes.h"
#include "utils/discovery/pingWorker.h"
#include "wizard/componentSelectionPage.h"
#include "wizard/downloadAndVerifyPage.h"
#include "wizard/installUninstallPage.h"
#include "wizard/installerWizard.h"
#include "wizard/manifestSelectionPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

using e2e::PackagedSampleFarm;

const QString kVersion = QStringLiteral("7.5-1");
const QStringList kPackages{QStringLiteral("vexa-core"), QStringLiteral("vexa-supervisor"),
                            QStringLiteral("vexa-worker")};
constexpr int kPageWaitMs = 120000;

// The settings of a vx.conf ("key = value" lines), comments and blank lines left out.
QMap<QString, QString> confSettings(const QByteArray &text)
{
    QMap<QString, QString> settings;
    for (const QString &raw : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const int equals = line.indexOf(QLatin1Char('='));
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        settings.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return settings;
}

QMap<QString, QString> installedVersions()
{
    QMap<QString, QString> versions;
    for (const QString &package : kPackages)
        versions.insert(package, PackagedSampleFarm::installedVersion(package));
    return versions;
}

bool accountEntryExists(const QString &database, const QString &name)
{
    QProcess getent;
    getent.start(QStringLiteral("getent"), {database, name});
    return getent.waitForFinished(10000) && getent.exitStatus() == QProcess::NormalExit && getent.exitCode() == 0;
}

// What the farm leaves on the machine while it is installed; all of it must be gone afterwards.
void expectNoFarmLeft()
{
    for (const QString &package : kPackages)
        EXPECT_EQ(PackagedSampleFarm::installedVersion(package), QString()) << package.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/vexa")));
    EXPECT_FALSE(accountEntryExists(QStringLiteral("passwd"), QStringLiteral("vexa-job")));
    EXPECT_FALSE(accountEntryExists(QStringLiteral("group"), QStringLiteral("vexa-admin")));
    EXPECT_FALSE(PackagedSampleFarm::processRunning(QStringLiteral("/opt/vexa/bin/vexa-sample-")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/var/log/vexa-supervisor.log")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/var/log/vexa-worker.log")));
}

class WizardRoundTrip : public e2e::SampleFarmTest {
protected:
    void SetUp() override
    {
        e2e::SampleFarmTest::SetUp();
        if (IsSkipped())
            return;
        // Both runs write vx.conf afresh, so that what they wrote can be compared; the fixture
        // puts back the machine's own file at the end.
        QFile::remove(QStringLiteral("/etc/vx.conf"));
        // The wizard lists manifests and looks for installer updates at the download host.
        previousHost_ = qgetenv("VEXA_DOWNLOAD_HOST");
        // The farm API's core as built: nothing is installed yet for the wizard to load.
        testsupport::useBuiltCore();
    }
    void TearDown() override
    {
        qputenv("VEXA_DOWNLOAD_HOST", previousHost_);
        qunsetenv("VX_FARM_KEY_FILE");
        qunsetenv("VX_CORE_PATH");
        e2e::SampleFarmTest::TearDown();
    }

    // Presses Next as the user would (on a commit page the wizard shows its Commit button in
    // Next's place) and waits for the wizard to show the page.
    void clickNextTo(VexaInstaller &wizard, int id)
    {
        QAbstractButton *next = nullptr;
        const bool enabled = testsupport::processEventsUntil(
            [&] {
                for (QWizard::WizardButton which : {QWizard::NextButton, QWizard::CommitButton}) {
                    QAbstractButton *candidate = wizard.button(which);
                    if (candidate->isVisible() && candidate->isEnabled())
                        next = candidate;
                }
                return next != nullptr;
            },
            kPageWaitMs);
        ASSERT_TRUE(enabled) << "Next stays disabled on page " << wizard.currentId();
        QTest::mouseClick(next, Qt::LeftButton);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return wizard.currentId() == id; }, 10000))
            << "Next on page " << wizard.currentId() << " did not lead to page " << id;
    }

    QByteArray previousHost_;
};

TEST_F(WizardRoundTrip, ClickedInstallAndItsKickstartReplayedHeadlessGiveTheSameFarm)
{
    farm->publish(kVersion);
    qputenv("VEXA_DOWNLOAD_HOST", (farm->baseUrl() + QLatin1Char('/') + kVersion).toUtf8());
    QTemporaryDir downloads;  // where the user keeps the manifest and its packages
    ASSERT_TRUE(downloads.isValid());

    // The farm's supervisor, already running elsewhere on the network (here a free loopback port).
    auto supervisor = std::make_unique<testsupport::SampleDaemon>(
        testsupport::SampleDaemon::Kind::Supervisor, QStringList{QStringLiteral("--domain"), QStringLiteral("farm-one")});
    ASSERT_TRUE(supervisor->running()) << supervisor->log().toStdString();

    messageBoxes::Script script([](const QString &why) { ADD_FAILURE() << why.toStdString(); });
    script.answerFile(QStringLiteral("Choose directory for Vexa! packages download"), downloads.path());
    // The sample farm's daemons do without xinetd, which this machine need not have.
    script.answer(QStringLiteral("xinetd server required"), QMessageBox::Ignore);

    // The wizard as the graphical run builds it (the tests run as root, an administrator).
    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    ASSERT_FALSE(wizard.refused());
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    EXPECT_NE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    ASSERT_EQ(wizard.currentId(), pageIds::Intro);

    ASSERT_NO_FATAL_FAILURE(clickNextTo(wizard, pageIds::License));
    wizard.findChild<QRadioButton *>(QStringLiteral("licenseAgree"))->click();

    auto *manifestPage = qobject_cast<ManifestSelectionPage *>(wizard.page(pageIds::ManifestSelection));
    ASSERT_NE(manifestPage, nullptr);
    QSignalSpy listed(manifestPage, &ManifestSelectionPage::remoteDiscoveryDone);
    ASSERT_NO_FATAL_FAILURE(clickNextTo(wizard, pageIds::ManifestSelection));
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return listed.count() > 0 && !manifestPage->discoveryRunning(); }, kPageWaitMs));
    ASSERT_TRUE(manifestPage->remoteOption().radio->isChecked());
    ASSERT_GE(manifestPage->remoteList()->count(), 1);
    EXPECT_EQ(QFileInfo(manifestPage->remoteList()->currentData().toString()).fileName(),
              QStringLiteral("vexa-%1.vmf").arg(kVersion));

    // The component page's own search for the supervisor is pointed at the farm's: on a real
    // network the farm API's default supervisor is found the same way.
    auto *componentPage = qobject_cast<ComponentSelectionPage *>(wizard.page(pageIds::ComponentSelection));
    ASSERT_NE(componentPage, nullptr);
    componentPage->supervisorPing()->requestInterruption();
    componentPage->supervisorPing()->wait();
    QCoreApplication::sendPostedEvents();
    ASSERT_NO_FATAL_FAILURE(clickNextTo(wizard, pageIds::ComponentSelection));
    componentPage->startSupervisorDiscovery(supervisor->endpoint());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !componentPage->discoveryRunning(); }, kPageWaitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(componentPage->supervisorStatus()->text().contains(QStringLiteral("found at ") + supervisor->endpoint()))
        << componentPage->supervisorStatus()->text().toStdString();
    QRadioButton *both = componentPage->groupButton(QStringLiteral("c"));
    ASSERT_NE(both, nullptr);
    QTest::mouseClick(both, Qt::LeftButton);
    ASSERT_TRUE(both->isChecked());
    const QString chosenSupervisor = wizard.field(QStringLiteral("vx_supervisor")).toString();
    const QString chosenDomain = wizard.field(QStringLiteral("vx_domain")).toString();
    EXPECT_EQ(chosenSupervisor, supervisor->endpoint());
    EXPECT_EQ(chosenDomain, QStringLiteral("farm-one"));

    auto *downloadPage = qobject_cast<DownloadAndVerifyPage *>(wizard.page(pageIds::DownloadAndVerify));
    ASSERT_NE(downloadPage, nullptr);
    ASSERT_NO_FATAL_FAILURE(clickNextTo(wizard, pageIds::DownloadAndVerify));
    // The installed farm signs with its own key from here on, not the test daemon's.
    qunsetenv("VX_FARM_KEY_FILE");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return downloadPage->isComplete(); }, kPageWaitMs));
    EXPECT_EQ(downloadPage->error_count(), 0);
    for (const QString &package : kPackages)
        EXPECT_TRUE(downloadPage->md5_checks().value(package, false)) << package.toStdString();

    auto *installPage = qobject_cast<InstallUninstallPage *>(wizard.page(pageIds::InstallUninstall));
    ASSERT_NE(installPage, nullptr);
    ASSERT_NO_FATAL_FAILURE(clickNextTo(wizard, pageIds::InstallUninstall));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return installPage->isComplete(); }, 300000));
    EXPECT_EQ(installPage->rowOrder(), kPackages);
    const QString savedKickstart = wizard.field(QStringLiteral("vks_save_path")).toString();

    ASSERT_NO_FATAL_FAILURE(clickNextTo(wizard, pageIds::Finished));
    EXPECT_EQ(wizard.currentId(), pageIds::Finished);

    const QMap<QString, QString> wizardVersions = installedVersions();
    for (const QString &package : kPackages)
        EXPECT_EQ(wizardVersions.value(package), kVersion) << package.toStdString();
    const QByteArray wizardConf = testsupport::readFile(QStringLiteral("/etc/vx.conf"));
    const QMap<QString, QString> wizardSettings = confSettings(wizardConf);
    EXPECT_EQ(wizardSettings.value(QStringLiteral("vx_supervisor")), chosenSupervisor) << wizardConf.toStdString();
    EXPECT_EQ(wizardSettings.value(QStringLiteral("vx_domain")), chosenDomain) << wizardConf.toStdString();
    EXPECT_TRUE(PackagedSampleFarm::processRunning(QStringLiteral("/opt/vexa/bin/vexa-sample-supervisor")));
    EXPECT_TRUE(PackagedSampleFarm::processRunning(QStringLiteral("/opt/vexa/bin/vexa-sample-worker")));

    // The kickstart sits beside the manifest the user saved.
    const QString savedManifest = QDir(downloads.path()).filePath(QStringLiteral("vexa-%1.vmf").arg(kVersion));
    EXPECT_TRUE(QFileInfo(savedManifest).isFile());
    ASSERT_FALSE(savedKickstart.isEmpty());
    EXPECT_TRUE(QFileInfo(savedKickstart).isFile()) << savedKickstart.toStdString();
    EXPECT_EQ(QFileInfo(savedKickstart).absolutePath(), QFileInfo(savedManifest).absolutePath());
    EXPECT_TRUE(script.shownTitles().contains(QStringLiteral("xinetd server required")));

    // The wizard goes before the machine is cleaned: its searches must not outlive what they look at.
    wizard.close();
    supervisor.reset();

    // A clean machine, then the kickstart replayed headless as a fleet admin would.
    farm->restoreMachine();
    expectNoFarmLeft();
    QFile::remove(QStringLiteral("/etc/vx.conf"));
    qunsetenv("VX_CORE_PATH");
    const e2e::InstallerRun replay = PackagedSampleFarm::runInstaller({savedKickstart});
    EXPECT_EQ(replay.status, 0) << replay.err.toStdString();
    EXPECT_EQ(installedVersions(), wizardVersions);
    const QByteArray replayConf = testsupport::readFile(QStringLiteral("/etc/vx.conf"));
    EXPECT_EQ(confSettings(replayConf), wizardSettings) << "wizard:\n"
                                                        << wizardConf.toStdString() << "\nheadless:\n"
                                                        << replayConf.toStdString();
    EXPECT_EQ(replayConf, wizardConf);
    EXPECT_TRUE(PackagedSampleFarm::processRunning(QStringLiteral("/opt/vexa/bin/vexa-sample-supervisor")));
    EXPECT_TRUE(PackagedSampleFarm::processRunning(QStringLiteral("/opt/vexa/bin/vexa-sample-worker")));

    farm->restoreMachine();
    expectNoFarmLeft();
}

}  // namespace
