// The file-name codec: every byte string survives decode and encode, valid UTF-8 reads as text.
#include "utils/core/fileNameCodec.h"

#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// One case: the bytes as stored on disk and the text the codec has to give for them.
struct CodecCase {
    const char *name;
    QByteArray bytes;
    QString text;
};

TEST(FileNameCodec, DecodesUtf8AndEscapesOtherBytes)
{
    // Each byte that is not part of valid UTF-8 becomes the code unit 0xDC00 plus the byte, so
    // 0xE9 becomes U+DCE9. The cases cover stray, cut, overlong, surrogate and out-of-range
    // sequences.
    const std::vector<CodecCase> cases = {
        {"ascii", QByteArray("farm.vks"), QStringLiteral("farm.vks")},
        {"utf-8", QByteArray("caf\xc3\xa9 \xf0\x9f\x98\x80"), QStringLiteral("caf\u00e9 \U0001F600")},
        {"latin-1 byte", QByteArray("caf\xe9.vks"), QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".vks")},
        {"cut sequence", QByteArray("\xe2\x82"), QString(QChar(0xDCE2)) + QChar(0xDC82)},
        {"overlong slash", QByteArray("\xc0\xaf"), QString(QChar(0xDCC0)) + QChar(0xDCAF)},
        {"encoded surrogate", QByteArray("\xed\xa0\x80"), QString(QChar(0xDCED)) + QChar(0xDCA0) + QChar(0xDC80)},
        {"beyond U+10FFFF", QByteArray("\xf4\x90\x80\x80"),
         QString(QChar(0xDCF4)) + QChar(0xDC90) + QChar(0xDC80) + QChar(0xDC80)},
    };
    for (const CodecCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is checked in both directions.
        EXPECT_EQ(fileNameCodec::decode(c.bytes), c.text);
        EXPECT_EQ(fileNameCodec::encode(c.text), c.bytes);
    }
}

TEST(FileNameCodec, EveryByteStringRoundTrips)
{
    // The seed is fixed, so every run checks the same 2000 byte strings and a failure repeats.
    QRandomGenerator random(1215);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 11, and any byte value can appear.
        QByteArray bytes(int(random.bounded(12)), '\0');
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        EXPECT_EQ(fileNameCodec::encode(fileNameCodec::decode(bytes)), bytes) << bytes.toHex().toStdString();
    }
}

TEST(FileNameCodec, InstalledItServesQtsFileNames)
{
    // Whether install works depends on the Qt version; where it cannot, the test is skipped rather
    // than failed.
    if (!fileNameCodec::installable())
        GTEST_SKIP() << "Qt 6 reads every file name as UTF-8 and takes no codec for them";
    fileNameCodec::install();
    const QByteArray name("/tmp/\xff\xfe-\xc3\xa9.vks");
    // The bytes 0xFF and 0xFE are not UTF-8, so they show whether QFile's name conversion goes
    // through the installed codec.
    EXPECT_EQ(QFile::encodeName(QFile::decodeName(name)), name);
    EXPECT_EQ(QFile::decodeName(name), fileNameCodec::decode(name));
}

}  // namespace
