// The native core's local operations through the real loader and C boundary: configuration text,
// frame ranges, constants and the local vx.conf.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "sampleFarmProcess.h"
#include "tests/support/tempRoot.h"
#include "vx/nativeCore.h"

using vx::native::call;

namespace {

// Fixture for every test here: SetUp points the loader at the built core, then stops the test,
// showing the loader's error text, when the core did not load.
class NativeCoreLocal : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::useBuiltCore();
        // ASSERT rather than EXPECT: a fatal failure in SetUp skips the test body, whose calls
        // would otherwise all throw.
        ASSERT_TRUE(vx::native::available()) << vx::native::loadError().toStdString();
    }
};

// Builds an expected mapping from UTF-8 pairs, each value stored as a QString so it compares equal
// to the text values the core returns; a repeated key keeps its last value, since insert replaces.
QVariantMap settings(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QVariantMap map;
    for (const auto &[key, value] : pairs)
        map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return map;
}

TEST_F(NativeCoreLocal, LibraryNameCarriesTheRuntimeVersion)
{
    // The expected name is "_vx" followed by the major and minor parts of the running Qt version
    // with no separator: "6.5.3" gives "_vx65", and the patch part is ignored.
    const QStringList version = QString::fromLatin1(qVersion()).split(QLatin1Char('.'));
    EXPECT_EQ(vx::native::libraryName(), QStringLiteral("_vx") + version.at(0) + version.at(1));
}

TEST_F(NativeCoreLocal, ConstantsComeBackAsIntegersAndTexts)
{
    const QVariant epoch = call(QStringLiteral("CONST"), {QStringLiteral("VX_TIME_EPOCH_OFFSET")});
    // The type must be a plain Int, so a matching number that comes back as a longer integer type
    // or as text still fails.
    EXPECT_EQ(epoch.userType(), QMetaType::Int);
    EXPECT_EQ(epoch.toInt(), 946702800);
    // Only the presence of these eight names and the two API values are checked; further entries
    // in the mapping do not fail the test.
    const QVariantMap all = call(QStringLiteral("constants")).toMap();
    for (const char *name : {"VX_API_XML", "VX_API_BINARY", "VX_TIME_EPOCH_OFFSET", "VX_CLIENT_DEFAULT_CONF",
                             "VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE", "VX_SUPERVISOR_CONFIG_DEFAULT_LOGPATH",
                             "VX_WORKER_CONFIG_DEFAULT_LOGFILE", "VX_SUPERVISOR_CONFIG_DEFAULT_LOGFILE"})
        EXPECT_TRUE(all.contains(QString::fromLatin1(name))) << name;
    EXPECT_EQ(all.value(QStringLiteral("VX_API_XML")).toInt(), 2);
    EXPECT_EQ(all.value(QStringLiteral("VX_API_BINARY")).toInt(), 1);
    // An unknown constant name is an error from the core, not a null result.
    EXPECT_THROW(call(QStringLiteral("CONST"), {QStringLiteral("VX_NO_SUCH_CONSTANT")}), vx::native::CoreError);
}

TEST_F(NativeCoreLocal, LocalConfigReadsTheFileNamedByVxConf)
{
    QTemporaryDir root;
    // The expected mapping shows the comment line and the blank line are skipped and blanks around
    // "=" are trimmed, while "key=value" with no blanks is read the same way.
    const QString path = testsupport::writeFile(root, QStringLiteral("vx.conf"),
                                                "# client settings\nvx_supervisor = farmhead\n\nvx_domain=studio\n");
    qputenv("VX_CONF", path.toUtf8());
    EXPECT_EQ(call(QStringLiteral("localconfig")).toMap(),
              settings({{"vx_supervisor", "farmhead"}, {"vx_domain", "studio"}}));
    // The default-configuration constant is read at call time and gives back the path that VX_CONF
    // holds.
    EXPECT_EQ(call(QStringLiteral("CONST"), {QStringLiteral("VX_CLIENT_DEFAULT_CONF")}).toString(), path);

    // A file that does not exist gives an empty mapping, not an error.
    qputenv("VX_CONF", root.filePath(QStringLiteral("missing.conf")).toUtf8());
    EXPECT_TRUE(call(QStringLiteral("localconfig")).toMap().isEmpty());
    // Clears the variable so later tests in this process do not read a file that is deleted when
    // root goes out of scope.
    qunsetenv("VX_CONF");
}

struct ConfigCase {
    const char *name;
    QString templateText;
    QVariantMap settings;
    QString expected;
};

class ConfigText : public NativeCoreLocal, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigText, WritesAfterTheTemplateAndReadsBackTheSameSettings)
{
    const ConfigCase &c = GetParam();
    // The mapping comes first and the template second; parsing the written text must give the
    // mapping back, so every expected text holds exactly the given settings.
    const QString text = call(QStringLiteral("configDictToStr"), {c.settings, c.templateText}).toString();
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(call(QStringLiteral("configStrToDict"), {text}).toMap(), c.settings);
}

// Non-setting lines stay in place; a setting with an unchanged value keeps its spelling
// (vx_domain=farm); a template key missing from the mapping loses its line but not its comment;
// new keys follow one marker comment in sorted order (m before z), and the marker is not added
// twice; a repeated key keeps only its first line; line ends come out as plain \n.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigText,
    ::testing::Values(
        ConfigCase{"CommentsBlankAndUnknownLinesKeptInOrder",
                   "# Vexa client settings\nvx_supervisor = old-host\n\n; legacy note\nthis line is not a setting\n"
                   "vx_domain=farm\n",
                   settings({{"vx_supervisor", "new-host"}, {"vx_domain", "farm"}}),
                   "# Vexa client settings\nvx_supervisor = new-host\n\n; legacy note\nthis line is not a setting\n"
                   "vx_domain=farm\n"},
        ConfigCase{"KeyAbsentFromTheMappingIsRemoved", "a = 1\n# about b\nb = 2\nc = 3\n",
                   settings({{"b", "2"}}), "# about b\nb = 2\n"},
        ConfigCase{"NewKeysAppendedAfterTheTemplate", "a = 1\n", settings({{"a", "1"}, {"z", "9"}, {"m", "x y"}}),
                   "a = 1\n# these are not included in the template\nm = x y\nz = 9\n"},
        ConfigCase{"EmptyTemplateGivesSortedSettings", "", settings({{"b", "2"}, {"a", "1"}}), "a = 1\nb = 2\n"},
        ConfigCase{"RepeatedKeyKeepsItsFirstLine", "a = 1\n# between\na = 2\n", settings({{"a", "3"}}),
                   "a = 3\n# between\n"},
        ConfigCase{"WindowsLineEndsRead", "a = 1\r\n# note\r\n", settings({{"a", "1"}}), "a = 1\n# note\n"},
        ConfigCase{"StrayCarriageReturnsDropped", "# x\r\r\na = 1\r\n", settings({{"a", "1"}}), "# x\na = 1\n"},
        ConfigCase{"AppendedCommentNotRepeated", "a = 1\n# these are not included in the template\nb = 2\n",
                   settings({{"a", "1"}, {"b", "2"}, {"c", "3"}}),
                   "a = 1\n# these are not included in the template\nb = 2\nc = 3\n"},
        ConfigCase{"NoSettingsLeavesOnlyTheOtherLines", "# only\nk = v\n", QVariantMap{}, "# only\n"}),
    [](const ::testing::TestParamInfo<ConfigCase> &info) { return std::string(info.param.name); });

TEST_F(NativeCoreLocal, ConfigStrToDictReadsOnlySettingLines)
{
    // Lines are split at the first "=" and both sides trimmed, so "nested = b = c" gives "b = c";
    // lines starting with "#" or ";", and lines without "=", are skipped; a later repeat of a key
    // wins; "emptied =" gives an empty value.
    const QString text = QStringLiteral(
        "plain=1\n  spaced   =   two words  \n#commented = x\n;also = y\nno equals sign\n"
        "nested = b = c\nrepeated = first\nrepeated = last\nemptied =\n");
    EXPECT_EQ(call(QStringLiteral("configStrToDict"), {text}).toMap(),
              settings({{"plain", "1"}, {"spaced", "two words"}, {"nested", "b = c"}, {"repeated", "last"},
                        {"emptied", ""}}));
}

// None of these would read back as written: a newline in a value adds a second setting line, and a
// key holding a blank or "=" parses differently. Each mapping has one key, so firstKey names the
// failing case.
TEST_F(NativeCoreLocal, SettingsThatWouldForgeLinesAreRefused)
{
    for (const QVariantMap &bad : {settings({{"vx_domain", "farm\nvx_supervisor = elsewhere"}}),
                                   settings({{"two words", "x"}}), settings({{"a=b", "x"}})}) {
        EXPECT_THROW(call(QStringLiteral("configDictToStr"), {bad, QString()}), vx::native::CoreError)
            << bad.firstKey().toStdString();
    }
}

struct SplitCase {
    const char *label;
    const char *range;
    QStringList frames;
};

class RangeSplit : public NativeCoreLocal, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(RangeSplit, ExpandsTheSequence)
{
    EXPECT_EQ(call(QStringLiteral("rangesplit"), {QString::fromUtf8(GetParam().range)}).toStringList(),
              GetParam().frames);
}

// "a-b" is inclusive and counts down when a > b; "xN" steps from the start without passing the
// end, so "10-1x4" gives 10, 6, 2; "-10--1x3" gives -10, -7, -4, -1; a step of 0 acts as 1;
// leading zeros are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeSplit,
    ::testing::Values(SplitCase{"SingleFrame", "7", {"7"}}, SplitCase{"Span", "1-5", {"1", "2", "3", "4", "5"}},
                      SplitCase{"Step", "1-10x2", {"1", "3", "5", "7", "9"}},
                      SplitCase{"Negative", "-100--98", {"-100", "-99", "-98"}},
                      SplitCase{"NegativeStep", "-10--1x3", {"-10", "-7", "-4", "-1"}},
                      SplitCase{"CountingDown", "5-1", {"5", "4", "3", "2", "1"}},
                      SplitCase{"CountingDownStep", "10-1x4", {"10", "6", "2"}},
                      SplitCase{"SameEnds", "3-3", {"3"}}, SplitCase{"ZeroStep", "1-3x0", {"1", "2", "3"}},
                      SplitCase{"Spaces", " 1 - 5 x 2 ", {"1", "3", "5"}},
                      SplitCase{"LeadingZeros", "0010-0012", {"10", "11", "12"}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(NativeCoreLocal, RangeSplitRefusesWhatIsNotASequence)
{
    // Each of these throws CoreError instead of returning a partial list, including the very large
    // span and the very large start.
    for (const char *bad : {"1x2", "abc", "1-", "", "1-2x", "1-5000000", "99999999999-1"})
        EXPECT_THROW(call(QStringLiteral("rangesplit"), {QString::fromUtf8(bad)}), vx::native::CoreError) << bad;
}

struct ChunkCase {
    const char *name;
    int size;
    QStringList ranges;
    QStringList chunks;
};

class RangeChunk : public NativeCoreLocal, public ::testing::WithParamInterface<ChunkCase> {};

// Beyond the exact names, no chunk may hold more than size frames, and the frames of all chunks in
// order must equal those of all ranges, so chunking neither drops, repeats nor reorders a frame.
TEST_P(RangeChunk, CutsEachSequenceIntoChunksThatSplitBackIntoItsFrames)
{
    const ChunkCase &c = GetParam();
    QVariantList arguments{c.size};
    for (const QString &range : c.ranges)
        arguments << range;
    const QStringList chunks = call(QStringLiteral("rangechunk"), arguments).toStringList();
    EXPECT_EQ(chunks, c.chunks);

    QStringList framesOfChunks, framesOfRanges;
    for (const QString &chunk : chunks) {
        const QStringList frames = call(QStringLiteral("rangesplit"), {chunk}).toStringList();
        EXPECT_LE(frames.size(), c.size) << chunk.toStdString();
        framesOfChunks << frames;
    }
    for (const QString &range : c.ranges)
        framesOfRanges << call(QStringLiteral("rangesplit"), {range}).toStringList();
    EXPECT_EQ(framesOfChunks, framesOfRanges);
}

// Chunks never cross a range boundary ("1-3" and "7" at size 2 give "1-2", "3", "7"), a one-frame
// chunk has no hyphen, and a step stays in the name: frames 1, 3, 5, 7, 9 at size 3 give "1-5x2"
// and "7-9x2".
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeChunk,
    ::testing::Values(ChunkCase{"EvenChunks", 5, {"1-10"}, {"1-5", "6-10"}},
                      ChunkCase{"ShortLastChunk", 4, {"1-10"}, {"1-4", "5-8", "9-10"}},
                      ChunkCase{"StepKeptInChunkNames", 3, {"1-10x2"}, {"1-5x2", "7-9x2"}},
                      ChunkCase{"SingleFrameChunks", 2, {"1-3", "7"}, {"1-2", "3", "7"}},
                      ChunkCase{"CountingDown", 6, {"10-1"}, {"10-5", "4-1"}},
                      ChunkCase{"NegativeFrames", 2, {"-3--1"}, {"-3--2", "-1"}},
                      ChunkCase{"BlanksAroundHyphenAndStep", 2, {"1 - 5 x 2"}, {"1-3x2", "5"}},
                      ChunkCase{"NothingToChunk", 3, {}, {}}),
    [](const ::testing::TestParamInfo<ChunkCase> &info) { return std::string(info.param.name); });

TEST_F(NativeCoreLocal, RangeChunkTakesAListOfRangesAndRefusesASizeBelowOne)
{
    // The ranges may also come as one QStringList argument after the size.
    EXPECT_EQ(call(QStringLiteral("rangechunk"), {2, QStringList{"1-3", "5"}}).toStringList(),
              (QStringList{"1-2", "3", "5"}));
    // A size of 0 is refused, and so is a call whose first argument is a range instead of a size.
    EXPECT_THROW(call(QStringLiteral("rangechunk"), {0, QStringLiteral("1-3")}), vx::native::CoreError);
    EXPECT_THROW(call(QStringLiteral("rangechunk"), {QStringLiteral("1-3")}), vx::native::CoreError);
}

// Each setter's value reads back through the matching getter; an empty QString clears the
// supervisor, which then reads back empty.
TEST_F(NativeCoreLocal, ProcessSettingsAreKept)
{
    call(QStringLiteral("settimeout"), {750});
    EXPECT_EQ(call(QStringLiteral("gettimeout")).toInt(), 750);
    call(QStringLiteral("setlogpath"), {QStringLiteral("USE_SUPERVISOR")});
    EXPECT_EQ(call(QStringLiteral("getlogpath")).toString(), QStringLiteral("USE_SUPERVISOR"));
    call(QStringLiteral("setsupervisor"), {QStringLiteral("farmhead:1234")});
    EXPECT_EQ(call(QStringLiteral("getsupervisor")).toString(), QStringLiteral("farmhead:1234"));
    call(QStringLiteral("setsupervisor"), {QString()});
    EXPECT_EQ(call(QStringLiteral("getsupervisor")).toString(), QString());
}

}  // namespace
