// The library's frame-range operations over the core we build: which pieces are sequences, labels
// kept as they are, duplicates, chunking with labels first, partition sizes, the binary order,
// negative frames, and huge ranges refused rather than expanded.
#include "sampleFarmProcess.h"

#include "vx/errors.h"
#include "vx/frameRangeOperations.h"
#include "vx/nativeCore.h"

#include <gtest/gtest.h>

namespace {

// Chooses which library call run() makes for a case.
enum class Operation { Split, Chunk, Partition };

struct RangeCase {
    const char *label;
    Operation operation;
    double number;  // chunk size or number of partitions
    QStringList ranges;
    QStringList expected;
    // Defaults to natural order with duplicates removed; only split reads removeDuplicates.
    bool binarySort = false;
    bool removeDuplicates = true;
};

// Prints the label, so a failing parameterized case names itself.
std::ostream &operator<<(std::ostream &out, const RangeCase &c)
{
    return out << c.label;
}

// Sends a case to rangesplit, rangechunk or rangepartition; split takes both flags as one options
// pair, chunk and partition take the number and the binary-order flag.
QStringList run(const RangeCase &c)
{
    switch (c.operation) {
    case Operation::Split:
        return vx::rangesplit(c.ranges, {c.binarySort, c.removeDuplicates});
    case Operation::Chunk:
        return vx::rangechunk(c.number, c.ranges, c.binarySort);
    case Operation::Partition:
        return vx::rangepartition(c.number, c.ranges, c.binarySort);
    }
    // Reached only for an Operation value outside the three cases, giving no names.
    return {};
}

class FrameRanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test points the library at the core we build and stops at once, printing the load
        // error, if that core isn't available.
        testsupport::useBuiltCore();
        ASSERT_TRUE(vx::native::available()) << vx::native::loadError().toStdString();
    }
};

class FrameRangeTable : public FrameRanges, public ::testing::WithParamInterface<RangeCase> {
};

TEST_P(FrameRangeTable, GivesTheExpectedNames)
{
    const RangeCase &c = GetParam();
    EXPECT_EQ(run(c), c.expected);
}

const QStringList kOneToTen{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};

// The generator at the end turns each label into the test's name. Worked numbers: partition of
// 1-10 into 3 uses a size of four, giving 1-4, 5-8 and 9-10; a chunk size of 5.9 is cut to 5;
// binary order lists 1 and 10 first, then 5, then 3 and 7, then the remaining frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameRangeTable,
    ::testing::Values(
        // rangesplit
        RangeCase{"splitRemovesDuplicates", Operation::Split, 0, {"1-3,2-4"}, {"1", "2", "3", "4"}},
        RangeCase{"splitKeepsDuplicatesWhenAsked", Operation::Split, 0, {"1-3,2-4"},
                  {"1", "2", "3", "2", "3", "4"}, false, false},
        RangeCase{"splitDropsEmptyPieces", Operation::Split, 0, {"1,,2"}, {"1", "2"}},
        RangeCase{"splitKeepsABlankPieceAsAnEmptyLabel", Operation::Split, 0, {"1, ,2"}, {"1", "", "2"}},
        RangeCase{"splitKeepsLabelsUnchanged", Operation::Split, 0, {"ls,set,echo HI"}, {"ls", "set", "echo HI"}},
        RangeCase{"splitTrimsPieces", Operation::Split, 0, {" 1-2 , ls  "}, {"1", "2", "ls"}},
        RangeCase{"splitStepWithoutLastIsALabel", Operation::Split, 0, {"1x2"}, {"1x2"}},
        RangeCase{"splitTwoDigitStepWithoutLastIsALabel", Operation::Split, 0, {"10x2"}, {"10x2"}},
        RangeCase{"splitBlanksAroundHyphenMakeALabel", Operation::Split, 0, {"1 - 3"}, {"1 - 3"}},
        RangeCase{"splitBlanksAroundStepMakeALabel", Operation::Split, 0, {"1-5 x 2"}, {"1-5 x 2"}},
        RangeCase{"splitStep", Operation::Split, 0, {"1-10x3"}, {"1", "4", "7", "10"}},
        RangeCase{"splitNegativeFrames", Operation::Split, 0, {"-3--1"}, {"-3", "-2", "-1"}},
        RangeCase{"splitNegativeFramesWithStep", Operation::Split, 0, {"-10--1x2"}, {"-10", "-8", "-6", "-4", "-2"}},
        RangeCase{"splitAcrossZero", Operation::Split, 0, {"-1-1"}, {"-1", "0", "1"}},
        RangeCase{"splitCountsDown", Operation::Split, 0, {"3-1"}, {"3", "2", "1"}},
        RangeCase{"splitDuplicateLabelsByText", Operation::Split, 0, {"a,A,a,b"}, {"a", "A", "b"}},
        RangeCase{"splitSeveralTextsInOrder", Operation::Split, 0, {"5", "1-2", "ls,2"}, {"5", "1", "2", "ls"}},
        RangeCase{"splitNothing", Operation::Split, 0, {""}, {}},
        RangeCase{"splitInBinaryOrder", Operation::Split, 0, {"1-10"},
                  {"1", "10", "5", "3", "7", "2", "4", "6", "8", "9"}, true},
        // rangechunk
        RangeCase{"chunkLabelAfterSequenceComesFirst", Operation::Chunk, 5, {"1-10,ls"}, {"ls", "1-5", "6-10"}},
        RangeCase{"chunkLabelBeforeSequence", Operation::Chunk, 5, {"ls,1-10"}, {"ls", "1-5", "6-10"}},
        RangeCase{"chunkTrailingCommaGivesAnEmptyNameFirst", Operation::Chunk, 5, {"1-10,"}, {"", "1-5", "6-10"}},
        RangeCase{"chunkAllowsBlanksAroundHyphenAndStep", Operation::Chunk, 2, {"1 - 10 x 2"},
                  {"1-3x2", "5-7x2", "9"}},
        RangeCase{"chunkStepWithoutLastIsALabel", Operation::Chunk, 2, {"1x2,1-2"}, {"1x2", "1-2"}},
        RangeCase{"chunkFractionalSizeIsCut", Operation::Chunk, 5.9, {"1-10"}, {"1-5", "6-10"}},
        RangeCase{"chunkNegativeFrames", Operation::Chunk, 50, {"-100--1"}, {"-100--51", "-50--1"}},
        RangeCase{"chunkNegativeFramesWithStep", Operation::Chunk, 3, {"-10--1x2"}, {"-10--6x2", "-4--2x2"}},
        RangeCase{"chunkKeepsDuplicates", Operation::Chunk, 2, {"1-2,1-2"}, {"1-2", "1-2"}},
        RangeCase{"chunkSeveralTextsLabelsFirst", Operation::Chunk, 2, {"1-4", "ls", "7"}, {"ls", "1-2", "3-4", "7"}},
        RangeCase{"chunkOnlyLabels", Operation::Chunk, 3, {"ls,set"}, {"ls", "set"}},
        RangeCase{"chunkLargerThanTheRange", Operation::Chunk, 1e12, {"1-10"}, {"1-10"}},
        RangeCase{"chunkInBinaryOrder", Operation::Chunk, 1, {"1-10"},
                  {"1", "10", "5", "3", "7", "2", "4", "6", "8", "9"}, true},
        // rangepartition
        RangeCase{"partitionIntoThreeUsesSizeFour", Operation::Partition, 3, {"1-10"}, {"1-4", "5-8", "9-10"}},
        RangeCase{"partitionCountsLabels", Operation::Partition, 2, {"ls,1-10"}, {"ls", "1-6", "7-10"}},
        RangeCase{"partitionCountsDuplicatesOnce", Operation::Partition, 2, {"1-4,1-4"}, {"1-2", "3-4", "1-2", "3-4"}},
        RangeCase{"partitionIntoZeroGivesTheFrames", Operation::Partition, 0, {"1-3"}, {"1", "2", "3"}},
        RangeCase{"partitionIntoLessThanOneGivesTheFrames", Operation::Partition, 0.5, {"1-3,1"}, {"1", "2", "3"}},
        RangeCase{"partitionIntoMoreThanFrames", Operation::Partition, 20, {"1-3"}, {"1", "2", "3"}},
        RangeCase{"partitionInBinaryOrder", Operation::Partition, 5, {"1-10"},
                  {"1-2", "9-10", "5-6", "3-4", "7-8"}, true}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(FrameRanges, ChunksOfEveryPartitionExpandBackIntoTheFrames)
{
    // For each size, splitting every chunk back and joining the results must give the same frames
    // in the same order as splitting the whole text; for example -20--1x3 alone holds seven
    // frames, -20 to -2.
    for (const double size : {1.0, 2.0, 3.0, 7.0}) {
        QStringList again;
        for (const QString &chunk : vx::rangechunk(size, {QStringLiteral("-20--1x3,4-30x4")}))
            again << vx::rangesplit({chunk}, {false, false});
        EXPECT_EQ(again, vx::rangesplit({QStringLiteral("-20--1x3,4-30x4")}, {false, false})) << size;
    }
}

TEST_F(FrameRanges, GenOperationsGiveWorkRecordsHoldingOnlyTheName)
{
    // genframes wraps each split name in a Work record whose only key is name.
    const QList<vx::Work> frames = vx::genframes({QStringLiteral("1-3")});
    ASSERT_EQ(frames.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frames.at(i), vx::Work({{QStringLiteral("name"), QString::number(i + 1)}}));

    // Labels come first, so ls is the first of three chunks and 6-10 the last.
    const QList<vx::Work> chunks = vx::genchunks(5, {QStringLiteral("1-10,ls")});
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks.first().value(QStringLiteral("name")), QStringLiteral("ls"));
    EXPECT_EQ(chunks.last().value(QStringLiteral("name")), QStringLiteral("6-10"));

    // Two partitions of ten frames hold five frames each, so the first is 1-5.
    const QList<vx::Work> parts = vx::genpartitions(2, {QStringLiteral("1-10")}, true);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts.first().value(QStringLiteral("name")), QStringLiteral("1-5"));

    // With duplicate removal off, 1,1 gives two records.
    const QList<vx::Work> kept = vx::genframes({QStringLiteral("1,1")}, {true, false});
    EXPECT_EQ(kept.size(), 2);
}

// A sequence the core cannot read is an error, never a label nor an empty result.
TEST_F(FrameRanges, SequencesTheCoreRefusesAreErrors)
{
    // Each text starts like a sequence but has no valid end or has junk after the step, so the
    // core throws instead of keeping it as a label.
    for (const char *range : {"1-", "-", "1-10x2abc", "1--"})
        EXPECT_THROW(vx::rangesplit({QString::fromLatin1(range)}), vx::native::CoreError) << range;
    // A chunk size of zero is refused by the core too.
    EXPECT_THROW(vx::rangechunk(0, {QStringLiteral("1-10")}), vx::native::CoreError);
}

// Like RangeCase but without expected names, since every case must fail.
struct HugeCase {
    const char *label;
    Operation operation;
    double number;
    QStringList ranges;
};

std::ostream &operator<<(std::ostream &out, const HugeCase &c)
{
    return out << c.label;
}

class HugeFrameRanges : public FrameRanges, public ::testing::WithParamInterface<HugeCase> {
};

// A few characters must not make millions of items: the core refuses one sequence over a million
// frames, the library refuses a total over a million.
TEST_P(HugeFrameRanges, AreRefusedRatherThanExpanded)
{
    const HugeCase &c = GetParam();
    // Builds a RangeCase with an empty expected list so run() can be reused.
    const RangeCase asked{c.label, c.operation, c.number, c.ranges, {}};
    // Either the library's InvalidArgument or the core's CoreError passes if its message gives the
    // million limit; a normal return fails the case and reports how many names it gave.
    try {
        const QStringList names = run(asked);
        ADD_FAILURE() << "gave " << names.size() << " names";
    } catch (const vx::InvalidArgument &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("1000000"))) << error.what();
    } catch (const vx::native::CoreError &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("1000000"))) << error.what();
    }
}

// Worked numbers: 1-600000 twice is 1,200,000 frames, each sequence under the core's limit but the
// total over the library's; 1-4000000000 exceeds the per-sequence limit on its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, HugeFrameRanges,
    ::testing::Values(HugeCase{"splitOneHugeSequence", Operation::Split, 0, {"1-4000000000"}},
                      HugeCase{"splitHugeNegativeSequence", Operation::Split, 0, {"-4000000000--1"}},
                      HugeCase{"splitManySequencesAddingUp", Operation::Split, 0, {"1-600000,1-600000"}},
                      HugeCase{"splitManyTextsAddingUp", Operation::Split, 0, {"1-600000", "-600000--1"}},
                      HugeCase{"chunkOneHugeSequence", Operation::Chunk, 1000, {"1-4000000000"}},
                      HugeCase{"chunkManySequencesAddingUp", Operation::Chunk, 1, {"1-600000,1-600000"}},
                      HugeCase{"partitionHugeSequence", Operation::Partition, 10, {"1-4000000000"}}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
