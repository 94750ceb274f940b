// The basic test job's record, how this machine is found among the supervisor's hosts, and what a
// job's label shows for each watcher report.
#include "utils/discovery/testJobs.h"

#include <gtest/gtest.h>

namespace {

// Builds a vx::Host from a map of name, address and state, the three fields the lookup table below
// varies.
vx::Host host(const QString &name, const QString &address, const QString &state)
{
    return vx::Host({{QStringLiteral("name"), name}, {QStringLiteral("address"), address}, {QStringLiteral("state"), state}});
}

}  // namespace

// Compares the whole job as a map, so any extra or missing key fails too; the host "render-07"
// appears both in the job name and as the only hosts entry, and the user passes through unchanged.
TEST(TestJobs, BasicJobRunsSetOnTheFarmHostAsTheUser)
{
    const vx::Job job = testJobs::basicJob(QStringLiteral("render-07"), QStringLiteral("alice"));
    const QVariantMap expected{
        {QStringLiteral("name"), QStringLiteral("Test (set) job for render-07")},
        {QStringLiteral("prototype"), QStringLiteral("cmdline")},
        {QStringLiteral("hosts"), QStringLiteral("render-07")},
        {QStringLiteral("priority"), 1},
        {QStringLiteral("user"), QStringLiteral("alice")},
        {QStringLiteral("package"), QVariantMap{{QStringLiteral("cmdline"), QStringLiteral("set")}}},
    };
    EXPECT_EQ(QVariantMap(job), expected);
}

TEST(TestJobs, FarmHostIsTheHostNameElseTheFirstMatchingAddressOfAHostThatIsUp)
{
    // why is streamed after a failing EXPECT_EQ so the report names the row; an empty expected
    // means no host is found.
    struct Row {
        const char *why;
        QList<vx::Host> hosts;
        QString hostName;
        QStringList addresses;
        std::optional<QString> expected;
    };
    const QList<Row> rows{
        {"name matches", {host("a", "10.0.0.1", "active"), host("me", "10.0.0.2", "active")}, "me", {"10.0.0.9"}, QStringLiteral("me")},
        {"name listed only as down: address instead",
         {host("me", "10.0.0.2", "down"), host("other", "10.0.0.3", "active")}, "me", {"10.0.0.3"}, QStringLiteral("10.0.0.3")},
        {"addresses tried in their order",
         {host("x", "10.0.0.5", "active"), host("y", "10.0.0.4", "active")}, "me", {"10.0.0.4", "10.0.0.5"}, QStringLiteral("10.0.0.4")},
        {"address of a down host does not count", {host("x", "10.0.0.5", "down")}, "me", {"10.0.0.5"}, std::nullopt},
        {"nothing matches", {host("x", "10.0.0.5", "active")}, "me", {}, std::nullopt},
        {"empty host name matches no nameless host", {host("", "10.0.0.5", "active")}, "", {}, std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(testJobs::identifyFarmHost(row.hosts, row.hostName, row.addresses), row.expected) << row.why;
}

TEST(TestJobs, StatusDisplayColoursEndedJobs)
{
    struct Row {
        const char *report;
        const char *text;
        const char *colour;
    };
    // Only complete, failed, panic and killed get a colour: complete reads "Success!" in green,
    // the other three keep their word in red; running and timeout stay uncoloured. Every text
    // carries the job id, here 12.
    const Row rows[]{
        {"complete", "status: Success! (Job ID 12)", "green"},
        {"failed", "status: failed (Job ID 12)", "red"},
        {"panic", "status: panic (Job ID 12)", "red"},
        {"killed", "status: killed (Job ID 12)", "red"},
        {"running", "status: running (Job ID 12)", ""},
        {"timeout", "status: timeout (Job ID 12)", ""},
    };
    for (const Row &row : rows) {
        const testJobs::StatusDisplay shown = testJobs::statusDisplay(QString::fromUtf8(row.report), 12);
        EXPECT_EQ(shown.text, QString::fromUtf8(row.text)) << row.report;
        EXPECT_EQ(shown.colour, QString::fromUtf8(row.colour)) << row.report;
    }
}
