// Kickstart files on disk: the written stream, the registration read back (wrapped form included),
// rejected files, the default name beside the manifest, and the relaunch's temporary files.
#include "tests/support/tempRoot.h"
#include "utils/base/log.h"
#include "utils/core/kickstart.h"
#include "utils/core/moduleUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Builds a QByteArray with the literal's exact length, so embedded zero bytes are kept rather than
// ending the data.
#define B(literal) QByteArray(literal, int(sizeof(literal) - 1))

// Gives the permission bits only, with 07777 masking off the file-type bits, or -1 when stat
// fails, so a missing file never matches 0644.
int fileMode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Every kickstart key is set to a text, so a written file has to read back equal to this map.
Registration sampleRegistration()
{
    return Registration{
        {QStringLiteral("install_components"), QStringLiteral("['vexa-core', 'vexa-worker']")},
        {QStringLiteral("uninstall_components"), QStringLiteral("[]")},
        {QStringLiteral("manifest_file_path"), QStringLiteral("/srv/m/farm-7.5-1.vmf")},
        {QStringLiteral("selected_manifest_os_key"), QStringLiteral("Ubuntu-22.04-amd64")},
        {QStringLiteral("selected_component_group"), QStringLiteral("w")},
        {QStringLiteral("vx_supervisor"), QStringLiteral("super.example")},
        {QStringLiteral("vx_domain"), QStringLiteral("")},
        {QStringLiteral("worker_mode"), QStringLiteral("service")},
        {QStringLiteral("vks_load_path"), QStringLiteral("")},
        {QStringLiteral("resolve_dependencies"), QStringLiteral("no")},
    };
}

// Group w has a name and group x has none; the save test uses both to check how the file name is
// chosen.
const char *kManifest =
    "version = '7.5-1'\n"
    "date = '20260101'\n"
    "component_groups = [\n"
    "    {'identifier': 'w', 'display': 'Worker', 'name': 'worker'},\n"
    "    {'identifier': 'x', 'display': 'No name'},\n"
    "]\n"
    "all_components = {}\n";

// Keys are written in kickstartKeys order whatever the map order. A QStringList value is written
// as list text, absent keys as empty text, and keys outside the list, such as vx_conf, are
// dropped.
TEST(KickstartFile, WritesTheTenKeysInOrderWithMissingOnesEmpty)
{
    Registration reg{{QStringLiteral("vx_domain"), QStringLiteral("farm")},
                     {QStringLiteral("install_components"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
                     {QStringLiteral("vx_conf"), QStringLiteral("/never/written")}};
    const auto items = kickstart::kickstartItems(reg);
    // Index 6 is vx_domain, and 8 and 9 are the last two keys of registration::kickstartKeys.
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(items.at(0), qMakePair(QStringLiteral("install_components"), QStringLiteral("['a', 'b']")));
    EXPECT_EQ(items.at(6), qMakePair(QStringLiteral("vx_domain"), QStringLiteral("farm")));
    EXPECT_EQ(items.at(8), qMakePair(QStringLiteral("vks_load_path"), QString()));
    EXPECT_EQ(items.at(9), qMakePair(QStringLiteral("resolve_dependencies"), QString()));
    QStringList keys;
    for (const auto &item : items)
        keys << item.first;
    EXPECT_EQ(keys, registration::kickstartKeys());
}

// Texts of 0 to 255 bytes get a two-byte header with a one-byte length. At 256 the header grows to
// five bytes, with the length in four bytes.
TEST(KickstartFile, TextsUpTo255BytesUseTheShortOpcode)
{
    struct Case {
        int length;
        QByteArray header;
    };
    for (const Case &c : {Case{255, QByteArray("\x8c\xff", 2)}, Case{256, QByteArray("X\x00\x01\x00\x00", 5)},
                          Case{0, QByteArray("\x8c\x00", 2)}}) {
        SCOPED_TRACE(c.length);
        const QString value(c.length, QLatin1Char('v'));
        const QByteArray stream = kickstart::dumpPickle({{QStringLiteral("k"), value}, {QStringLiteral("j"), QStringLiteral("w")}});
        // The text has to appear as its header, then its Latin-1 bytes, then 0x94, the MEMOIZE
        // mark shown in the memo test below.
        EXPECT_TRUE(stream.contains(c.header + value.toLatin1() + "\x94")) << stream.toHex().toStdString();
        // Start and end are checked for each length, so a long text cannot change the stream's
        // framing.
        EXPECT_TRUE(stream.startsWith(QByteArray("\x80\x05\x95", 3)));
        EXPECT_TRUE(stream.endsWith("u."));
    }
}

TEST(KickstartFile, LoneSurrogatesAreWrittenAsPythonWritesThemAndReadBack)
{
    struct Case {
        const char *label;
        QString text;
        QByteArray bytes;  // as python's "surrogatepass" UTF-8
    };
    // Lone surrogates are not valid UTF-16 on their own, yet each one still has to reach the
    // stream as three bytes and come back unchanged.
    const QChar high(0xd800), low(0xdfff);
    // Low followed by high is two lone surrogates, not a pair, so it takes six bytes, while a real
    // pair takes four.
    for (const Case &c : {Case{"high", QString(high), QByteArray("\xed\xa0\x80")},
                          Case{"low", QStringLiteral("a") + low + QStringLiteral("b"),
                               QByteArray("a\xed\xbf\xbf" "b")},
                          Case{"lowThenHigh", QString(low) + high, QByteArray("\xed\xbf\xbf\xed\xa0\x80")},
                          Case{"pairIsOneCodePoint", QString::fromUtf8("\xf0\x9f\x98\x80"),
                               QByteArray("\xf0\x9f\x98\x80")}}) {
        SCOPED_TRACE(c.label);
        const QByteArray stream = kickstart::dumpPickle({{QStringLiteral("k"), c.text}});
        // The expected record is the short header, the byte count, the bytes and the memo mark.
        EXPECT_TRUE(stream.contains(QByteArray(1, char(0x8c)) + char(c.bytes.size()) + c.bytes + "\x94"))
            << stream.toHex().toStdString();
        // Reading back has to undo the surrogate-passing encoding exactly.
        EXPECT_EQ(kickstart::loadPickle(stream).toMap().value(QStringLiteral("k")).toString(), c.text);
    }
}

TEST(KickstartFile, EqualTextsAreWrittenAsMemoReferences)
{
    // Two equal empty texts. mid(11) skips the protocol mark and the frame header with its
    // eight-byte length, so only the mapping body is compared.
    const QByteArray stream = kickstart::dumpPickle({{QStringLiteral("a"), QString()}, {QStringLiteral("b"), QString()}});
    // frame: } MEMOIZE ( 'a' MEMOIZE '' MEMOIZE 'b' MEMOIZE BINGET 2 u .
    EXPECT_EQ(stream.mid(11).toHex(), QByteArray("7d94288c016194" "8c0094" "8c016294" "6802" "752e"));
}

// The file has to be 0644 right after writing and again after a rewrite over a file whose
// permissions were widened.
TEST(KickstartFile, WrittenFileReadsBackWithMode0644)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.vks"));
    const Registration reg = sampleRegistration();
    kickstart::writeRegistration(path, reg);
    EXPECT_EQ(fileMode(path), 0644);
    EXPECT_EQ(kickstart::readRegistration(path), reg);

    // Writing again replaces the file and keeps the mode even if it was made world-writable.
    QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
    kickstart::writeRegistration(path, reg);
    EXPECT_EQ(fileMode(path), 0644);
}

// A map with a mapping under vars gives that inner mapping, and entries beside vars are ignored. A
// plain mapping is returned as it is.
TEST(KickstartFile, WrappedFormYieldsTheInnerMapping)
{
    const Registration inner{{QStringLiteral("worker_mode"), QStringLiteral("desktop")}};
    const QVariantMap wrapped{{QStringLiteral("vars"), inner}, {QStringLiteral("other"), 1}};
    EXPECT_EQ(kickstart::registrationFrom(wrapped), inner);
    EXPECT_EQ(kickstart::registrationFrom(QVariant(inner)), inner);
}

// Whatever form a pickle holds a component list in, the registration keeps text. Real lists and
// tuples become list text, and a text is kept as written, even a tuple literal.
TEST(KickstartFile, RealComponentListsReadAsTheirWrittenText)
{
    struct Case {
        const char *name;
        QByteArray stream;
        QString installText;
    };
    // These are hand-built pickle streams. The protocol 0 name contains an apostrophe, so its list
    // text uses double quotes, as repr does.
    const std::vector<Case> cases = {
        {"list", B("}\x8c\x12install_components](\x8c\x01" "a\x8c\x01" "bes."), QStringLiteral("['a', 'b']")},
        {"tuple", B("}\x8c\x12install_components\x8c\x01" "a\x8c\x01" "b\x86s."), QStringLiteral("['a', 'b']")},
        {"empty list", B("}\x8c\x12install_components]s."), QStringLiteral("[]")},
        {"protocol 0 list", B("(dp0\nVinstall_components\np1\n(lp2\nVo'k\np3\nas."), QStringLiteral("[\"o'k\"]")},
        {"text kept as written", B("}\x8c\x12install_components\x8c\x0a('a', 'b')s."), QStringLiteral("('a', 'b')")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Registration reg = kickstart::registrationFrom(kickstart::loadPickle(c.stream));
        EXPECT_EQ(reg.value(QStringLiteral("install_components")), QVariant(c.installText));
        // Counts names from the text as commas plus one when the text is longer than "[]". ['a',
        // 'b'] has one comma and gives 2; [] gives 0.
        EXPECT_EQ(registration::componentList(reg, QStringLiteral("install_components")).size(),
                  c.installText.count(QLatin1Char(',')) + (c.installText.size() > 2 ? 1 : 0));
    }
}

// Each stream has to raise kickstart::Error whose message contains the listed reason. Matching
// only part of the message leaves room for its prefix.
TEST(KickstartFile, RejectsTopLevelsThatAreNotMappingsOfTexts)
{
    struct Case {
        const char *name;
        QByteArray stream;
        const char *error;
    };
    const std::vector<Case> cases = {
        {"list", B("]."), "does not hold a mapping"},
        {"text", B("\x8c\x01x."), "does not hold a mapping"},
        {"integer keys", B("}K\x01K\x02s."), "keys that are not texts"},
        {"vars not a mapping", B("}\x8c\x04varsK\x01s."), "'vars' entry"},
        {"list text holding a number", B("}\x8c\x12install_components\x8c\x03[1]s."),
         "the value of 'install_components' is not a list of component names"},
        {"real list holding a number", B("}\x8c\x12install_components](\x8c\x01" "aK\x01" "es."),
         "the value of 'install_components' is not a list of component names"},
        {"unparsable list text", B("}\x8c\x14uninstall_components\x8c\x01[s."),
         "the value of 'uninstall_components' is not a list of component names"},
        {"component list a number", B("}\x8c\x14uninstall_componentsK\x01s."),
         "the value of 'uninstall_components' is not a list of component names"},
        {"wrapped bad list", B("}\x8c\x04vars}\x8c\x12install_components\x8c\x04'a' ss."),
         "the value of 'install_components' is not a list of component names"},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = testsupport::writeFile(dir, QStringLiteral("bad.vks"), c.stream);
        try {
            kickstart::readRegistration(path);
            ADD_FAILURE() << "accepted";
        } catch (const kickstart::Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// The stream is a valid pickle whose last value would be built by a call. The whole file has to be
// refused, not returned without that entry.
TEST(KickstartFile, AFileWithACallIsRejectedAsAWhole)
{
    QTemporaryDir dir;
    // A valid mapping whose last value is built by os.system: nothing of it may be used.
    const QByteArray stream = B("\x80\x02}q\x00(X\x0b\x00\x00\x00worker_modeX\x07\x00\x00\x00serviceX\x03\x00\x00\x00" "cmdcos\nsystem\n"
                                "X\x02\x00\x00\x00id\x85Ru.");
    const QString path = testsupport::writeFile(dir, QStringLiteral("evil.vks"), stream);
    EXPECT_THROW(kickstart::readRegistration(path), kickstart::Error);
    // A missing file raises the same error type.
    EXPECT_THROW(kickstart::readRegistration(dir.filePath(QStringLiteral("missing.vks"))), kickstart::Error);
}

// The file goes into the manifest's folder. Its name uses the group's name when the manifest gives
// one, else the selected group text as given, followed by the manifest version.
TEST(KickstartFile, SavesBesideTheManifestUnderTheGroupName)
{
    QTemporaryDir dir;
    const QString manifestPath = testsupport::writeFile(dir, QStringLiteral("m/farm-7.5-1.vmf"), kManifest);
    struct Case {
        QString group;
        QString fileName;
    };
    for (const Case &c : {Case{QStringLiteral("w"), QStringLiteral("vexa-worker-7.5-1-kickstart.vks")},
                          Case{QStringLiteral("x"), QStringLiteral("vexa-x-7.5-1-kickstart.vks")},
                          Case{QStringLiteral("zz"), QStringLiteral("vexa-zz-7.5-1-kickstart.vks")}}) {
        SCOPED_TRACE(c.group.toStdString());
        Registration reg = sampleRegistration();
        reg[QStringLiteral("manifest_file_path")] = manifestPath;
        reg[QStringLiteral("selected_component_group")] = c.group;
        const std::optional<QString> saved = kickstart::saveVks(reg);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(*saved, dir.filePath(QStringLiteral("m/")) + c.fileName);
        EXPECT_EQ(fileMode(*saved), 0644);
        // The saved file reads back as the full registration, including the changed manifest path
        // and group.
        EXPECT_EQ(kickstart::readRegistration(*saved), reg);
    }
}

// A failed save gives nullopt and logs exactly one warning instead of throwing.
TEST(KickstartFile, SaveFailureIsLoggedAndReturnsNothing)
{
    QTemporaryDir dir;
    vlog::Capture capture;
    const QString target = dir.filePath(QStringLiteral("no/such/dir/a.vks"));
    // The target's folders are missing, so the save has to fail.
    EXPECT_FALSE(kickstart::saveVks(sampleRegistration(), target).has_value());
    ASSERT_EQ(capture.messages().size(), 1);
    EXPECT_TRUE(capture.messages().first().startsWith(QStringLiteral("Could not save vks file: '")));
    EXPECT_TRUE(capture.lines().first().startsWith(QStringLiteral("WARNING")));

    // Without a path the manifest must be found to name the file.
    Registration reg = sampleRegistration();
    reg[QStringLiteral("manifest_file_path")] = dir.filePath(QStringLiteral("missing.vmf"));
    // Without an explicit target the file name needs the manifest, so a missing manifest also
    // gives nothing.
    EXPECT_FALSE(kickstart::saveVks(reg).has_value());
}

TEST(KickstartFile, RelaunchFilesLiveInNewTemporaryPlaces)
{
    const QString path = kickstart::writeRelaunchKickstart(sampleRegistration());
    const QFileInfo info(path);
    // The file name is digits only, followed by .vks.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.vks$")).match(info.fileName()).hasMatch()) << path.toStdString();
    EXPECT_TRUE(info.dir().dirName().startsWith(QStringLiteral("vexa_vks_")));
    // The folder has to sit directly in QDir::tempPath, not deeper.
    EXPECT_EQ(info.dir().absolutePath(), QDir(QDir::tempPath()).absoluteFilePath(info.dir().dirName()));
    EXPECT_EQ(kickstart::readRegistration(path), sampleRegistration());
    // Removes the folder the writer made.
    EXPECT_TRUE(QDir(info.absolutePath()).removeRecursively());

    // The log file is created, not just named: it exists at once, and a second call gives a
    // different path.
    const QString log = kickstart::createRelaunchLogFile();
    const QString name = QFileInfo(log).fileName();
    EXPECT_TRUE(QFileInfo::exists(log));
    EXPECT_TRUE(name.startsWith(QStringLiteral("vexa_stderr_")) && name.endsWith(QStringLiteral(".txt"))) << name.toStdString();
    const QString second = kickstart::createRelaunchLogFile();
    EXPECT_NE(log, second);
    // Removes both log files the test created.
    QFile::remove(log);
    QFile::remove(second);
}

}  // namespace
