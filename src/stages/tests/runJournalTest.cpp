// The run journal: steps kept across runs, written as a whole, and refused where another account
// could have put or changed it.
#include "stages/runJournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using runJournal::Journal;
using runJournal::Step;

// Every field of the step is filled, so comparing a reloaded step with a fresh one checks that
// each field survives the file; only the phase varies between calls.
Step workerUpgrade(const QString &phase)
{
    Step step;
    step.component = QStringLiteral("vexa-worker");
    step.phase = phase;
    step.versionBefore = QStringLiteral("7.4-2");
    step.versionAfter = QStringLiteral("7.5-1");
    step.package = QStringLiteral("/srv/farm/Debian-12-amd64/vexa-worker_7.5-1_all.deb");
    step.digest = QStringLiteral("md5:0f3c8a0b1e2d3c4b5a69788766554433");
    // A fixed UTC time, so a reloaded step can compare equal to one built again later.
    step.startedAt = QDateTime(QDate(2026, 12, 18), QTime(3, 0), Qt::UTC);
    return step;
}

// The state folder as the installer makes it, for a case to plant something in.
void makeStateFolder(const QString &folder)
{
    // Owner-only access on the folder, so in the cases that use it the folder passes the checks
    // and only the planted file is at issue.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

void writeText(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

int modeOf(const QString &path)
{
    // lstat rather than stat, so a link reports its own mode instead of its target's; the result
    // keeps the permission bits (07777) and is -1 when the path cannot be examined.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST(RunJournal, StepsOutliveTheRunThatBeganThemAndGoWhenFinished)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("state"));
    Journal first(folder);
    // load on a folder that does not exist yet reports no error and leaves no steps.
    ASSERT_EQ(first.load(), std::nullopt) << "no folder yet: nothing half done";
    ASSERT_EQ(first.begin(workerUpgrade(QStringLiteral("uninstalling"))), std::nullopt);
    Step core = workerUpgrade(QStringLiteral("installing"));
    core.component = QStringLiteral("vexa-core");
    // Clearing versionBefore stands for a component that was not installed before the run.
    core.versionBefore.reset();
    ASSERT_EQ(first.begin(core), std::nullopt);
    // A third begin for the worker replaces its earlier step instead of adding one, so the journal
    // holds two steps: the worker's first, then the core's.
    ASSERT_EQ(first.begin(workerUpgrade(QStringLiteral("installing"))), std::nullopt) << "the next phase replaces";
    // begin creates the folder with mode 0700 and the file with 0600, the modes the untrusted
    // cases below depart from.
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(first.path()), 0600);

    // A separate Journal object shares nothing in memory with the first, so the steps it sees can
    // only come from the file.
    Journal next(folder);  // a later run, after a kill
    ASSERT_EQ(next.load(), std::nullopt);
    ASSERT_EQ(next.steps().size(), 2);
    EXPECT_EQ(next.steps().at(0), workerUpgrade(QStringLiteral("installing")));
    EXPECT_EQ(next.steps().at(1), core) << "a component not installed before keeps no version";

    // finish drops a component's step and rewrites the journal; once both are finished, the file
    // itself is gone.
    ASSERT_EQ(next.finish(QStringLiteral("vexa-worker")), std::nullopt);
    ASSERT_EQ(next.finish(QStringLiteral("vexa-core")), std::nullopt);
    EXPECT_FALSE(QFile::exists(next.path())) << "an empty journal leaves no file";
    Journal after(folder);
    EXPECT_EQ(after.load(), std::nullopt);
    EXPECT_TRUE(after.steps().isEmpty());
}

TEST(RunJournal, AJournalThatCannotBeTrustedIsReportedNotIgnored)
{
    // Handing a file to another account takes root, so the whole table is skipped for other users
    // rather than only the ownership row.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the ownership case needs root to give a file away";
    const struct {
        const char *label;
        std::function<void(const QString &folder, const QString &file)> plant;
        const char *reason;
    } cases[] = {
        {"a link for the file",
         [](const QString &folder, const QString &file) {
             makeStateFolder(folder);
             // The journal's path is a link to a system file; load must refuse it rather than read
             // through it.
             QFile::link(QStringLiteral("/etc/hostname"), file);
         },
         "is a link"},
        {"a folder others can write",
         [](const QString &folder, const QString &) {
             // The folder is made by hand with mode 0777 instead of through makeStateFolder, so
             // others can write in it.
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0777);
         },
         "other accounts can write in it"},
        {"a file of another account",
         [](const QString &folder, const QString &file) {
             makeStateFolder(folder);
             writeText(file, R"({"schema": 1, "steps": []})");
             ::chown(QFile::encodeName(file).constData(), 65534, 65534);
         },
         "belongs to another account"},
        {"not a journal",
         [](const QString &folder, const QString &file) {
             makeStateFolder(folder);
             // Valid JSON with a known schema, but a phase the loader rejects, so content is
             // checked and not only the shape.
             writeText(file, R"({"schema": 1, "steps": [{"component": "vexa-worker", "phase": "dancing"}]})");
         },
         "holds a step this installer does not know"},
        {"too large",
         [](const QString &folder, const QString &file) {
             makeStateFolder(folder);
             // 300 × 1024 = 307200 bytes of spaces; only "is larger than" is matched, so the test
             // does not pin the limit itself.
             writeText(file, QByteArray(300 * 1024, ' '));
         },
         "is larger than"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("state"));
        // path() gives the file's location before the folder exists, so plant can create the
        // folder and put something there.
        Journal journal(folder);
        c.plant(folder, journal.path());
        const std::optional<QString> error = journal.load();
        ASSERT_TRUE(error.has_value());
        // contains, not equality, so only a fragment of each error text is fixed.
        EXPECT_TRUE(error->contains(QLatin1String(c.reason))) << error->toStdString();
    }
}

TEST(RunJournal, AFolderThatIsALinkIsNeverWrittenThrough)
{
    QTemporaryDir root;
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString folder = root.filePath(QStringLiteral("state"));
    // The state folder is a link to a real, empty directory; begin must fail and leave that
    // directory empty.
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    Journal journal(folder);
    const std::optional<QString> error = journal.begin(workerUpgrade(QStringLiteral("installing")));
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(QLatin1String("is not a folder"))) << error->toStdString();
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

}  // namespace
