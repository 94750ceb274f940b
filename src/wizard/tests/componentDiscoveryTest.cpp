// The component page's supervisor discovery against the sample farm on loopback: a supervisor that
// answers (its farm domain published), none, and a second supervisor about to be installed beside a
// running one (the domain dialog with the found supervisor's real domain).
#include "wizard/componentSelectionPage.h"
#include "tests/support/placeholderPage.h"
#include "wizard/vxSupervisorDialog.h"
#include "stages/tests/componentTestManifest.h"
#include "wizard/tests/manifestFieldsPage.h"
#include "sampleFarmProcess.h"
#include "tests/support/recordingRunner.h"
#include "tests/support/tempRoot.h"
#include "utils/brand/messageBoxes.h"
#include "utils/discovery/pingWorker.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWizard>
#include <gtest/gtest.h>

namespace {

// This is set once, as a namespace-scope constant, before any test below builds a page.
const QString kConfPath = testsupport::useBuiltCoreWithPrivateConf();

// There is one section, for the key set in SetUp. Group 's' brings the supervisor and 'w' the
// worker, and both depend on the core component; groups 'c' and 'u' have no components.
const char *kManifest = R"(
version = '7.5-1'
all_components = {'Ubuntu-22.04-amd64': [
    {'name': 'vexa-core', 'version': '7.5-1', 'grouping': ['s', 'w']},
    {'name': 'vexa-supervisor', 'version': '7.5-1', 'grouping': ['s'], 'dependencies': ['vexa-core']},
    {'name': 'vexa-worker', 'version': '7.5-1', 'grouping': ['w'], 'dependencies': ['vexa-core']},
]}
component_groups = [{'identifier': 's'}, {'identifier': 'w'}, {'identifier': 'c'}, {'identifier': 'u'}]
)";

using componentTests::ManifestFieldsPage;

class ComponentDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every command the page runs succeeds with empty output unless a test scripts otherwise.
        runner_.setDefault(CommandResult{0, QString(), QString()});
        auto *fields = new ManifestFieldsPage;
        page_ = new ComponentSelectionPage;
        // Any ping started by the constructor is interrupted, waited for and its posted events
        // flushed. Retries then come every 20 ms and discovery gives up after 3 s, so the case
        // where nobody answers ends quickly.
        page_->supervisorPing()->requestInterruption();
        page_->supervisorPing()->wait();
        QCoreApplication::sendPostedEvents();
        page_->supervisorPing()->setTryIntervalMs(20);
        page_->supervisorPing()->setAllowedDiscoveryTimeInSeconds(3);
        // Only xinetd reports as installed, at version 2.3, and no local supervisor runs, so the
        // outcomes depend on discovery alone.
        page_->installedVersion = [](const QString &name) -> std::optional<QString> {
            if (name == QLatin1String("xinetd"))
                return QStringLiteral("2.3");
            return std::nullopt;
        };
        page_->localSupervisorRunning = [] { return false; };
        // The ids 40, 50 and 60 match the manifest, component and download pages in pageIds. The
        // fields page stands where the manifest page would, publishing a manifest path and key.
        wizard_.setPage(40, fields);
        wizard_.setPage(50, page_);
        wizard_.setPage(60, new PlaceholderPage(QStringLiteral("download")));
        wizard_.setStartId(40);
        wizard_.show();
        // The path and key are filled before next(), so the component page sees them when it is
        // entered.
        fields->path.setText(testsupport::writeFile(work_, QStringLiteral("m.vmf"), kManifest));
        fields->key.setText(QStringLiteral("Ubuntu-22.04-amd64"));
        wizard_.next();
    }

    // Looks for a supervisor at `address` and waits for the answer.
    void discover(const QString &address)
    {
        page_->startSupervisorDiscovery(address);
        // This waits up to 60 s; processEvents then delivers any queued results to the labels and
        // fields.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page_->discoveryRunning(); }, 60000));
        QCoreApplication::processEvents();
    }

    QString field(const char *name) const { return wizard_.field(QString::fromLatin1(name)).toString(); }

    QTemporaryDir root_;
    QTemporaryDir work_;
    // These members are declared before the wizard, so the root, platform, runner and script are
    // in place when SetUp builds the pages. They are destroyed after the wizard, in reverse order.
    osPaths::ScopedRoot scopedRoot_{root_.path()};
    platform::ScopedOverride onLinux_{platform::Os::Linux};
    RecordingRunner runner_;
    ScopedRunner runnerGuard_{runner_};
    messageBoxes::Script script_{[](const QString &why) { ADD_FAILURE() << why.toStdString(); }};
    QWizard wizard_;
    ComponentSelectionPage *page_ = nullptr;
};

TEST_F(ComponentDiscovery, ASupervisorThatAnswersIsShownWithItsDomain)
{
    testsupport::SampleDaemon supervisor(testsupport::SampleDaemon::Kind::Supervisor,
                                         {QStringLiteral("--domain"), QStringLiteral("farm-one")});
    ASSERT_TRUE(supervisor.running());
    discover(supervisor.endpoint());
    // The first word of the status is copied from the text itself, so only the rest is pinned: the
    // endpoint and the domain farm-one.
    EXPECT_EQ(page_->supervisorStatus()->text(),
              QStringLiteral("%1 supervisor found at %2 (vx_domain: farm-one)")
                  .arg(page_->supervisorStatus()->text().section(' ', 0, 0), supervisor.endpoint()));
    EXPECT_EQ(field("vx_supervisor"), supervisor.endpoint());
    EXPECT_EQ(field("vx_domain"), "farm-one");
    // A worker with a reachable supervisor gets the good icon, and the page validates.
    page_->groupButton(QStringLiteral("w"))->click();
    EXPECT_EQ(page_->supervisorIconKind(), "good");
    EXPECT_TRUE(page_->validatePage());
}

TEST_F(ComponentDiscovery, NobodyAnswering)
{
    // Nothing listens on the unused port, so discovery runs until its 3 s limit.
    discover(QStringLiteral("127.0.0.1:%1").arg(testsupport::unusedPort()));
    EXPECT_EQ(page_->supervisorStatus()->text(), "No supervisor found");
    page_->groupButton(QStringLiteral("w"))->click();
    EXPECT_EQ(page_->supervisorIconKind(), "warning");
    EXPECT_TRUE(page_->supervisorWarning());
}

TEST_F(ComponentDiscovery, ASecondSupervisorMustTakeAnotherDomain)
{
    testsupport::SampleDaemon supervisor(testsupport::SampleDaemon::Kind::Supervisor,
                                         {QStringLiteral("--domain"), QStringLiteral("farm-one")});
    ASSERT_TRUE(supervisor.running());
    discover(supervisor.endpoint());
    // Choosing the supervisor group while another supervisor answers gives a warning icon.
    page_->groupButton(QStringLiteral("s"))->click();
    EXPECT_EQ(page_->supervisorIconKind(), "warning");

    // takeFirst hands the dialog farm-one on its first opening and farm-two on the second.
    QStringList domains{QStringLiteral("farm-one"), QStringLiteral("farm-two")};
    script_.answerDialog("Manual Supervisor Discovery", [&](QDialog &dialog) {
        auto &settings = static_cast<VxSupervisorDialog &>(dialog);
        settings.domainField()->setText(domains.takeFirst());
        settings.addressField()->setText(QStringLiteral("this-host"));
        return int(QDialog::Accepted);
    });
    // The first attempt repeats the found supervisor's domain, so this error box is shown,
    // validation fails and vx_domain stays farm-one.
    script_.answer("Error", QMessageBox::Ok, "The supplied vx_domain must not match the domain of the active supervisor.");
    EXPECT_FALSE(page_->validatePage());
    EXPECT_EQ(field("vx_domain"), "farm-one");
    // The second validation opens the dialog again, takes farm-two and the typed address, and
    // succeeds.
    EXPECT_TRUE(page_->validatePage());
    EXPECT_EQ(field("vx_domain"), "farm-two");
    EXPECT_EQ(field("vx_supervisor"), "this-host");
}

}  // namespace
