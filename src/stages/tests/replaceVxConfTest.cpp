// Replacing the installed vx.conf with the file given by --conf, under a temporary root: the dated
// copy of the old file, and the cases where the installed file must be left as it was.
#include "stages/installUninstallBase.h"
#include "tests/support/tempRoot.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The two contents differ only in the supervisor value, so reading a file back shows which of the
// two it now holds.
const QByteArray kLive = "vx_supervisor = old.example\n";
const QByteArray kGiven = "vx_supervisor = new.example\n";

// Rebuilds the backup name the replacement is expected to use: the installed path, a dot, then
// today's date as yyyyMMdd, so etc/vx.conf gets eight digits of today's date appended after a dot.
QString todaysBackup(const QString &installed)
{
    return installed + QLatin1Char('.') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

// One row of the table: how to prepare the root and which files and messages must be found
// afterwards.
struct ReplaceCase {
    const char *name;
    // Prepares the root (the live file exists already unless removed) and returns the --conf path.
    std::function<QString(const QTemporaryDir &root, const QString &installed)> given;
    QByteArray installedAfter;  // empty: the file must not exist
    QByteArray backupAfter;     // empty: no backup file
    QString logged;             // a message that must have been logged (%1: the given path)
    bool failed = false;        // the replacement reports a failure (its text is the message logged)
};

TEST(ReplaceVxConf, ReplacesWithADatedCopyOrLeavesTheLiveFileAlone)
{
    // Every row starts from the same state: a fresh root holding etc/vx.conf with kLive, before
    // its own given() runs.
    const std::vector<ReplaceCase> cases = {
        {"given file replaces the live one",
         [](const QTemporaryDir &root, const QString &) {
             // writeFile returns the full path it wrote under the root, and that path is what the
             // case passes as --conf.
             return testsupport::writeFile(root, QStringLiteral("srv/vx.conf"), kGiven);
         },
         kGiven, kLive, QStringLiteral("Replacing installed vx.conf with given vx.conf from '%1'")},
        {"a copy of the same day is overwritten",
         [](const QTemporaryDir &root, const QString &installed) {
             // Plants a file with today's backup name in etc/ beforehand; the expectations require
             // it to end up holding kLive, so an existing same-day copy is replaced rather than
             // kept or refused.
             testsupport::writeFile(root, QStringLiteral("etc/") + QFileInfo(todaysBackup(installed)).fileName(),
                                    "earlier copy\n");
             return testsupport::writeFile(root, QStringLiteral("srv/vx.conf"), kGiven);
         },
         kGiven, kLive, QStringLiteral("Replacing installed vx.conf with given vx.conf from '%1'")},
        {"no live file: written without a copy",
         [](const QTemporaryDir &root, const QString &installed) {
             // The live file is removed before the call, so the replacement has nothing to copy:
             // kGiven is written and no backup may appear, and with an empty message no log line
             // is checked.
             QFile::remove(installed);
             return testsupport::writeFile(root, QStringLiteral("srv/vx.conf"), kGiven);
         },
         kGiven, QByteArray(), QString()},
        {"given file does not exist",
         [](const QTemporaryDir &root, const QString &) { return root.filePath(QStringLiteral("srv/none.conf")); },
         kLive, QByteArray(), QStringLiteral("Given vx.conf '%1' does not exist"), true},
        {"given file is the live one",
         [](const QTemporaryDir &, const QString &installed) { return installed; },
         kLive, QByteArray(), QStringLiteral("Given vx.conf '%1' is the installed vx.conf; nothing to replace")},
        {"given file is a link to the live one",
         [](const QTemporaryDir &root, const QString &installed) {
             // The given path is a symbolic link to the installed file, so sameness has to be
             // judged by what the path resolves to; the expected outcome matches the plain
             // same-path row.
             const QString link = root.filePath(QStringLiteral("vx-link.conf"));
             QFile::link(installed, link);
             return link;
         },
         kLive, QByteArray(), QStringLiteral("Given vx.conf '%1' is the installed vx.conf; nothing to replace")},
    };
    // Each row gets its own temporary root and root guard, both dropped at the end of the
    // iteration, so no file of one row is seen by the next.
    for (const ReplaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        osPaths::ScopedRoot rootGuard(root.path());
        // The live file is written before c.given runs, because some rows remove it or link to it.
        const QString installed = testsupport::writeFile(root, QStringLiteral("etc/vx.conf"), kLive);
        const QString given = c.given(root, installed);

        // The capture starts right before the call, so only messages logged during replaceVxConf
        // are searched.
        vlog::Capture log;
        const std::optional<QString> failure = InstallUninstallBase::replaceVxConf(given);

        // For the one failing row the returned text must equal the formatted message, so the same
        // string serves as both the failure and the log check.
        EXPECT_EQ(failure.has_value(), c.failed);
        if (failure) {
            EXPECT_EQ(*failure, c.logged.arg(given));
        }
        // An empty expected content means the file must be absent, so no row can demand an empty
        // live file.
        if (c.installedAfter.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(installed));
        else
            EXPECT_EQ(testsupport::readFile(installed), c.installedAfter);
        // isFile rather than exists, so a directory at the backup name would not count as a
        // backup.
        const QFileInfo backup(todaysBackup(installed));
        if (c.backupAfter.isEmpty())
            EXPECT_FALSE(backup.isFile());
        else
            EXPECT_EQ(testsupport::readFile(backup.filePath()), c.backupAfter);
        // Rows with an empty message, such as the one without a live file, skip the log check
        // entirely.
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logged.arg(given))) << log.messages().join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST(ReplaceVxConf, ACopyThatCannotBeMadeIsReportedAndNothingIsWritten)
{
    QTemporaryDir root;
    osPaths::ScopedRoot rootGuard(root.path());
    const QString installed = testsupport::writeFile(root, QStringLiteral("etc/vx.conf"), kLive);
    // A directory created at the backup name makes the dated copy impossible, which is the only
    // failure this test provokes.
    QDir().mkpath(todaysBackup(installed));
    const QString given = testsupport::writeFile(root, QStringLiteral("srv/vx.conf"), kGiven);

    vlog::Capture log;
    const std::optional<QString> failure = InstallUninstallBase::replaceVxConf(given);

    // The live file still holds kLive: the copy is attempted before anything is written, and its
    // failure stops the write.
    EXPECT_EQ(testsupport::readFile(installed), kLive);
    ASSERT_TRUE(failure);
    // Only the start of the failure text is fixed; the log line additionally names the backup path
    // and states the file is left untouched.
    EXPECT_TRUE(failure->startsWith(QStringLiteral("Could not back up '%1'").arg(installed)));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not back up '%1' to '%2'; '%1' is left untouched")
                                 .arg(installed, todaysBackup(installed))))
        << log.messages().join(QLatin1Char('\n')).toStdString();
}

TEST(ReplaceVxConf, TheCopyKeepsTheTimesAndPermissionsOfTheOldFile)
{
    QTemporaryDir root;
    osPaths::ScopedRoot rootGuard(root.path());
    const QString installed = testsupport::writeFile(root, QStringLiteral("etc/vx.conf"), kLive);
    // A fixed modification time far from the present, so a backup stamped with the copy time would
    // not compare equal.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1600000000);
    {
        // The file is opened in its own block so it is closed before permissions are changed and
        // the replacement runs.
        QFile file(installed);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // Owner read and write plus group read, with nothing for others, so a copy made with default
    // permissions would differ.
    const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(installed, mode));

    // An empty optional means success, so EXPECT_FALSE asserts the replacement reported no
    // failure.
    EXPECT_FALSE(InstallUninstallBase::replaceVxConf(testsupport::writeFile(root, QStringLiteral("srv/vx.conf"), kGiven)));

    const QFileInfo backup(todaysBackup(installed));
    EXPECT_EQ(backup.lastModified(), old);
    // ReadUser and WriteUser describe the current user rather than file bits, so they are masked
    // off before comparing with the owner, group and other bits set above.
    EXPECT_EQ(backup.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), mode);
}

}  // namespace
