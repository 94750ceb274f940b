// Removing a folder tree never follows a link out of it: whatever a link planted in the folder, or
// standing in the folder's place, points at survives.
#include "utils/platform/folderRemoval.h"

#include "tests/support/tempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Each row names its test by its label; plant returns an empty path when it could not make its
// link, and the test then fails rather than removing nothing.
struct RemovalCase {
    const char *label;
    // Builds the tree to remove below place, with links into outside (a folder holding the
    // sentinel file "keep"); returns the path to remove.
    std::function<QString(const QString &place, const QString &outside)> plant;
};

// Every case gets a fresh scratch folder holding place, where the tree is built, and outside,
// whose two files must survive each removal.
class FolderRemovalTest : public ::testing::TestWithParam<RemovalCase> {
protected:
    QTemporaryDir scratch;
    QString place() const { return scratch.filePath(QStringLiteral("place")); }
    QString outside() const { return scratch.filePath(QStringLiteral("outside")); }
    QString sentinel() const { return outside() + QStringLiteral("/keep"); }
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(QDir().mkpath(place()));
        testsupport::writeFile(scratch, QStringLiteral("outside/keep"), "precious");
        testsupport::writeFile(scratch, QStringLiteral("outside/inner/deeper"), "also precious");
    }
};

// Creates the link's parent folders first, so that a link deep in a tree, such as tree/sub/escape,
// can be made in one call.
bool link(const QString &target, const QString &at)
{
    QDir().mkpath(QFileInfo(at).absolutePath());
    return QFile::link(target, at);
}

TEST_P(FolderRemovalTest, RemovesTheTreeAndLeavesWhatLinksPointAt)
{
    const QString target = GetParam().plant(place(), outside());
    ASSERT_FALSE(target.isEmpty());
    EXPECT_TRUE(folderRemoval::removeTree(target));
    // isSymLink is checked as well because exists() follows links and reports false for a dangling
    // one.
    EXPECT_FALSE(QFileInfo(target).exists() || QFileInfo(target).isSymLink()) << "nothing is left at the path";
    // A file one folder deeper is read too, so a removal that followed a link into outside and
    // recursed there would show.
    EXPECT_EQ(testsupport::readFile(sentinel()), QByteArray("precious"));
    EXPECT_EQ(testsupport::readFile(outside() + QStringLiteral("/inner/deeper")), QByteArray("also precious"));
}

INSTANTIATE_TEST_SUITE_P(
    Links, FolderRemovalTest,
    ::testing::Values(
        RemovalCase{"PlainTree",
                    [](const QString &place, const QString &) {
                        QDir().mkpath(place + "/tree/a/b");
                        QFile f(place + "/tree/a/b/file");
                        f.open(QIODevice::WriteOnly);
                        QFile hidden(place + "/tree/.hidden");
                        hidden.open(QIODevice::WriteOnly);
                        return place + "/tree";
                    }},
        RemovalCase{"TheFolderItselfIsALink",
                    [](const QString &place, const QString &outside) {
                        return link(outside, place + "/receipt.pkg") ? place + "/receipt.pkg" : QString();
                    }},
        RemovalCase{"TheFolderItselfIsALinkNamedWithATrailingSlash",
                    [](const QString &place, const QString &outside) {
                        // With a trailing slash, the path would resolve through the link to
                        // outside, yet removeTree must still treat it as the link itself.
                        return link(outside, place + "/receipt.pkg") ? place + "/receipt.pkg/" : QString();
                    }},
        RemovalCase{"LinkToAFolderInside",
                    [](const QString &place, const QString &outside) {
                        // The link sits two levels down, so the recursion meets it as an entry and
                        // must not descend into outside.
                        return link(outside, place + "/tree/sub/escape") ? place + "/tree" : QString();
                    }},
        RemovalCase{"LinkToAFileInside",
                    [](const QString &place, const QString &outside) {
                        return link(outside + "/keep", place + "/tree/keep") ? place + "/tree" : QString();
                    }},
        RemovalCase{"DanglingLinkInside",
                    [](const QString &place, const QString &outside) {
                        // A link whose target does not exist must still be removed, even though
                        // its target cannot be examined.
                        return link(outside + "/gone", place + "/tree/dangling") ? place + "/tree" : QString();
                    }},
        RemovalCase{"MissingPath", [](const QString &place, const QString &) { return place + "/never-made"; }}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(FolderRemoval, EmptyPathIsRefused)
{
    EXPECT_FALSE(folderRemoval::removeTree(QString()));
}

TEST(FolderRemoval, AFolderThatCannotBeEmptiedIsReported)
{
    // Root can unlink entries in a folder without write permission, so the failure this test needs
    // only happens for other users.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root removes files from read-only folders";
    QTemporaryDir scratch;
    testsupport::writeFile(scratch, QStringLiteral("tree/locked/file"), "x");
    const QString locked = scratch.filePath(QStringLiteral("tree/locked"));
    // Without write permission on locked, its file cannot be unlinked, so the tree cannot be
    // emptied and removeTree must return false.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_FALSE(folderRemoval::removeTree(scratch.filePath(QStringLiteral("tree"))));
    // Write permission is given back so the temporary folder can remove itself when the test ends.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
