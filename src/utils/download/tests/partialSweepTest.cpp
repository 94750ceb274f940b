// The sweep of kept partial downloads at the start of a run: only stale files of our own naming go.
#include "utils/download/partialDownload.h"

#include "tests/support/tempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kMd5 = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kOtherMd5 = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kSha256 = QString(64, QLatin1Char('a'));

struct Entry {
    const char *name;
    bool removed;
};

TEST(PartialSweep, RemovesOnlyStaleKeptPartialsOfOurNaming)
{
    QTemporaryDir storage;
    QTemporaryDir outside;
    const QString current = PartialDownload::keptName(storage.filePath(QStringLiteral("core.deb")), kMd5);
    const Entry entries[] = {
        {".core.deb.0123456789abcdef0123456789abcdef.part", false},  // the manifest's own: resumed later
        {".core.deb.fedcba9876543210fedcba9876543210.part", true},   // same file, an old release
        {".gone.deb.fedcba9876543210fedcba9876543210.part", true},   // a component no longer named
        {".gone.deb.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.part", true},
        {".gone.deb.FEDCBA9876543210FEDCBA9876543210.part", false},  // not a name we make
        {".gone.deb.0123456789abcdef0123456789abcd.part", false},    // random name of a download without digest
        {"gone.deb.fedcba9876543210fedcba9876543210.part", false},   // not hidden: not ours
        {".gone.deb.fedcba9876543210fedcba9876543210.partial", false},
        {"gone.deb", false},
    };
    for (const Entry &entry : entries)
        testsupport::writeFile(storage, QString::fromLatin1(entry.name), "bytes");
    testsupport::writeFile(storage, QStringLiteral(".gone.deb.%1.part.validator").arg(kOtherMd5), "\"etag\"\n");

    // A stale name that is a link to a file elsewhere: neither the link nor its target goes.
    const QString target = testsupport::writeFile(outside, QStringLiteral("precious"), "keep me");
    const QString link = storage.filePath(QStringLiteral(".linked.deb.%1.part").arg(kOtherMd5));
    ASSERT_TRUE(QFile::link(target, link));
    // A stale partial another installer is writing now.
    const QString busy = testsupport::writeFile(storage, QStringLiteral(".busy.deb.%1.part").arg(kOtherMd5), "x");
    QLockFile busyLock(busy + QStringLiteral(".lock"));
    ASSERT_TRUE(busyLock.tryLock(0));

    const QStringList removed = PartialDownload::sweepStale(storage.path(), {current});

    for (const Entry &entry : entries) {
        SCOPED_TRACE(entry.name);
        const QString path = storage.filePath(QString::fromLatin1(entry.name));
        EXPECT_EQ(QFileInfo::exists(path), !entry.removed);
        EXPECT_EQ(removed.contains(QFileInfo(path).absoluteFilePath()), entry.removed);
    }
    EXPECT_FALSE(QFileInfo::exists(storage.filePath(QStringLiteral(".gone.deb.%1.part.validator").arg(kOtherMd5))));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo::exists(busy));
    EXPECT_EQ(removed.size(), 3);
}

TEST(PartialSweep, KeptPartialOfTheManifestSurvivesAndIsResumable)
{
    QTemporaryDir storage;
    const QString output = storage.filePath(QStringLiteral("core.deb"));
    const QString kept = PartialDownload::keptName(output, kSha256);
    testsupport::writeFile(storage, QFileInfo(kept).fileName(), "first half");
    EXPECT_TRUE(PartialDownload::sweepStale(storage.path(), {kept}).isEmpty());
    const PartialDownload partial(output, kSha256);
    EXPECT_TRUE(partial.keepable());
    EXPECT_EQ(partial.keptSize(), qint64(10));
}

TEST(PartialSweep, MissingDirectoryRemovesNothing)
{
    QTemporaryDir storage;
    EXPECT_TRUE(PartialDownload::sweepStale(storage.filePath(QStringLiteral("absent")), {}).isEmpty());
}

}  // namespace
