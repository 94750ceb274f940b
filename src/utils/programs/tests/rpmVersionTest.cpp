// rpm's version ordering, used to choose among the instances of a package installed more than once.
#include "utils/programs/rpmVersion.h"

#include "programTestFixture.h"
#include "utils/base/log.h"
#include "utils/programs/programUtils.h"

#include <gtest/gtest.h>

namespace {

// label names the test instance. lower must sort strictly before higher.
struct OrderCase {
    const char *label;
    const char *lower;
    const char *higher;
};

class RpmOrderTest : public ::testing::TestWithParam<OrderCase> {
};

// Each pair is checked in both argument orders, against itself, and through highest with both list
// orders. This catches a comparison that is not antisymmetric or that depends on input order.
TEST_P(RpmOrderTest, LowerSortsBeforeHigher)
{
    const QString lower = QString::fromUtf8(GetParam().lower);
    const QString higher = QString::fromUtf8(GetParam().higher);
    EXPECT_LT(rpmVersion::compare(lower, higher), 0);
    EXPECT_GT(rpmVersion::compare(higher, lower), 0);
    EXPECT_EQ(rpmVersion::compare(lower, lower), 0);
    EXPECT_EQ(rpmVersion::highest({lower, higher}), higher);
    EXPECT_EQ(rpmVersion::highest({higher, lower}), higher);
}

// For example, in "7.9-1" against "7.10-1" the segments 9 and 10 compare as numbers, not as text,
// so 7.10 is the higher.
INSTANTIATE_TEST_SUITE_P(
    Versions, RpmOrderTest,
    ::testing::Values(OrderCase{"numbersAsNumbers", "7.9-1", "7.10-1"},
                      OrderCase{"releaseDecidesEqualVersions", "7.5-1", "7.5-2"},
                      OrderCase{"versionBeforeRelease", "7.4-27", "7.5-1"},
                      OrderCase{"leadingZerosIgnored", "7.05-1", "7.6-1"},
                      OrderCase{"numberAboveLetters", "7.5a-1", "7.5.1-1"},
                      OrderCase{"lettersInOrder", "7.5a-1", "7.5b-1"},
                      OrderCase{"longerWins", "7.5-1", "7.5.1-1"},
                      OrderCase{"tildeBeforeRelease", "7.5~rc1-1", "7.5-1"},
                      OrderCase{"caretAfterBase", "7.5-1", "7.5^git1-1"},
                      OrderCase{"caretBeforeMore", "7.5^git1-1", "7.5.1-1"},
                      OrderCase{"releaseWithDist", "7.5-1.el7", "7.5-2.el7"}),
    [](const auto &info) { return std::string(info.param.label); });

// Separators only split segments, and leading zeros vanish in the numeric comparison. highest of
// an empty list gives a null QString.
TEST(RpmVersion, SeparatorsAloneDoNotOrder)
{
    EXPECT_EQ(rpmVersion::compareSegments("7.5", "7_5"), 0);
    EXPECT_EQ(rpmVersion::compareSegments("7.05", "7.5"), 0);
    EXPECT_EQ(rpmVersion::highest({}), QString());
}

TEST_F(ProgramTest, SeveralInstalledInstancesAreLogged)
{
    platform::ScopedOverride os(platform::Os::Linux);
    centos();
    // Two instances are reported on separate lines. The higher, 7.5-1, is the one returned, and
    // the log names each instance as version.arch.
    runner.answer(QRegularExpression("^rpm -q "), CommandResult{0, "7.4-27 i686\n7.5-1 x86_64\n", {}});
    vlog::Capture log;
    EXPECT_EQ(Program("vexa-worker").isInstalled(), std::optional<QString>("7.5-1"));
    EXPECT_TRUE(log.contains("Several instances of 'vexa-worker' are installed (7.4-27.i686, 7.5-1.x86_64); taking version 7.5-1"));
}

}  // namespace
