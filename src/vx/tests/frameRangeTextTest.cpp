// The library's half of frame ranges without a core: the two sequence tests and the binary order.
#include "vx/binarySort.h"
#include "vx/frameRangeText.h"

#include <gtest/gtest.h>

#include <QVariantList>
#include <algorithm>
#include <cmath>

namespace {

// Each row gives the answer expected from both tests. A row is never a split sequence without also
// being a chunk sequence. Spaces inside a range ("1 -10", "1-10 x2") still pass the chunk test but
// fail the split test, and a step with no range ("1x2") fails both.
struct PieceCase {
    const char *piece;
    bool splitSequence;
    bool chunkSequence;
};

class SequenceTest : public ::testing::TestWithParam<PieceCase> {
};

TEST_P(SequenceTest, TellsSequencesFromLabels)
{
    const PieceCase &c = GetParam();
    // Both tests get the same QString decoded from UTF-8. The last row's non-ASCII bytes therefore
    // arrive as non-ASCII characters, and neither test counts them as digits.
    EXPECT_EQ(vx::detail::isSplitSequence(QString::fromUtf8(c.piece)), c.splitSequence);
    EXPECT_EQ(vx::detail::isChunkSequence(QString::fromUtf8(c.piece)), c.chunkSequence);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceTest,
    ::testing::Values(PieceCase{"1", true, true}, PieceCase{"1-10", true, true}, PieceCase{"1-10x2", true, true},
                      PieceCase{"-100--1", true, true}, PieceCase{"-10--1x2", true, true},
                      PieceCase{"1-10x2 and more", true, true}, PieceCase{"1x2", false, false},
                      PieceCase{"10x2", false, false}, PieceCase{"ls", false, false},
                      PieceCase{"echo HI", false, false}, PieceCase{"", false, false},
                      PieceCase{"1 - 10 x 2", false, true}, PieceCase{"1 -10", false, true},
                      PieceCase{"1-10 x2", false, true},
                      PieceCase{"1 x 2", false, false}, PieceCase{"a1-2", false, false},
                      PieceCase{"1-10y2", false, false}, PieceCase{"\xd9\xa1-\xd9\xa3", false, false}),
    [](const auto &info) { return "row" + std::to_string(info.index); });

TEST(BinarySort, FirstLastThenEverFinerMiddles)
{
    // The order works by position, not by value. For 1..10: first (1), last (10), the middle index
    // (0+9)/2 = 4 (5), then the middles of the two halves (3, 7), then what is left in order.
    // {4,4,1,1} gives {4,1,4,1}, so duplicates are kept.
    const QList<QList<int>> cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 10, 5, 3, 7, 2, 4, 6, 8, 9}},
        {{1, 2, 3}, {1, 3, 2}},
        {{1, 2}, {1, 2}},
        {{7}, {7}},
        {{}, {}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 9, 5, 3, 7, 2, 4, 6, 8}},
        {{4, 4, 1, 1}, {4, 1, 4, 1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vx::binarySort(c.at(0)), c.at(1)) << c.at(0).size() << " items";
}

TEST(BinarySort, IsAPermutationAndLeavesTheInputAlone)
{
    QVariantList items;
    for (int i = 0; i < 100; ++i)
        items << i * 3;
    // This copy shows that binarySort returns a new list and leaves its argument in its original
    // order.
    const QVariantList before = items;
    const QVariantList sorted = vx::binarySort(items);
    EXPECT_EQ(items, before);
    ASSERT_EQ(sorted.size(), items.size());
    QVariantList back = sorted;
    // Sorting the result back by value and comparing it with the input proves that no item was
    // lost or repeated.
    std::sort(back.begin(), back.end(), [](const QVariant &a, const QVariant &b) { return a.toInt() < b.toInt(); });
    EXPECT_EQ(back, items);
    // The items are 0, 3, …, 297. The first three out are the first item (0), the last item (297)
    // and index (0+99)/2 = 49, which holds 147.
    EXPECT_EQ(sorted.mid(0, 3), (QVariantList{0, 297, 147}));
}

TEST(WholeChunkSize, CutsAndBoundsTheSize)
{
    // The size is cut toward zero (5.9 to 5, -2.5 to -2). NaN becomes 0, and 1e300 is capped at
    // 2^53, the end of the range where every integer is exact as a double.
    EXPECT_EQ(vx::detail::wholeChunkSize(5.9), 5);
    EXPECT_EQ(vx::detail::wholeChunkSize(-2.5), -2);
    EXPECT_EQ(vx::detail::wholeChunkSize(std::nan("")), 0);
    EXPECT_EQ(vx::detail::wholeChunkSize(1e300), qint64(1) << 53);
}

}  // namespace
