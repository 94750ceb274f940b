// Owner and mode changes that act on the path itself: a link planted where a file is expected is
// refused or replaced, and the file it points at keeps its owner, mode and content.
#include "utils/base/fileOwnership.h"

#include "tests/support/tempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owner, group and permission bits of one path, compared field by field in the tests.
struct Stat {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

// followLink false uses lstat and so describes the link itself; the mask 07777 drops the file-type
// bits, so the mode compares directly with values like 0600.
Stat statOf(const QString &path, bool followLink = true)
{
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    EXPECT_EQ(followLink ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info), 0)
        << path.toStdString();
    return Stat{info.st_uid, info.st_gid, mode_t(info.st_mode & 07777)};
}

// An unknown user gives uid_t(-1), which POSIX chown-family calls take as "leave the owner
// unchanged".
uid_t uidOf(const char *user)
{
    const passwd *entry = ::getpwnam(user);
    return entry ? entry->pw_uid : uid_t(-1);
}

class FileOwnershipTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    // A file of "another account" outside the user's folder, and the user's folder itself.
    QString foreign;
    QString userFolder;
    // foreign is a 0600 file outside the user's folder, standing for another account's file.
    // userFolder is a nested folder created with all its parents.
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        foreign = testsupport::writeFile(scratch, QStringLiteral("system/secret"), "root only");
        ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0600), 0);
        userFolder = scratch.filePath(QStringLiteral("home/Library/LaunchAgents"));
        ASSERT_TRUE(QDir().mkpath(userFolder));
    }
    // Plants a symbolic link named name in userFolder, pointing at target, and returns its path.
    QString plantLink(const QString &name, const QString &target)
    {
        const QString at = userFolder + QLatin1Char('/') + name;
        EXPECT_TRUE(QFile::link(target, at));
        return at;
    }
};

// Once the link is refused with a message, the target still has 0600; a regular file in the same
// folder then changes, which shows that the refusal is about the link.
TEST_F(FileOwnershipTest, ModeChangeRefusesALinkAndLeavesItsTarget)
{
    const QString link = plantLink(QStringLiteral("agent.plist"), foreign);
    QString error;
    EXPECT_FALSE(fileOwnership::setMode(link, 0644, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(statOf(foreign).mode, mode_t(0600));

    const QString own = testsupport::writeFile(scratch, QStringLiteral("home/Library/LaunchAgents/own.plist"), "x");
    EXPECT_TRUE(fileOwnership::setMode(own, 0640, &error)) << error.toStdString();
    EXPECT_EQ(statOf(own).mode, mode_t(0640));
}

// replaceFile must leave a regular file where the link was, with the new content and mode, and
// must leave the foreign file as it was.
TEST_F(FileOwnershipTest, ReplacingAFileReplacesALinkInsteadOfWritingThroughIt)
{
    const QString link = plantLink(QStringLiteral("agent.plist"), foreign);
    QString error;
    ASSERT_TRUE(fileOwnership::replaceFile(link, "<plist/>", 0644, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(testsupport::readFile(link), QByteArray("<plist/>"));
    EXPECT_EQ(statOf(link).mode, mode_t(0644));
    EXPECT_EQ(testsupport::readFile(foreign), QByteArray("root only"));
    EXPECT_EQ(statOf(foreign).mode, mode_t(0600));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(userFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("agent.plist")});
}

// A missing parent folder is not created; the call fails and sets the message.
TEST_F(FileOwnershipTest, ReplacingIntoAMissingFolderFails)
{
    QString error;
    EXPECT_FALSE(fileOwnership::replaceFile(scratch.filePath(QStringLiteral("nowhere/agent.plist")), "x", 0644, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Only root can give a link to another account. lchown changes only the link, so ownerOf must
// report it without following; a missing path gives an empty name.
TEST_F(FileOwnershipTest, OwnerIsTheLinksOwnNotItsTargets)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a link to another account needs root";
    const QString link = plantLink(QStringLiteral("worker.log"), foreign);
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), uidOf("nobody"), gid_t(-1)), 0);
    EXPECT_EQ(fileOwnership::ownerOf(link), QStringLiteral("nobody"));
    EXPECT_EQ(fileOwnership::ownerOf(foreign), QStringLiteral("root"));
    EXPECT_EQ(fileOwnership::ownerOf(scratch.filePath(QStringLiteral("missing"))), QString());
}

// A hard link shares the foreign file's inode and is no symbolic link, yet both giveToUser and
// setMode must refuse it; the foreign file keeps uid 0 and 0600.
TEST_F(FileOwnershipTest, GivingToAUserRefusesLinksAndSecondNames)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    QString error;
    const QString link = plantLink(QStringLiteral("agent.plist"), foreign);
    EXPECT_FALSE(fileOwnership::giveToUser(link, QStringLiteral("nobody"), &error));
    EXPECT_EQ(statOf(foreign).uid, uid_t(0));

    // A hard link made in the user's folder names the foreign file itself.
    const QString hard = userFolder + QStringLiteral("/hard.plist");
    ASSERT_EQ(::link(QFile::encodeName(foreign).constData(), QFile::encodeName(hard).constData()), 0);
    EXPECT_FALSE(fileOwnership::giveToUser(hard, QStringLiteral("nobody"), &error));
    EXPECT_FALSE(fileOwnership::setMode(hard, 0666, &error));
    EXPECT_EQ(statOf(foreign).uid, uid_t(0));
    EXPECT_EQ(statOf(foreign).mode, mode_t(0600));

    const QString own = testsupport::writeFile(scratch, QStringLiteral("home/Library/LaunchAgents/own.plist"), "x");
    const gid_t group = statOf(own).gid;
    EXPECT_TRUE(fileOwnership::giveToUser(own, QStringLiteral("nobody"), &error)) << error.toStdString();
    // A folder can be given to a user as well as a file, and the owner changes while the group
    // stays (checked below).
    EXPECT_TRUE(fileOwnership::giveToUser(userFolder, QStringLiteral("nobody"), &error)) << error.toStdString();
    EXPECT_EQ(statOf(own).uid, uidOf("nobody"));
    EXPECT_EQ(statOf(own).gid, group);
    EXPECT_EQ(statOf(userFolder).uid, uidOf("nobody"));
    // An account name that getpwnam cannot find makes the call fail.
    EXPECT_FALSE(fileOwnership::giveToUser(own, QStringLiteral("no-such-user-zzz"), &error));
}

TEST_F(FileOwnershipTest, ANewFileKeepsTheGroupOfTheFileItReplaces)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another group needs root";
    // The other group is whichever of nogroup and daemon exists on the host.
    const group *other = ::getgrnam("nogroup");
    if (!other)
        other = ::getgrnam("daemon");
    ASSERT_NE(other, nullptr);
    const QString conf = testsupport::writeFile(scratch, QStringLiteral("etc/vx.conf"), "old\n");
    ASSERT_EQ(::chown(QFile::encodeName(conf).constData(), uid_t(-1), other->gr_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(conf).constData(), 0640), 0);

    // QSaveFile writes to a temporary file that commit moves over conf; keepGroup runs before
    // commit, so the new file takes the old file's group, and the test also expects its mode 0640.
    QSaveFile file(conf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new\n");
    QString error;
    EXPECT_TRUE(fileOwnership::keepGroup(conf, file, &error)) << error.toStdString();
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(statOf(conf).gid, other->gr_gid);
    EXPECT_EQ(statOf(conf).mode, mode_t(0640));
    EXPECT_EQ(testsupport::readFile(conf), QByteArray("new\n"));

    // A file that did not exist has no group to keep.
    QSaveFile fresh(scratch.filePath(QStringLiteral("etc/new.conf")));
    ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
    // For a path that does not exist yet keepGroup still succeeds; cancelWriting then discards the
    // temporary file, so nothing is created.
    EXPECT_TRUE(fileOwnership::keepGroup(fresh.fileName(), fresh, &error));
    fresh.cancelWriting();
}

}  // namespace
