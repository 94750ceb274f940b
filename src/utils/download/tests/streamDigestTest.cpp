// The streamed digests against the system's sha256sum and md5sum on generated files, fed in chunks
// of several sizes so a chunk boundary never changes the result.
#include "utils/download/streamDigest.h"
#include "utils/platform/digestCache.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Gives the same bytes for the same size and seed, so a failing case can be rerun exactly without
// keeping its file.
QByteArray generated(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, and only the top eight bits become the byte. Bit
        // 0 of this recurrence just alternates, so the low bits would vary far less.
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// Takes the first space-separated field of the tool's output, which is the hex digest before the
// file name. On a 60 s timeout or a nonzero exit it returns a bracketed marker instead. That
// marker is never a hex digest, so the comparison fails and names the tool rather than matching an
// empty string.
QString systemDigest(const QString &tool, const QString &path)
{
    QProcess process;
    process.start(tool, {path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed>").arg(tool);
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// The label names the instantiation, size is the file length, and chunk is how many bytes each
// add() call gets; the last call gets whatever is left.
struct FileCase {
    const char *label;
    int size;
    int chunk;
};

class StreamDigestDifferential : public ::testing::TestWithParam<FileCase> {};

TEST_P(StreamDigestDifferential, AgreesWithTheSystemTools)
{
    const FileCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    // Seeding from the size gives each case different content; for example, the empty case gets
    // seed 7 and no bytes at all.
    const QByteArray bytes = generated(c.size, quint32(c.size) + 7u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The whole write is checked before the system tools read the file.
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    StreamDigest sha256(StreamDigest::Kind::Sha256), md5(StreamDigest::Kind::Md5);
    for (int at = 0; at < bytes.size(); at += c.chunk) {
        // For example, "small" is 1000 bytes in chunks of 7: 142 calls of 7 bytes (994), then one
        // call of 6. "multiMiBOddChunks" is 3145729 bytes: 31 calls of 99991, then one of 46008.
        const int length = std::min(c.chunk, int(bytes.size()) - at);
        sha256.add(bytes.constData() + at, std::size_t(length));
        // "blockEdge" is three whole 64-byte blocks plus 55 bytes. For both MD5 and SHA-256, that
        // is the remainder at which the padding byte and the 8-byte length exactly fill the final
        // block.
        md5.add(bytes.constData() + at, std::size_t(length));
    }
    const QString expectedSha256 = systemDigest(QStringLiteral("sha256sum"), path);
    EXPECT_EQ(sha256.hexResult(), expectedSha256);
    EXPECT_EQ(md5.hexResult(), systemDigest(QStringLiteral("md5sum"), path));
    // Read from disk, with nothing remembered for the file.
    digestCache::forget(path);
    EXPECT_EQ(streamDigest::fileSha256(path), expectedSha256);
}

INSTANTIATE_TEST_SUITE_P(Digests, StreamDigestDifferential,
                         ::testing::Values(FileCase{"empty", 0, 65536}, FileCase{"oneByte", 1, 65536},
                                           FileCase{"small", 1000, 7},
                                           FileCase{"blockEdge", 64 * 3 + 55, 64},
                                           FileCase{"multiMiBInChunks", (5 << 20) + 12345, 65536},
                                           FileCase{"multiMiBOddChunks", (3 << 20) + 1, 99991}),
                         [](const auto &info) { return std::string(info.param.label); });

// hexResult ends the running digest. Adding the same bytes again must give the same value, not the
// digest of "abcabc".
TEST(StreamDigest, ResultStartsADigestAfresh)
{
    StreamDigest digest(StreamDigest::Kind::Sha256);
    digest.add("abc", 3);
    const QString first = digest.hexResult();
    EXPECT_EQ(first, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    digest.add("abc", 3);
    EXPECT_EQ(digest.hexResult(), first);
}

TEST(StreamDigest, ResetForgetsWhatWasAdded)
{
    for (const auto kind : {StreamDigest::Kind::Sha256, StreamDigest::Kind::Md5}) {
        StreamDigest fresh(kind);
        fresh.add("abc", 3);
        StreamDigest restarted(kind);
        restarted.add("kept bytes the server sends again", 33);
        // reset must discard the 33 bytes already added, so the result equals a fresh digest of
        // "abc" for both kinds.
        restarted.reset();
        restarted.add("abc", 3);
        EXPECT_EQ(restarted.hexResult(), fresh.hexResult());
    }
    StreamDigest sha256(StreamDigest::Kind::Sha256);
    sha256.add("x", 1);
    sha256.reset();
    EXPECT_EQ(sha256.hexResult(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
        << "nothing added after the reset: the digest of no bytes";
}

TEST(StreamDigest, FileSha256OfAMissingFileIsNothing)
{
    QTemporaryDir dir;
    // A missing file yields no value, not the digest of zero bytes.
    EXPECT_EQ(streamDigest::fileSha256(dir.filePath(QStringLiteral("absent"))), std::nullopt);
}

TEST(StreamDigest, FileSha256TakesTheRememberedDigestOnlyForTheUnchangedFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("bytes");
    file.close();
    // Sixty-four 'a's are not the digest of "bytes", so getting them back proves the remembered
    // value was used.
    const QString remembered(64, QLatin1Char('a'));
    digestCache::remember(path, QString(), remembered);
    EXPECT_EQ(streamDigest::fileSha256(path), remembered);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(" more");
    file.close();
    // After the append, the file's size and content differ from when the digest was remembered.
    // The result must now match sha256sum, so the stale value is not reused.
    EXPECT_EQ(streamDigest::fileSha256(path), systemDigest(QStringLiteral("sha256sum"), path));
    // Removes this path's entry so nothing remembered outlives the test.
    digestCache::forget(path);
}

}  // namespace
