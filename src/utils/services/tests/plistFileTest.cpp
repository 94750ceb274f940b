// Property lists: XML and binary in, XML out, and the in-place write that keeps owner and mode.
#include "utils/services/plistFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <sys/stat.h>

namespace {

QVariantMap sampleDict()
{
    QVariantMap nested;
    nested.insert(QStringLiteral("inner"), QStringLiteral("x"));
    QVariantMap dict;
    dict.insert(QStringLiteral("Label"), QStringLiteral("com.zemtrow.worker <&> \"quoted\" ünï"));
    dict.insert(QStringLiteral("RunAtLoad"), true);
    dict.insert(QStringLiteral("Disabled"), false);
    dict.insert(QStringLiteral("Count"), qlonglong(-42));
    dict.insert(QStringLiteral("Big"), qlonglong(1) << 40);
    dict.insert(QStringLiteral("Ratio"), 2.5);
    // The explicit length of 3 is needed because the data starts with a zero byte, which would
    // otherwise end the array before any byte is taken.
    dict.insert(QStringLiteral("Blob"), QByteArray("\x00\x01\xfe", 3));
    // A UTC time in whole seconds, so the date survives the trip through the property-list date
    // form and still compares equal.
    dict.insert(QStringLiteral("When"), QDateTime(QDate(2024, 2, 29), QTime(12, 30, 15), Qt::UTC));
    dict.insert(QStringLiteral("ProgramArguments"),
                QVariantList{QStringLiteral("/usr/local/zmt/vexa/sbin/worker"), QStringLiteral("--desktop")});
    dict.insert(QStringLiteral("Nested"), nested);
    return dict;
}

// Binary bytes of a dictionary, made by libplist itself.
QByteArray binaryPlist(const QByteArray &xml)
{
    // The result codes of the libplist calls go unchecked here; the caller's check for the
    // "bplist00" header is what shows a failed conversion.
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    // The bytes are copied into the QByteArray before plist_to_bin_free releases libplist's
    // buffer.
    const QByteArray bytes(bin, int(length));
    plist_to_bin_free(bin);
    plist_free(node);
    return bytes;
}

TEST(PlistFile, XmlRoundTripKeepsEveryValueAndType)
{
    const QVariantMap dict = sampleDict();
    const QByteArray xml = plistFile::toXml(dict);
    EXPECT_TRUE(xml.startsWith("<?xml"));
    // Pins the exact layout: each dictionary entry is indented by one tab, and the value follows
    // its key on the next line.
    EXPECT_TRUE(xml.contains("<key>RunAtLoad</key>\n\t<true/>"));
    EXPECT_TRUE(xml.contains("&lt;&amp;&gt;"));
    const std::optional<QVariantMap> back = plistFile::fromBytes(xml);
    ASSERT_TRUE(back.has_value());
    // QVariantMap keeps its keys sorted, so comparing the key lists shows that no key was lost or
    // added.
    EXPECT_EQ(back->keys(), dict.keys());
    for (const QString &key : dict.keys())
        EXPECT_EQ(back->value(key), dict.value(key)) << key.toStdString();
    // QVariant equality can match across types, so the type is checked on its own to make sure a
    // boolean does not come back as an integer.
    EXPECT_EQ(back->value(QStringLiteral("RunAtLoad")).userType(), QMetaType::Bool);
}

TEST(PlistFile, ReadsBinaryPropertyLists)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.zemtrow.worker.plist"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray bin = binaryPlist(plistFile::toXml(sampleDict()));
    ASSERT_TRUE(bin.startsWith("bplist00"));
    file.write(bin);
    file.close();
    const std::optional<QVariantMap> read = plistFile::read(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, sampleDict());
}

TEST(PlistFile, RefusesWhatIsNotADictionaryPropertyList)
{
    // Empty input, plain text, an array at the root, a dictionary cut off mid-way, and a binary
    // header followed by junk. The explicit length 10 keeps the two trailing bytes.
    const QList<QByteArray> cases{
        QByteArray(),
        QByteArray("not a plist at all"),
        QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>"),
        QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"),
        QByteArray("bplist00\x01\x02", 10),
    };
    for (const QByteArray &bytes : cases)
        EXPECT_FALSE(plistFile::fromBytes(bytes).has_value()) << bytes.toStdString();
    EXPECT_FALSE(plistFile::read(QStringLiteral("/nonexistent/x.plist")).has_value());
}

TEST(PlistFile, WriteRewritesInPlaceKeepingInodeAndMode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("daemon.plist"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));  // longer than what is written: must be truncated
    file.close();
    // 0664 differs from the 0644 that a newly created file gets under the common umask 022, so a
    // file made afresh instead of rewritten would show up in the mode check.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0664), 0);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

    QString error;
    ASSERT_TRUE(plistFile::writeXml(path, sampleDict(), &error)) << error.toStdString();

    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // The same inode shows that the write went into the existing file rather than renaming a new
    // file over it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(plistFile::read(path), std::optional<QVariantMap>(sampleDict()));
}

TEST(PlistFile, WriteFailureGivesTheReason)
{
    QString error;
    EXPECT_FALSE(plistFile::writeXml(QStringLiteral("/nonexistent/dir/x.plist"), sampleDict(), &error));
    // The error text must name the path that could not be written, not just report a failure.
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/dir/x.plist"))) << error.toStdString();
}

}  // namespace
