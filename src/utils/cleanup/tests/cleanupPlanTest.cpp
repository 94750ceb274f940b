// Which clean-up rows the finished page shows after a run, and whether it makes the installing user
// an administrator, by what was installed and uninstalled and the platform.
#include "utils/cleanup/cleanupPlan.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

using platform::Os;

// The components the manifest lists; every test plans against all three.
const QStringList kManifest{QStringLiteral("vexa-core"), QStringLiteral("vexa-supervisor"),
                            QStringLiteral("vexa-worker")};

// One run: the platform, what was uninstalled, what is still installed, and the five rows
// expected.
struct PlanCase {
    const char *name;
    Os os;
    QStringList uninstalled;        // in the uninstall list and confirmed uninstalled
    QString supervisorVersion;      // of the uninstalled supervisor
    QStringList stillInstalled;     // confirmed installed afterwards
    // Expected rows: vexasupe, database, logs, vexaproxy, install folders.
    bool vexasupe, database, logs, vexaproxy, vxdir;
};

// Lets googletest print a case by its name in failure messages instead of its bytes.
void PrintTo(const PlanCase &c, std::ostream *os)
{
    *os << c.name;
}

class CleanupRows : public ::testing::TestWithParam<PlanCase> {};

TEST_P(CleanupRows, FollowWhatWasUninstalled)
{
    const PlanCase &c = GetParam();
    cleanupPlan::Inputs inputs;
    inputs.manifestComponents = kManifest;
    inputs.uninstallList = c.uninstalled;
    // Every uninstalled component is also confirmed uninstalled, with the case's version for the
    // supervisor and 7.5-0 for the others.
    for (const QString &name : c.uninstalled)
        inputs.confirmedUninstalled.insert(name, name == QLatin1String("vexa-supervisor") ? c.supervisorVersion
                                                                                         : QStringLiteral("7.5-0"));
    for (const QString &name : c.stillInstalled)
        inputs.confirmedInstalled.insert(name, QStringLiteral("7.5-0"));
    const cleanupPlan::Plan plan = cleanupPlan::plan(inputs, c.os);
    EXPECT_EQ(plan.removeVexasupeRow, c.vexasupe);
    EXPECT_EQ(plan.removeDatabaseRow, c.database);
    EXPECT_EQ(plan.removeLogsRow, c.logs);
    EXPECT_EQ(plan.removeVexaproxyRow, c.vexaproxy);
    EXPECT_EQ(plan.removeVxdirRow, c.vxdir);
    // No case asks for an install, so no run may grant administrator rights.
    EXPECT_FALSE(plan.grantAdmin);
    if (c.uninstalled.contains(QStringLiteral("vexa-supervisor"))) {
        EXPECT_EQ(plan.uninstalledSupervisorVersion, c.supervisorVersion);
    }
}

const QStringList kSupervisor{QStringLiteral("vexa-supervisor")};
const QStringList kWorker{QStringLiteral("vexa-worker")};
const QStringList kCore{QStringLiteral("vexa-core")};

// The cases carry the platform rules. Windows shows no vexasupe row here, and shows the database
// row only from 7.0, so 6.10-2, read as 6.1, leaves just the logs row. A macOS worker gets the
// vexaproxy row but a Windows worker does not. The install-folder row is expected exactly where
// nothing is confirmed installed afterwards.
INSTANTIATE_TEST_SUITE_P(
    Runs, CleanupRows,
    ::testing::Values(
        PlanCase{"LinuxSupervisor", Os::Linux, kSupervisor, "7.5-0", kCore, true, true, true, false, false},
        PlanCase{"LinuxOldSupervisor", Os::Linux, kSupervisor, "6.4-2", kCore, true, true, true, false, false},
        PlanCase{"WindowsOldSupervisorShowsOnlyLogs", Os::Windows, kSupervisor, "6.10-2", kCore, false, false, true,
                 false, false},
        PlanCase{"WindowsSupervisorFromSeven", Os::Windows, kSupervisor, "7.0-0", kCore, false, true, true, false,
                 false},
        PlanCase{"MacWorker", Os::MacOS, kWorker, "", kCore, false, false, true, true, false},
        PlanCase{"WindowsWorker", Os::Windows, kWorker, "", kCore, false, false, true, false, false},
        PlanCase{"EverythingGone", Os::Linux, kSupervisor + kWorker + kCore, "7.5-0", {}, true, true, true, true,
                 true},
        PlanCase{"NothingUninstalledNothingInstalled", Os::Linux, {}, "", {}, false, false, false, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The grant needs both the install list and a confirmed install, and the version recorded is the
// confirmed one.
TEST(CleanupPlan, OnlyAConfirmedSupervisorInstallIsGranted)
{
    cleanupPlan::Inputs inputs;
    inputs.manifestComponents = kManifest;
    inputs.installList = kSupervisor;
    EXPECT_FALSE(cleanupPlan::plan(inputs, Os::Linux).grantAdmin) << "in the list but not confirmed";
    inputs.confirmedInstalled.insert(QStringLiteral("vexa-supervisor"), QStringLiteral("6.4-2"));
    const cleanupPlan::Plan plan = cleanupPlan::plan(inputs, Os::Linux);
    EXPECT_TRUE(plan.grantAdmin);
    EXPECT_EQ(plan.installedSupervisorVersion, QStringLiteral("6.4-2"));
    // A supervisor confirmed installed keeps the install-folder row hidden.
    EXPECT_FALSE(plan.removeVxdirRow);
    inputs.installList.clear();
    EXPECT_FALSE(cleanupPlan::plan(inputs, Os::Linux).grantAdmin) << "confirmed but not asked for";
}

TEST(CleanupPlan, AnUninstallNotConfirmedShowsNoRow)
{
    cleanupPlan::Inputs inputs;
    inputs.manifestComponents = kManifest;
    // Listed for uninstall but with nothing confirmed uninstalled, and the supervisor still
    // confirmed installed, so no row shows at all.
    inputs.uninstallList = kSupervisor + kWorker;
    inputs.confirmedInstalled.insert(QStringLiteral("vexa-supervisor"), QStringLiteral("7.5-0"));
    const cleanupPlan::Plan plan = cleanupPlan::plan(inputs, Os::Linux);
    EXPECT_FALSE(plan.removeVexasupeRow || plan.removeDatabaseRow || plan.removeLogsRow || plan.removeVexaproxyRow
                 || plan.removeVxdirRow);
}

}  // namespace
