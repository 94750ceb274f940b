// The component selection without widgets: each group of a sample manifest against installed
// versions (none, older, equal, newer), dependency chains, clicks, the lists Next publishes, and a
// manifest whose groups name components the OS key lacks.
#include "stages/componentSelection.h"
#include "stages/tests/componentTestManifest.h"
#include "utils/core/registration.h"

#include <QMap>
#include <gtest/gtest.h>

namespace {

using componentSelection::Check;
using componentSelection::SelectionModel;

// Every test uses this sample manifest unless it parses its own text.
const QByteArray kManifest = componentTests::manifestText();

// The page key the tests show rows for; CENTOS-7-x86_64 is the sample's other key.
const QString kUbuntu = QStringLiteral("Ubuntu-22.04-amd64");

// Parses under the name t.vmf, with the sample text unless another is given.
std::shared_ptr<const moduleUtils::Manifest> manifest(const QByteArray &text = kManifest)
{
    return moduleUtils::parseManifest(QString::fromUtf8(text), QStringLiteral("t.vmf"));
}

// Names missing from the map answer nothing, which the model takes as not installed.
SelectionModel::InstalledVersion installedFrom(const QMap<QString, QString> &versions)
{
    return [versions](const QString &name) -> std::optional<QString> {
        if (versions.contains(name))
            return versions.value(name);
        return std::nullopt;
    };
}

// A row summarised as state letter (x checked, - partial, . unchecked), lock (L disabled) and Final
// ("X" for the uninstall icon): e.g. "x 7.5-1" or "xL 7.5-1".
std::string summary(const componentSelection::Row &row)
{
    std::string text = row.state == Check::Checked ? "x" : row.state == Check::Partial ? "-" : ".";
    if (!row.enabled)
        text += "L";
    // A row marked for uninstall shows X instead of its final version.
    text += " " + (row.finalUninstall ? std::string("X") : row.finalText.toStdString());
    return text;
}

// Keeps only the rows of the page key, so hidden rows from other keys never reach the expected
// lists.
std::vector<std::string> pageRows(const SelectionModel &model)
{
    std::vector<std::string> rows;
    for (const auto &row : model.rows()) {
        if (row.ofPageKey)
            rows.push_back(summary(row));
    }
    return rows;
}

// core, supervisor, worker installed at the given version ("" = not installed).
struct GroupCase {
    const char *name;
    const char *group;
    const char *installedVersion;
    std::vector<std::string> rows;  // core, supervisor, worker
};

class SelectionGroups : public ::testing::TestWithParam<GroupCase> {};

// All three components get the same installed version, and "" installs none of them.
TEST_P(SelectionGroups, RowsAndFinalVersions)
{
    const GroupCase &c = GetParam();
    QMap<QString, QString> installed;
    if (*c.installedVersion) {
        for (const char *name : {"vexa-core", "vexa-supervisor", "vexa-worker"})
            installed.insert(QString::fromLatin1(name), QString::fromLatin1(c.installedVersion));
    }
    SelectionModel model(manifest(), kUbuntu, installedFrom(installed));
    // The second argument is the other key, which the download-only case "d" reads.
    model.applyGroup(QString::fromLatin1(c.group), QStringLiteral("CENTOS-7-x86_64"));
    EXPECT_EQ(pageRows(model), c.rows);
}

// In WorkerRoleOverOlder the installed "7.4-2.el7" shows as "7.4-2" on the supervisor row, because
// shortVersion drops ".el7", while core and worker show the target 7.5-1.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectionGroups,
    ::testing::Values(
        // Complete on a clean machine: everything checked, core locked by its dependants.
        GroupCase{"CompleteNothingInstalled", "c", "", {"xL 7.5-1", "x 7.5-1", "x 7.5-1"}},
        GroupCase{"SupervisorRoleLocksWorkerOut", "s", "", {"xL 7.5-1", "x 7.5-1", ".L --"}},
        GroupCase{"WorkerRoleOverOlder", "w", "7.4-2.el7", {"xL 7.5-1", ".L 7.4-2", "x 7.5-1"}},
        GroupCase{"UpgradeNothingInstalled", "u", "", {".L --", ".L --", ".L --"}},
        GroupCase{"UpgradeOlder", "u", "7.4-2", {"xL 7.5-1", "xL 7.5-1", "xL 7.5-1"}},
        GroupCase{"UpgradeEqual", "u", "7.5-1", {"xL 7.5-1", "xL 7.5-1", "xL 7.5-1"}},
        GroupCase{"UpgradeNewer", "u", "7.6-0", {"xL 7.5-1", "xL 7.5-1", "xL 7.5-1"}},
        // The dependency pass frees what no checked row needs, so the core stays clickable.
        GroupCase{"UninstallInstalled", "n", "7.6-0", {"- X", "-L X", "-L X"}},
        GroupCase{"UninstallNothingInstalled", "n", "", {".L --", ".L --", ".L --"}},
        GroupCase{"CustomLeavesAllFree", "m", "7.4-2", {". 7.4-2", ". 7.4-2", ". 7.4-2"}},
        // Download only of another key: its rows (the shared core among them) are checked, and
        // the page key's rows read "--".
        GroupCase{"DownloadOtherKey", "d", "7.4-2", {"x --", ". --", ". --"}}),
    [](const auto &info) { return std::string(info.param.name); });

// With nothing installed the default is "c", with any component installed it is "u", and with no
// page key it is "d".
TEST(SelectionModel, DefaultGroupFollowsWhatIsInstalled)
{
    EXPECT_EQ(SelectionModel(manifest(), kUbuntu, installedFrom({})).defaultGroup(), "c");
    EXPECT_EQ(SelectionModel(manifest(), kUbuntu, installedFrom({{"vexa-worker", "7.0-1"}}))
                  .defaultGroup(),
              "u");
    EXPECT_EQ(SelectionModel(manifest(), QString(), installedFrom({})).defaultGroup(), "d");
}

// Four rows: the page key's three come first, then vexa-tools, which belongs only to the other key
// and is hidden. The core's "7.5-2.el7" reads as "7.5-2". Applying "d" with the other key shows
// only that key's rows, core and tools, and lists both for install.
TEST(SelectionModel, RowsOfThePageKeyFirstThenHiddenExtras)
{
    SelectionModel model(manifest(), kUbuntu, installedFrom({{"vexa-core", "7.5-2.el7"}}));
    ASSERT_EQ(model.rows().size(), 4u);
    EXPECT_EQ(model.rows()[0].current(), "7.5-2");
    EXPECT_EQ(model.rows()[1].current(), "--");
    EXPECT_EQ(model.rows()[3].component.name, "vexa-tools");
    EXPECT_FALSE(model.rows()[3].ofPageKey);
    EXPECT_FALSE(model.rows()[3].visible);

    model.applyGroup(QStringLiteral("d"), QStringLiteral("CENTOS-7-x86_64"));
    std::vector<bool> visible;
    for (const auto &row : model.rows())
        visible.push_back(row.visible);
    EXPECT_EQ(visible, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(model.installList(), (QStringList{"vexa-core", "vexa-tools"}));
}

// Without a page key every row is hidden and effectiveKey() is the first key. Download-only for
// Ubuntu then lists that key's three components.
TEST(SelectionModel, EmptyPageKeyBuildsOnlyHiddenRowsAndFallsBackToTheFirstKey)
{
    SelectionModel model(manifest(), QString(), installedFrom({}));
    EXPECT_EQ(model.effectiveKey(), "CENTOS-7-x86_64");
    ASSERT_EQ(model.rows().size(), 4u);  // core, tools, supervisor, worker: unique by name and display
    for (const auto &row : model.rows()) {
        EXPECT_FALSE(row.ofPageKey);
        EXPECT_FALSE(row.visible);
    }
    model.applyGroup(QStringLiteral("d"), kUbuntu);
    EXPECT_EQ(model.installList(), (QStringList{"vexa-core", "vexa-supervisor", "vexa-worker"}));
}

// Under Custom an installed row cycles checked → partial (uninstall, X) → unchecked, showing the
// installed 7.4-2 again. A row that is not installed only toggles between checked and unchecked.
TEST(SelectionModel, CustomClicksCycleInstalledRowsThroughUninstall)
{
    SelectionModel model(manifest(), kUbuntu, installedFrom({{"vexa-core", "7.4-2"}}));
    model.applyGroup(QStringLiteral("m"));
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        model.click(0);
        seen.push_back(summary(model.rows()[0]));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"x 7.5-1", "- X", ". 7.4-2"}));
    seen.clear();
    for (int i = 0; i < 2; ++i) {
        model.click(2);  // the worker is not installed: unchecked and checked only
        seen.push_back(summary(model.rows()[2]));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"x 7.5-1", ". --"}));
    // Custom does not pull in dependencies.
    model.click(2);
    EXPECT_EQ(model.rows()[0].state, Check::Unchecked);
}

// Upgrade locks the rows. click() answers false and leaves the state as it was.
TEST(SelectionModel, DisabledRowsIgnoreClicks)
{
    SelectionModel model(manifest(), kUbuntu, installedFrom({{"vexa-core", "7.4-2"}}));
    model.applyGroup(QStringLiteral("u"));
    EXPECT_FALSE(model.click(0));
    EXPECT_EQ(model.rows()[0].state, Check::Checked);
}

// A chain A -> B -> C in a role: checking A locks B and C; unchecking A frees B (still checked),
// while C stays locked because B still needs it.
const char *kChain = R"(
all_components = {'K': [
    {'name': 'c', 'version': '1.0-1'},
    {'name': 'b', 'version': '1.0-1', 'dependencies': ['c']},
    {'name': 'a', 'version': '1.0-1', 'dependencies': ['b', 'not-in-this-key']},
]}
component_groups = [{'identifier': 'r', 'display': 'Role'}]
)";

// Rows follow the manifest order c, b, a, so row 2 is 'a'; its dependency 'not-in-this-key' is
// ignored. Checking a checks and locks b and c. Unchecking a frees b but keeps c locked for b.
// Unchecking b then frees c, which stays checked.
TEST(SelectionModel, DependencyChainsLockAndUnlock)
{
    SelectionModel model(manifest(kChain), QStringLiteral("K"), installedFrom({}));
    model.applyGroup(QStringLiteral("r"));
    EXPECT_EQ(pageRows(model), (std::vector<std::string>{". --", ". --", ". --"}));
    model.click(2);
    EXPECT_EQ(pageRows(model), (std::vector<std::string>{"xL 1.0-1", "xL 1.0-1", "x 1.0-1"}));
    model.click(2);
    EXPECT_EQ(pageRows(model), (std::vector<std::string>{"xL 1.0-1", "x 1.0-1", ". --"}));
    model.click(1);
    EXPECT_EQ(pageRows(model), (std::vector<std::string>{"x 1.0-1", ". --", ". --"}));
}

// Groups that name components the key lacks, and the same names under another key only.
const char *kForeignGroups = R"(
all_components = {
    'K': [{'name': 'one', 'version': '2.0-1', 'grouping': ['r']}],
    'L': [{'name': 'two', 'version': '2.0-1', 'grouping': ['r'], 'exclusion': ['x']}],
}
component_groups = [{'identifier': 'r'}, {'identifier': 'x'}]
)";

// The default is still "c" though the manifest defines no such group. Group r installs only K's
// 'one'. Group x, named only by the other key's exclusion, installs nothing and leaves row 1
// enabled.
TEST(SelectionModel, GroupsNamingComponentsTheKeyLacksTouchOnlyTheKey)
{
    SelectionModel model(manifest(kForeignGroups), QStringLiteral("K"), installedFrom({}));
    EXPECT_EQ(model.defaultGroup(), "c");
    EXPECT_FALSE(model.hasGroup(QStringLiteral("c")));
    model.applyGroup(QStringLiteral("r"));
    EXPECT_EQ(model.installList(), QStringList{"one"});
    model.applyGroup(QStringLiteral("x"));
    EXPECT_TRUE(model.installList().isEmpty());
    EXPECT_TRUE(model.rows()[1].enabled);
}

// The lists follow row order, not click order: the core comes before the worker though the worker
// was clicked first. Applying "w" afterwards replaces the clicks, and then both lists are equal.
TEST(SelectionModel, PublishedListsKeepRowOrder)
{
    SelectionModel model(manifest(), kUbuntu, installedFrom({{"vexa-core", "7.4-2"}}));
    model.applyGroup(QStringLiteral("m"));
    model.click(2);              // worker: install
    model.click(0);
    model.click(0);              // core: uninstall
    EXPECT_EQ(model.installList(), QStringList{"vexa-worker"});
    EXPECT_EQ(model.uninstallList(), (QStringList{"vexa-core", "vexa-worker"}));

    model.applyGroup(QStringLiteral("w"));
    EXPECT_EQ(model.installList(), (QStringList{"vexa-core", "vexa-worker"}));
    EXPECT_EQ(model.uninstallList(), model.installList());
}

// Each case gives found, installing and local, then the expected icon and whether the warning is
// set.
TEST(SelectionModel, SupervisorVerdicts)
{
    using componentSelection::SupervisorIcon;
    struct Case { bool found, installing, local; SupervisorIcon icon; bool warn; };
    const Case cases[] = {
        {true, true, false, SupervisorIcon::Warning, true},
        {true, true, true, SupervisorIcon::Good, false},
        {true, false, false, SupervisorIcon::Good, false},
        {false, false, true, SupervisorIcon::Warning, true},
        {false, true, false, SupervisorIcon::Good, false},
    };
    for (const Case &c : cases) {
        const auto verdict = componentSelection::supervisorVerdict(c.found, c.installing, c.local);
        EXPECT_EQ(verdict.icon, c.icon) << c.found << c.installing << c.local;
        EXPECT_EQ(verdict.setsWarning, c.warn) << c.found << c.installing << c.local;
    }
}

// Cases: the ".el7" tail and a "_b" tail are cut and a leading "v" is dropped, while "7.5" and
// "beta" stay as they are.
TEST(SelectionModel, ShortVersions)
{
    const std::pair<const char *, const char *> cases[] = {
        {"7.5-2.el7", "7.5-2"}, {"7.5", "7.5"}, {"10.2.3a_b", "10.2.3a"}, {"beta", "beta"},
        {"v6-4-2x", "6-4-2x"}};
    for (const auto &c : cases)
        EXPECT_EQ(componentSelection::shortVersion(QString::fromLatin1(c.first)), c.second) << c.first;
}

// Major and minor are read as a number, so "7.10" equals 7.1 and "6-4-2" gives 6.4. A lone number
// or non-numeric text gives 0. majorMinor() accepts "v6.10-3" as (6, 10) but rejects "7-5".
TEST(SelectionModel, SupervisorNumbers)
{
    const std::pair<const char *, double> numbers[] = {
        {"7.5-2", 7.5}, {"7.10", 7.1}, {"6-4-2", 6.4}, {"7", 0}, {"beta", 0}, {"", 0}, {"x.y", 0}};
    for (const auto &c : numbers)
        EXPECT_DOUBLE_EQ(componentSelection::supervisorNumber(QString::fromLatin1(c.first)), c.second) << c.first;
    EXPECT_EQ(componentSelection::majorMinor(QStringLiteral("v6.10-3")), std::make_optional(std::make_pair(6, 10)));
    EXPECT_EQ(componentSelection::majorMinor(QStringLiteral("7-5")), std::nullopt);
}

// Lists are written as bracketed, quoted names; a name containing an apostrophe is quoted with
// double quotes instead.
TEST(SelectionModel, ListTextsAreTheRegistrationsListText)
{
    EXPECT_EQ(registration::componentListText({}), "[]");
    EXPECT_EQ(registration::componentListText({"vexa-core", "vexa-worker"}), "['vexa-core', 'vexa-worker']");
    EXPECT_EQ(registration::componentListText({"it's"}), "[\"it's\"]");
}

}  // namespace
