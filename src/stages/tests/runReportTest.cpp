// The run report decides the exit status of a completed run and is read by fleet tools as JSON:
// its field names, results and atomic writing are a contract.
#include "stages/runReport.h"
#include "tests/support/tempRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using runReport::RunReport;

// One row of the completed-status table. The name becomes the test's suffix through the name
// lambda below. Each results pair is an action and the result it ended with, and each pair gets
// its own component. status is what completedStatus must return.
struct StatusCase {
    const char *name;
    QList<QPair<const char *, const char *>> results;  // action -> result
    int status;
};

// An empty fixture: gtest runs each StatusCase of the instantiation below as a separate test.
class CompletedStatus : public ::testing::TestWithParam<StatusCase> {};

// The table checks failed, not_run, interrupted and rolled_back: each turns the status to 3
// whatever the action. ok and skipped keep it at 0, as does a report with no entries at all.
TEST_P(CompletedStatus, IsThreeAfterAnyFailedOrDroppedActionElseZero)
{
    RunReport report;
    // Components are numbered c0, c1, ... so that every pair makes a distinct entry. For example,
    // allOk yields c0/download, c1/install and c2/skip.
    int n = 0;
    for (const auto &[action, result] : GetParam().results)
        report.entry(QStringLiteral("c%1").arg(n++), QString::fromUtf8(action)).result = QString::fromUtf8(result);
    EXPECT_EQ(report.completedStatus(), GetParam().status);
}

// The last argument names each instance after its case, such as failedDownload, instead of an
// index. gtest requires those names to be unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CompletedStatus,
    ::testing::Values(StatusCase{"nothing", {}, 0},
                      StatusCase{"allOk", {{"download", "ok"}, {"install", "ok"}, {"skip", "skipped"}}, 0},
                      StatusCase{"failedDownload", {{"download", "failed"}, {"install", "ok"}}, 3},
                      StatusCase{"failedUninstall", {{"uninstall", "failed"}}, 3},
                      StatusCase{"droppedAction", {{"uninstall", "ok"}, {"install", "not_run"}}, 3},
                      StatusCase{"interruptedAction", {{"download", "ok"}, {"install", "interrupted"}}, 3},
                      StatusCase{"rolledBack", {{"uninstall", "ok"}, {"install", "rolled_back"}}, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// Entries are keyed by component and action. The same component with two actions gives two
// entries. fail on an existing pair updates it in place, keeping the bytesFetched already set.
TEST(RunReport, EntriesAreKeptPerComponentAndActionAndFailRecordsTheError)
{
    RunReport report;
    report.entry(QStringLiteral("vexa-core"), QStringLiteral("download")).bytesFetched = 10;
    report.entry(QStringLiteral("vexa-core"), QStringLiteral("install"));
    // fail sets result to "failed" and stores the message in error, on the download entry that
    // already exists.
    report.fail(QStringLiteral("vexa-core"), QStringLiteral("download"), QStringLiteral("404"));
    ASSERT_EQ(report.entries().size(), 2);
    const runReport::Entry *download = report.find(QStringLiteral("vexa-core"), QStringLiteral("download"));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->bytesFetched, 10);
    EXPECT_EQ(download->result, QStringLiteral("failed"));
    EXPECT_EQ(download->error, QStringLiteral("404"));
    // install had no result yet and is given the one passed to closePending.
    report.closePending(QStringLiteral("not_run"));
    EXPECT_EQ(report.find(QStringLiteral("vexa-core"), QStringLiteral("install"))->result, QStringLiteral("not_run"));
    // find never creates an entry, unlike entry. closePending did not add uninstall either, so the
    // lookup is still null.
    EXPECT_EQ(report.find(QStringLiteral("vexa-core"), QStringLiteral("uninstall")), nullptr);
}

// failRun records an error that belongs to no entry. The only entry is ok, yet the status becomes
// 3, and the message appears verbatim in the top-level errors array.
TEST(RunReport, ARunLevelErrorFailsTheRunAndIsListed)
{
    RunReport report;
    report.entry(QStringLiteral("vexa-core"), QStringLiteral("download")).result = QStringLiteral("ok");
    report.failRun(QStringLiteral("Cannot queue the downloads: boom"));
    EXPECT_EQ(report.completedStatus(), 3);
    const QJsonObject json = QJsonDocument::fromJson(report.toJson()).object();
    EXPECT_EQ(json.value(QStringLiteral("errors")).toArray(),
              QJsonArray{QStringLiteral("Cannot queue the downloads: boom")});
}

// A fresh report writes no self_test key at all. Once rows are assigned, they are written back
// unchanged under that key, next to schema_version 1.
TEST(RunReport, SelfTestRowsAppearUnderTheirOwnKeyOnlyWhenTheSelfTestRan)
{
    runReport::RunReport report;
    EXPECT_FALSE(QJsonDocument::fromJson(report.toJson()).object().contains(QStringLiteral("self_test")));
    const QJsonArray rows{QJsonObject{{QStringLiteral("check"), QStringLiteral("test job")},
                                      {QStringLiteral("result"), QStringLiteral("failed")},
                                      {QStringLiteral("detail"), QStringLiteral("job 3 ended 'failed'")}}};
    report.selfTest = rows;
    const QJsonObject json = QJsonDocument::fromJson(report.toJson()).object();
    EXPECT_EQ(json.value(QStringLiteral("self_test")).toArray(), rows);
    EXPECT_EQ(json.value(QStringLiteral("schema_version")).toInt(), 1);
}

// Values never set are written as JSON null rather than left out, as ended_at and version_after
// show. Lists never filled, such as errors, are written as empty arrays.
TEST(RunReport, JsonCarriesTheDocumentedFields)
{
    RunReport report;
    report.installerVersion = QStringLiteral("5.0-0");
    report.manifestPath = QStringLiteral("/srv/vexa-7.5-1.vmf");
    report.manifestVersion = QStringLiteral("7.5-1");
    report.osKey = QStringLiteral("Debian-12-amd64");
    report.group = QStringLiteral("c");
    report.startedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
    report.exitStatus = 3;
    runReport::Entry &install = report.entry(QStringLiteral("vexa-worker"), QStringLiteral("install"));
    install.versionBefore = QStringLiteral("7.4-2");
    // 5000000000 does not fit in 32 bits, so bytesFetched must hold 64-bit values. In JSON it
    // becomes a double, which is exact up to 2^53.
    install.bytesFetched = 5000000000LL;
    install.digest = QStringLiteral("match");
    report.fail(QStringLiteral("vexa-worker"), QStringLiteral("install"), QStringLiteral("dpkg failed"));

    const QJsonObject json = QJsonDocument::fromJson(report.toJson()).object();
    EXPECT_EQ(json.value(QStringLiteral("schema_version")).toInt(), 1);
    EXPECT_EQ(json.value(QStringLiteral("installer_version")).toString(), QStringLiteral("5.0-0"));
    EXPECT_EQ(json.value(QStringLiteral("manifest_path")).toString(), QStringLiteral("/srv/vexa-7.5-1.vmf"));
    EXPECT_EQ(json.value(QStringLiteral("manifest_version")).toString(), QStringLiteral("7.5-1"));
    EXPECT_EQ(json.value(QStringLiteral("os_key")).toString(), QStringLiteral("Debian-12-amd64"));
    EXPECT_EQ(json.value(QStringLiteral("group")).toString(), QStringLiteral("c"));
    // A UTC time is written as ISO 8601 with milliseconds and a trailing Z. Six milliseconds
    // become ".006".
    EXPECT_EQ(json.value(QStringLiteral("started_at")).toString(), QStringLiteral("2026-01-02T03:04:05.006Z"));
    EXPECT_TRUE(json.value(QStringLiteral("ended_at")).isNull());
    EXPECT_EQ(json.value(QStringLiteral("exit_status")).toInt(), 3);
    // The default of true means a missing or non-boolean interrupted fails this check; only a real
    // false passes.
    EXPECT_EQ(json.value(QStringLiteral("interrupted")).toBool(true), false);
    EXPECT_EQ(json.value(QStringLiteral("errors")).toArray(), QJsonArray());
    const QJsonArray components = json.value(QStringLiteral("components")).toArray();
    ASSERT_EQ(components.size(), 1);
    const QJsonObject c = components.first().toObject();
    EXPECT_EQ(c.value(QStringLiteral("name")).toString(), QStringLiteral("vexa-worker"));
    EXPECT_EQ(c.value(QStringLiteral("action")).toString(), QStringLiteral("install"));
    EXPECT_EQ(c.value(QStringLiteral("version_before")).toString(), QStringLiteral("7.4-2"));
    EXPECT_TRUE(c.value(QStringLiteral("version_after")).isNull());
    // Compared as a double because QJsonValue keeps every number as a double.
    EXPECT_EQ(c.value(QStringLiteral("bytes_fetched")).toDouble(), 5000000000.0);
    EXPECT_EQ(c.value(QStringLiteral("digest")).toString(), QStringLiteral("match"));
    EXPECT_EQ(c.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(c.value(QStringLiteral("error")).toString(), QStringLiteral("dpkg failed"));
}

TEST(RunReport, WritesAtomicallyReplacingAnOldReportAndLeavingNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.json"));
    // An older report is placed at the target first, so the test can see that it is replaced whole
    // rather than merged or appended to.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("{\"old\": true}");
    old.close();
    RunReport report;
    report.exitStatus = 2;

    // writeAtomically returns std::nullopt on success and an error value otherwise.
    EXPECT_EQ(report.writeAtomically(path), std::nullopt);

    // Reopening the same QFile reads whatever now sits at that path, which is the new file.
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(old.readAll()).object();
    EXPECT_FALSE(json.contains(QStringLiteral("old")));
    EXPECT_EQ(json.value(QStringLiteral("exit_status")).toInt(), 2);
    // QDir::Hidden also lists dot-files, so a hidden temporary file left beside report.json would
    // lengthen this list.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("report.json")});
}

TEST(RunReport, WriteIntoAMissingFolderReportsTheError)
{
    QTemporaryDir dir;
    // Missing parent folders are not created. The write into no/such gives an error value instead
    // of nullopt.
    EXPECT_NE(RunReport().writeAtomically(dir.filePath(QStringLiteral("no/such/report.json"))), std::nullopt);
}

}  // namespace

namespace {

// The status a process ends with once its report was, or could not be, written.
TEST(RunReportWrite, AReportThatCannotBeWrittenTurnsOnlyAGoodRunIntoSix)
{
    QTemporaryDir dir;
    // Neither "no folder" nor anything below it exists, so every write to this path fails.
    const QString missing = dir.filePath(QStringLiteral("no folder/report.json"));
    // Each row gives the status passed in, whether the path can be written, and the status the
    // process ends with. Only 0 with a failed write changes, to 6. A failing status such as 3 or 5
    // is returned unchanged.
    const struct {
        int status;
        bool writable;
        int ends;
    } cases[] = {{0, true, 0}, {0, false, 6}, {3, false, 3}, {4, false, 4}, {5, false, 5}, {1, false, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        RunReport report;
        const QString path = c.writable ? dir.filePath(QStringLiteral("report.json")) : missing;
        // writeWithStatus returns the final process status, while the given status is what it
        // stores in exitStatus.
        EXPECT_EQ(report.writeWithStatus(c.status, path), c.ends);
        EXPECT_EQ(report.exitStatus, c.status);
        // endedAt is stamped even when the write fails.
        EXPECT_TRUE(report.endedAt.isValid());
        if (c.writable) {
            // Only the first row is writable, so the file read here is the one written for status
            // 0.
            const QJsonObject json = QJsonDocument::fromJson(testsupport::readFile(path)).object();
            EXPECT_EQ(json.value(QStringLiteral("exit_status")).toInt(-1), c.status);
        }
    }
    // An empty path means no report was asked for. Nothing is written, and 0 stays 0 instead of
    // becoming 6.
    RunReport none;
    EXPECT_EQ(none.writeWithStatus(0, QString()), 0) << "no report asked for, none written";
}

}  // namespace
