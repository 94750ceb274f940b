// The library without a native core: nothing is found, nothing is written, no job is submitted,
// and only the three fallback constants are defined.
#include "vx/nativeCore.h"
#include "vx/vx.h"

#include <gmock/gmock.h>

namespace {

const bool kNoCore = [] {
    qputenv("VX_CORE_PATH", QByteArrayLiteral("/nonexistent/vexa-test/lib_vx_missing.so"));
    return true;
}();

}  // namespace

TEST(WithoutCore, PingsFindNothing)
{
    EXPECT_FALSE(vx::available());
    EXPECT_EQ(vx::ping().toString(), QString());
    EXPECT_EQ(vx::ping(QStringLiteral("10.0.0.5"), true).toMap(), QVariantMap());
    EXPECT_EQ(vx::workerping(QStringLiteral("localhost"), true).toMap(), QVariantMap());
}

TEST(WithoutCore, LocalConfigUpdateAnswersFalse)
{
    EXPECT_FALSE(vx::updatelocalconfig({{"vx_domain", "farm"}}));
}

TEST(WithoutCore, NoJobIsSubmittedAndQueriesRaiseCoreUnavailable)
{
    EXPECT_THROW(vx::submit(QVariantMap{{"name", "j"}}), vx::native::CoreUnavailable);
    EXPECT_THROW(vx::jobinfo(), vx::native::CoreUnavailable);
    EXPECT_THROW(vx::localconfig(), vx::native::CoreUnavailable);
}

TEST(WithoutCore, OnlyTheFallbackConstantsAreDefined)
{
    EXPECT_EQ(vx::VX_API_XML(), 2);
    EXPECT_EQ(vx::VX_API_BINARY(), 1);
    EXPECT_EQ(vx::VX_TIME_EPOCH_OFFSET(), 946702800);
    EXPECT_THROW(vx::VX_CLIENT_DEFAULT_CONF(), vx::NameError);
    EXPECT_THROW(vx::VX_SUPERVISOR_CONFIG_DEFAULT_LOGFILE(), vx::NameError);
}
