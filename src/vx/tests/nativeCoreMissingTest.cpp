// Without the core every farm call fails as unavailable. A program of its own, because the core is
// loaded once per process.
#include <gtest/gtest.h>

#include "vx/nativeCore.h"

TEST(NativeCoreMissing, LoaderPointedAtNothingReportsUnavailable)
{
    qputenv("VX_CORE_PATH", "/nonexistent/vexa-core-dir");
    EXPECT_FALSE(vx::native::available());
    EXPECT_FALSE(vx::native::loadError().isEmpty());
    EXPECT_THROW(vx::native::call(QStringLiteral("ping")), vx::native::CoreUnavailable);
    EXPECT_THROW(vx::native::call(QStringLiteral("rangesplit"), {QStringLiteral("1-3")}), vx::native::CoreUnavailable);
    // Loading is tried once; pointing at the real core later changes nothing in this process.
    qputenv("VX_CORE_PATH", VX_CORE_DIR);
    EXPECT_FALSE(vx::native::available());
}
