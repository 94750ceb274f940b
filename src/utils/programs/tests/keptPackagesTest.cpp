// The packages kept for a rollback: a verified package of root's own kept as a second name of the
// same file, anything else copied, and every kept package checked against its digest when used.
#include "utils/programs/keptPackages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Returns the inode number of the file at path, or 0 when stat fails; two names for one file give
// the same number, which is how the test tells a second name from a copy.
ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Builds a digest in the "md5:" plus lowercase hex form that the verified cases pass to keep; when
// no digest is passed, the third case expects the recorded digest to start with "sha256:" instead.
QString md5Of(const QByteArray &bytes)
{
    return QStringLiteral("md5:") + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Each case writes one package with the case's mode, keeps it, then checks three things: whether
// the kept path shares the original's inode, which digest prefix was recorded, and that verify
// accepts the bytes until something is appended.
TEST(KeptPackages, VerifiedPackagesOfRootAreLinkedTheRestCopiedAndAllCheckedWhenUsed)
{
    const QByteArray bytes = "deb of vexa-worker 7.5-1";
    const struct {
        const char *label;
        // The 0644 and 0666 cases differ only in whether others may write the file, and only the
        // first is expected to be kept as the same file.
        unsigned mode;           // of the package in the storage folder
        bool verified;           // the download checked it against the manifest's digest
        bool sameFile;           // kept as a second name of that file
        QString digestPrefix;    // of the digest recorded
    } cases[] = {
        {"verified and no one else may write it", 0644, true, true, QStringLiteral("md5:")},
        {"verified but others may write it", 0666, true, false, QStringLiteral("md5:")},
        {"no digest in the manifest", 0644, false, false, QStringLiteral("sha256:")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh temporary root per case keeps one case's stored and kept files out of the next.
        QTemporaryDir root;
        const QString storage = root.filePath(QStringLiteral("storage"));
        QDir().mkpath(storage);
        const QString package = storage + QStringLiteral("/vexa-worker_7.5-1_all.deb");
        QFile file(package);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // The mode is set after writing so that 0666 holds whatever the process umask took away at
        // creation.
        ASSERT_EQ(::chmod(QFile::encodeName(package).constData(), c.mode), 0);

        // Only "state" is created, not "state/packages", so keep is expected to create the store's
        // own folder.
        keptPackages::Store store(root.filePath(QStringLiteral("state/packages")));
        QDir().mkpath(root.filePath(QStringLiteral("state")));
        // keep returns nullopt on success and a message otherwise, as the rejected "../etc" in the
        // next test shows; an empty digest stands for an unverified download.
        ASSERT_EQ(store.keep(QStringLiteral("vexa-worker"), QStringLiteral("7.5-1"), package,
                             c.verified ? md5Of(bytes) : QString()),
                  std::nullopt);
        const std::optional<keptPackages::Kept> kept = store.find(QStringLiteral("vexa-worker"), QStringLiteral("7.5-1"));
        ASSERT_TRUE(kept);
        EXPECT_EQ(inodeOf(kept->path) == inodeOf(package), c.sameFile);
        EXPECT_TRUE(kept->digest.startsWith(c.digestPrefix)) << kept->digest.toStdString();
        EXPECT_EQ(keptPackages::verify(kept->path, kept->digest), std::nullopt);

        // Bytes that changed since are caught when the package is used.
        QFile keptFile(kept->path);
        // In the linked case this append also changes the file in storage, since both names are
        // one inode.
        ASSERT_TRUE(keptFile.open(QIODevice::Append));
        keptFile.write("changed");
        keptFile.close();
        const std::optional<QString> bad = keptPackages::verify(kept->path, kept->digest);
        ASSERT_TRUE(bad);
        EXPECT_TRUE(bad->contains(QLatin1String("is not the package that was kept"))) << bad->toStdString();
    }
}

// Keeps a package without a digest, then checks that forget removes the component's folder but not
// the source package. It also checks that a second forget with nothing kept succeeds, and that a
// name climbing out of the store is refused.
TEST(KeptPackages, AComponentRemovedForGoodKeepsNothing)
{
    QTemporaryDir root;
    const QString package = root.filePath(QStringLiteral("vexa-worker_7.5-1_all.deb"));
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("deb");
    file.close();
    keptPackages::Store store(root.filePath(QStringLiteral("packages")));
    ASSERT_EQ(store.keep(QStringLiteral("vexa-worker"), QStringLiteral("7.5-1"), package), std::nullopt);
    ASSERT_TRUE(store.find(QStringLiteral("vexa-worker"), QStringLiteral("7.5-1")));

    EXPECT_EQ(store.forget(QStringLiteral("vexa-worker")), std::nullopt);
    EXPECT_FALSE(store.find(QStringLiteral("vexa-worker"), QStringLiteral("7.5-1")));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("packages/vexa-worker"))));
    EXPECT_TRUE(QFile::exists(package)) << "the package it was kept from stays";
    EXPECT_EQ(store.forget(QStringLiteral("vexa-worker")), std::nullopt) << "nothing kept is not an error";
    EXPECT_TRUE(store.forget(QStringLiteral("../etc")).has_value());
}

}  // namespace
