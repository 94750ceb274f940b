// The digest cache answers only for the file exactly as it was recorded, and md5sum consults it.
#include "utils/platform/digestCache.h"
#include "utils/platform/generalUtils.h"
#include "tests/support/tempRoot.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>

namespace {

class DigestCacheTest : public ::testing::Test {
protected:
    void TearDown() override { digestCache::clear(); }
    QTemporaryDir root;
};

TEST_F(DigestCacheTest, AnswersForTheUnchangedFileUnderAnySpellingOfItsPath)
{
    const QString path = testsupport::writeFile(root, "a/pkg.deb", "bytes");
    digestCache::remember(path, "d1");
    EXPECT_EQ(digestCache::lookup(path), QString("d1"));
    EXPECT_EQ(digestCache::lookup(root.filePath("a/../a/pkg.deb")), QString("d1"));
    EXPECT_EQ(digestCache::lookup(root.filePath("a/other.deb")), std::nullopt);
    digestCache::forget(path);
    EXPECT_EQ(digestCache::lookup(path), std::nullopt);
}

// Each row changes the file after it was recorded; none may be answered from the cache.
struct ChangeCase {
    const char *label;
    void (*change)(const QString &path);
};

void appendByte(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x");
}

// Same size, and the modification time put back to the recorded one to the nanosecond.
void rewriteKeepingSizeAndTime(const QString &path)
{
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("BYTES");
    f.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

void replaceByAnotherFile(const QString &path)
{
    const QString other = path + ".new";
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("BYTES");
    f.close();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));
}

void removeFile(const QString &path)
{
    ASSERT_TRUE(QFile::remove(path));
}

class ChangeTable : public DigestCacheTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTable, ChangedFileIsNotAnsweredFromTheCache)
{
    const QString path = testsupport::writeFile(root, "pkg.deb", "bytes");
    digestCache::remember(path, "recorded");
    // File times tick at the kernel's clock granularity; let it move on before the change.
    QThread::msleep(30);
    GetParam().change(path);
    EXPECT_EQ(digestCache::lookup(path), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(DigestCache, ChangeTable,
                         ::testing::Values(ChangeCase{"appended", appendByte},
                                           ChangeCase{"rewrittenSameSizeAndTime", rewriteKeepingSizeAndTime},
                                           ChangeCase{"replaced", replaceByAnotherFile},
                                           ChangeCase{"removed", removeFile}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(DigestCacheTest, Md5sumAnswersFromTheCacheForAnUnchangedFile)
{
    const QString path = testsupport::writeFile(root, "pkg.deb", "bytes");
    const auto computed = generalUtils::md5sum(path);
    ASSERT_TRUE(computed);
    // A recorded digest that differs from the bytes shows that md5sum did not read the file.
    digestCache::remember(path, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(generalUtils::md5sum(path), QString("0123456789abcdef0123456789abcdef"));
    appendByte(path);
    EXPECT_NE(generalUtils::md5sum(path), QString("0123456789abcdef0123456789abcdef"));
}

}  // namespace

namespace {

TEST_F(DigestCacheTest, MoveIntoPlaceReplacesTheTargetAndVouchesOnlyForTheRenamedFile)
{
    const QString target = testsupport::writeFile(root, "pkg.deb", "old bytes");
    digestCache::remember(target, "old-digest");
    const QString partial = testsupport::writeFile(root, ".pkg.deb.1.part", "new bytes");

    EXPECT_EQ(digestCache::moveIntoPlace(partial, target, QString("new-digest")), std::nullopt);

    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_EQ(testsupport::readFile(target), QByteArray("new bytes"));
    EXPECT_EQ(digestCache::lookup(target), QString("new-digest"));
    // Another writer putting a different file at the path is not covered by the digest.
    const QString other = testsupport::writeFile(root, "other", "new bytes");
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(target).constData()), 0);
    EXPECT_EQ(digestCache::lookup(target), std::nullopt);
}

TEST_F(DigestCacheTest, MoveIntoPlaceWithoutDigestRemembersNothingAndReportsAFailedRename)
{
    const QString target = testsupport::writeFile(root, "pkg.deb", "old");
    digestCache::remember(target, "old-digest");
    const QString partial = testsupport::writeFile(root, ".pkg.deb.2.part", "new");
    EXPECT_EQ(digestCache::moveIntoPlace(partial, target, std::nullopt), std::nullopt);
    EXPECT_EQ(digestCache::lookup(target), std::nullopt);

    EXPECT_NE(digestCache::moveIntoPlace(root.filePath("missing.part"), target, QString("d")), std::nullopt);
    EXPECT_EQ(testsupport::readFile(target), QByteArray("new"));
}

}  // namespace
