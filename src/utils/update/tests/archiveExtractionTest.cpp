// Safe extraction of downloaded installer archives: good archives in every compression unpack with
// their modes; hostile ones are refused and nothing lands outside the target folder.
#include "testArchives.h"
#include "utils/update/archiveExtraction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using archiveExtraction::Format;
using testarchives::Kind;
using testarchives::Member;

// A temporary root holding the target folder, a sentinel folder beside it with one file that an
// escape would overwrite, and the archive.
struct Layout {
    // Removed together with its contents when the Layout is destroyed, so every test starts from a
    // fresh root.
    QTemporaryDir root;
    QString target() const { return root.filePath("target"); }
    QString sentinel() const { return root.filePath("sentinel"); }
    QString victim() const { return root.filePath("sentinel/victim"); }
    // The victim holds "original", so any overwrite by an escaping member shows up when it is read
    // back.
    Layout()
    {
        QDir(root.path()).mkpath("target");
        QDir(root.path()).mkpath("sentinel");
        QFile file(victim());
        file.open(QIODevice::WriteOnly);
        file.write("original");
    }
    // Every path under the root outside the target folder, apart from the archive itself.
    QStringList outsideTarget(const QString &archive) const
    {
        QStringList found;
        // Hidden and System are included so that a dotfile or a special file such as a device node
        // written outside the target is still found.
        QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The prefix check appends "/" so that a sibling such as "target2" still counts as
            // outside the target.
            if (path != target() && !path.startsWith(target() + "/") && path != archive)
                found << path;
        }
        return found;
    }
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing file reads as "<missing>" rather than as empty, so an absent file never matches
    // the expected content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct GoodCase {
    const char *name;
    Kind kind;
    Format format;
};

class GoodArchive : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodArchive, UnpacksFilesFoldersModesAndInnerLinks)
{
    Layout layout;
    const QString archive = layout.root.filePath("good.archive");
    // Covers a folder, an executable, a plain text file, a path with a leading "./", a 70000-byte
    // file and a symlink that stays inside the archive's own folder.
    QList<Member> members{Member::directory("vexaInstaller-5.0-1/"),
                          Member::file("vexaInstaller-5.0-1/vexaInstaller", "#!/bin/sh\necho new\n", 0755),
                          Member::file("vexaInstaller-5.0-1/README.txt", "read me"),
                          Member::file("./vexaInstaller-5.0-1/lib/data.bin", QByteArray(70000, 'x')),
                          Member::symlink("vexaInstaller-5.0-1/current", "lib/data.bin")};
    // Zip has no hard links.
    const bool tar = GetParam().format == Format::Tar;
    if (tar)
        members << Member::hardlink("vexaInstaller-5.0-1/copy.txt", "vexaInstaller-5.0-1/README.txt");
    ASSERT_TRUE(testarchives::write(archive, GetParam().kind, members));
    const std::optional<QString> error = archiveExtraction::extract(archive, layout.target(), GetParam().format);
    // The streamed message is built only when the assertion fails, which is when error holds a
    // value, so dereferencing it there is valid.
    ASSERT_FALSE(error) << error->toStdString();
    const QString top = layout.target() + "/vexaInstaller-5.0-1/";
    EXPECT_EQ(readAll(top + "vexaInstaller"), "#!/bin/sh\necho new\n");
    // Modes come from the archive: the 0755 program must be executable and README.txt must not be.
    EXPECT_TRUE(QFileInfo(top + "vexaInstaller").isExecutable());
    EXPECT_FALSE(QFileInfo(top + "README.txt").isExecutable());
    EXPECT_EQ(readAll(top + "lib/data.bin"), QByteArray(70000, 'x'));
    if (tar) {
        EXPECT_EQ(readAll(top + "copy.txt"), "read me");
    }
    // QFileInfo resolves the link to an absolute path, so it is compared with the canonical path
    // of the file it names.
    EXPECT_EQ(QFileInfo(top + "current").symLinkTarget(), QFileInfo(top + "lib/data.bin").canonicalFilePath());
    // Only the sentinel folder and its victim may lie outside the target; outsideTarget already
    // skips the archive.
    EXPECT_TRUE(layout.outsideTarget(archive).size() == 2);  // the sentinel folder and its victim
}

INSTANTIATE_TEST_SUITE_P(Compressions, GoodArchive,
                         ::testing::Values(GoodCase{"Tar", Kind::Tar, Format::Tar},
                                           GoodCase{"TarGzip", Kind::TarGzip, Format::Tar},
                                           GoodCase{"TarBzip2", Kind::TarBzip2, Format::Tar},
                                           GoodCase{"TarXz", Kind::TarXz, Format::Tar},
                                           GoodCase{"Zip", Kind::Zip, Format::Zip}),
                         [](const ::testing::TestParamInfo<GoodCase> &info) { return std::string(info.param.name); });

// Members are given the sentinel's path through "@SENTINEL@".
struct HostileCase {
    const char *name;
    Kind kind;
    Format format;
    QList<Member> members;
    // Per-member size limit handed to extract; OversizedMember lowers it to 1024 so that a
    // 4096-byte member goes over it.
    qint64 cap = archiveExtraction::defaultMaxMemberBytes;
    // -1 leaves the archive whole.
    qint64 truncateTo = -1;  // cut the written archive to this many bytes
};

class HostileArchive : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchive, IsRefusedAndNothingLandsOutside)
{
    const HostileCase &c = GetParam();
    Layout layout;
    // The parameter is const and every Layout has its own sentinel path, so the placeholders are
    // replaced in a copy.
    QList<Member> members = c.members;
    for (Member &member : members) {
        member.path.replace("@SENTINEL@", layout.sentinel());
        member.linkTarget.replace("@SENTINEL@", layout.sentinel());
    }
    const QString archive = layout.root.filePath("hostile.archive");
    ASSERT_TRUE(testarchives::write(archive, c.kind, members));
    if (c.truncateTo >= 0) {
        // Cutting the file makes the archive end in the middle of a member or of the compressed
        // stream.
        ASSERT_TRUE(QFile::resize(archive, c.truncateTo));
    }

    const std::optional<QString> error = archiveExtraction::extract(archive, layout.target(), c.format, c.cap);
    EXPECT_TRUE(error.has_value());
    EXPECT_EQ(readAll(layout.victim()), "original");
    // The exact list shows that nothing new appeared outside the target: no file, link or partly
    // written member.
    EXPECT_EQ(layout.outsideTarget(archive), (QStringList{layout.sentinel(), layout.victim()}));
}

const QByteArray kPayload("pwned");

// The rows cover absolute paths, "..", symlinks and hard links pointing out, writing through a
// link, a device node, an oversized member and truncated input. TruncatedArchive keeps 70000 of
// the 200000 data bytes. TruncatedCompressedArchive keeps only 60 bytes of the gzip stream.
// NotAnArchive reads the first 10 bytes of a zip as a tar.
INSTANTIATE_TEST_SUITE_P(
    Attacks, HostileArchive,
    ::testing::Values(
        HostileCase{"AbsolutePath", Kind::Tar, Format::Tar, {Member::file("@SENTINEL@/victim", kPayload)}},
        HostileCase{"AbsoluteNewFile", Kind::TarGzip, Format::Tar, {Member::file("@SENTINEL@/new", kPayload)}},
        HostileCase{"DotDotPath", Kind::Tar, Format::Tar,
                    {Member::file("top/ok.txt", "fine"), Member::file("top/../../sentinel/victim", kPayload)}},
        HostileCase{"LeadingDotDot", Kind::TarXz, Format::Tar, {Member::file("../sentinel/new", kPayload)}},
        HostileCase{"SymlinkOut", Kind::Tar, Format::Tar, {Member::symlink("top/out", "../../sentinel")}},
        HostileCase{"AbsoluteSymlink", Kind::Tar, Format::Tar, {Member::symlink("top/out", "@SENTINEL@/victim")}},
        HostileCase{"HardlinkOut", Kind::Tar, Format::Tar, {Member::hardlink("top/victim", "../sentinel/victim")}},
        HostileCase{"AbsoluteHardlink", Kind::Tar, Format::Tar, {Member::hardlink("top/victim", "@SENTINEL@/victim")}},
        // A link out, then a file written through it.
        HostileCase{"LinkThenFileThroughIt", Kind::Tar, Format::Tar,
                    {Member::symlink("top/out", "@SENTINEL@"), Member::file("top/out/victim", kPayload)}},
        // Even a link that stays inside may not be written through: what it points at could change.
        HostileCase{"InnerLinkThenFileThroughIt", Kind::Tar, Format::Tar,
                    {Member::directory("top/sub/"), Member::symlink("top/in", "sub"),
                     Member::file("top/in/file", kPayload)}},
        HostileCase{"DeviceFile", Kind::Tar, Format::Tar, {Member::charDevice("top/null")}},
        HostileCase{"OversizedMember", Kind::TarGzip, Format::Tar,
                    {Member::file("top/big", QByteArray(4096, 'b'))}, 1024},
        HostileCase{"TruncatedArchive", Kind::Tar, Format::Tar,
                    {Member::file("top/prog", QByteArray(200000, 'p'))}, archiveExtraction::defaultMaxMemberBytes, 70000},
        HostileCase{"TruncatedCompressedArchive", Kind::TarGzip, Format::Tar,
                    {Member::file("top/prog", QByteArray(200000, 'p'))}, archiveExtraction::defaultMaxMemberBytes, 60},
        HostileCase{"ZipBackslashDotDot", Kind::Zip, Format::Zip, {Member::file("top\\..\\..\\sentinel\\victim", kPayload)}},
        HostileCase{"ZipDotDot", Kind::Zip, Format::Zip, {Member::file("../sentinel/victim", kPayload)}},
        HostileCase{"ZipAbsolute", Kind::Zip, Format::Zip, {Member::file("@SENTINEL@/victim", kPayload)}},
        HostileCase{"ZipDriveLetter", Kind::Zip, Format::Zip, {Member::file("C:\\Windows\\evil.exe", kPayload)}},
        HostileCase{"NotAnArchive", Kind::Zip, Format::Tar, {Member::file("a", "b")}, archiveExtraction::defaultMaxMemberBytes, 10}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

TEST(ArchiveExtraction, MissingArchiveOrTargetIsAnError)
{
    Layout layout;
    // extract returns an error message when one occurs, so checking the optional for truth checks
    // that extraction was refused.
    EXPECT_TRUE(archiveExtraction::extract(layout.root.filePath("none.tgz"), layout.target(), Format::Tar));
    const QString archive = layout.root.filePath("a.tar");
    ASSERT_TRUE(testarchives::write(archive, Kind::Tar, {Member::file("a", "b")}));
    // A target folder that does not exist is reported as an error.
    EXPECT_TRUE(archiveExtraction::extract(archive, layout.root.filePath("no-such-folder"), Format::Tar));
}

struct ComponentCase {
    const char *name;
    QString path;
    // nullopt means the whole path is refused.
    std::optional<QStringList> expected;
};

class MemberComponents : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(MemberComponents, Split)
{
    EXPECT_EQ(archiveExtraction::memberComponents(GetParam().path), GetParam().expected);
}

// Empty and "." components are dropped and a backslash separates like a slash. A leading slash, a
// drive letter or any ".." component refuses the path. ".." counts only as a whole component, so
// "..b" and "c.." pass. "./" splits to an empty list.
INSTANTIATE_TEST_SUITE_P(
    Paths, MemberComponents,
    ::testing::Values(ComponentCase{"Plain", "a/b", QStringList{"a", "b"}},
                      ComponentCase{"DotsAndSlashesDropped", "./a//b/", QStringList{"a", "b"}},
                      ComponentCase{"Backslash", "a\\b", QStringList{"a", "b"}},
                      ComponentCase{"Absolute", "/a", std::nullopt},
                      ComponentCase{"DotDot", "a/../b", std::nullopt},
                      ComponentCase{"DotDotNameIsFine", "a/..b/c..", QStringList{"a", "..b", "c.."}},
                      ComponentCase{"Drive", "c:/x", std::nullopt},
                      ComponentCase{"OnlyDot", "./", QStringList{}}),
    [](const ::testing::TestParamInfo<ComponentCase> &info) { return std::string(info.param.name); });

}  // namespace
