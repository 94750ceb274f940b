// Module constants: copied from the core in order, stopping at the first one it lacks; then the
// three fallbacks apply and the rest stay undefined.
#include "fakeCore.h"

#include "vx/constants.h"
#include "vx/errors.h"
#include "vx/literal.h"
#include "utils/core/moduleUtils.h"

#include <gmock/gmock.h>

namespace {

// Values the fake core offers for each constant these tests read. The first three differ from the
// fallbacks expected later (12 against 2, 11 against 1, 100 against 946702800), so a test can tell
// whether a value was copied or came from a fallback.
QVariantMap fullSet()
{
    return {{"VX_API_XML", 12},
            {"VX_API_BINARY", 11},
            {"VX_TIME_EPOCH_OFFSET", 100},
            {"VX_CLIENT_DEFAULT_CONF", "/etc/vx.conf"},
            {"VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE", "/etc/vxwrk.conf"},
            {"VX_SUPERVISOR_CONFIG_DEFAULT_LOGPATH", "/var/log/vexa"},
            {"VX_WORKER_CONFIG_DEFAULT_LOGFILE", "/var/log/vexa/w.log"},
            {"VX_SUPERVISOR_CONFIG_DEFAULT_LOGFILE", "/var/log/vexa/s.log"}};
}

// Resets the fake core before and after each test. After the final reset, TearDown reloads the
// constants so the next test does not start with this one's values.
class Constants : public ::testing::Test {
protected:
    void SetUp() override { fakecore::reset(); }
    void TearDown() override
    {
        fakecore::reset();
        // Reloading after the reset reads from an unscripted core, which answers null for
        // "constants".
        vx::detail::reloadConstants();
    }
    // Scripts the answer first and reloads after it. The reload is what reads the core's answer,
    // so scripting after a reload would leave the previous values in place.
    void load(const QVariantMap &offered)
    {
        fakecore::answer(QStringLiteral("constants"), offered);
        vx::detail::reloadConstants();
    }
};

}  // namespace

TEST_F(Constants, AllOfferedAreCopied)
{
    load(fullSet());
    EXPECT_EQ(vx::VX_API_XML(), 12);
    EXPECT_EQ(vx::VX_TIME_EPOCH_OFFSET(), 100);
    EXPECT_EQ(vx::VX_CLIENT_DEFAULT_CONF(), QStringLiteral("/etc/vx.conf"));
    EXPECT_EQ(vx::VX_SUPERVISOR_CONFIG_DEFAULT_LOGFILE(), QStringLiteral("/var/log/vexa/s.log"));
}

// LOGPATH is removed, so copying stops there. The two string constants before it keep their
// offered values. The first three show the fallbacks (2, 1, 946702800) even though 12, 11 and 100
// were offered.
TEST_F(Constants, CopyStopsAtTheFirstMissingAndFallbacksReplaceTheFirstThree)
{
    QVariantMap offered = fullSet();
    offered.remove(QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_LOGPATH"));
    load(offered);
    EXPECT_EQ(vx::VX_API_XML(), 2);
    EXPECT_EQ(vx::VX_API_BINARY(), 1);
    EXPECT_EQ(vx::VX_TIME_EPOCH_OFFSET(), 946702800);
    EXPECT_EQ(vx::VX_CLIENT_DEFAULT_CONF(), QStringLiteral("/etc/vx.conf"));
    EXPECT_EQ(vx::VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE(), QStringLiteral("/etc/vxwrk.conf"));
    // Not copied: neither the missing one nor the ones after it.
    EXPECT_FALSE(vx::hasConstant(QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_LOGPATH")));
    EXPECT_FALSE(vx::hasConstant(QStringLiteral("VX_WORKER_CONFIG_DEFAULT_LOGFILE")));
    // try/catch rather than EXPECT_THROW, so the error's message can be checked as well as its
    // type.
    try {
        vx::VX_WORKER_CONFIG_DEFAULT_LOGFILE();
        FAIL() << "no error";
    } catch (const vx::NameError &error) {
        // The NameError carries only the constant's bare name as its message.
        EXPECT_EQ(error.message(), QStringLiteral("VX_WORKER_CONFIG_DEFAULT_LOGFILE"));
    }
}

// An empty answer copies nothing: only the fallbacks have values, and any other constant throws
// NameError.
TEST_F(Constants, CoreWithoutConstantsGivesOnlyTheFallbacks)
{
    load(QVariantMap());
    EXPECT_EQ(vx::VX_API_XML(), 2);
    EXPECT_EQ(vx::VX_TIME_EPOCH_OFFSET(), 946702800);
    EXPECT_THROW(vx::VX_CLIENT_DEFAULT_CONF(), vx::NameError);
}

// Map keys come out sorted (address, os, version) because QVariantMap orders them by key.
TEST(Literal, WritesPythonLiteralsThatReadBackAsTheSameData)
{
    const QVariantMap ping{{"address", "10.0.0.5"}, {"version", "7.4"}, {"os", "Linux"}};
    EXPECT_EQ(vx::literal(ping), QStringLiteral("{'address': '10.0.0.5', 'os': 'Linux', 'version': '7.4'}"));
    EXPECT_EQ(vx::literal(QVariantMap()), QStringLiteral("{}"));

    const QVariantList values{QStringLiteral("it's"), QStringLiteral("a\\b\n\"q\""), true, false, QVariant(), 42, 1.5,
                              2.0, QVariantList{1, QStringLiteral("x")}};
    const QString text = vx::literal(values);
    // A string containing a single quote is written in double quotes. Backslash and newline are
    // escaped, booleans become True/False, null becomes None, and 2.0 keeps its ".0".
    EXPECT_EQ(text, QStringLiteral("[\"it's\", 'a\\\\b\\n\"q\"', True, False, None, 42, 1.5, 2.0, [1, 'x']]"));
    // Round trip through the parser; only the two tricky strings and 1.5 are compared element by
    // element.
    const QVariantList back = moduleUtils::parseLiteral(text).toList();
    ASSERT_EQ(back.size(), values.size());
    EXPECT_EQ(back.at(0).toString(), values.at(0).toString());
    EXPECT_EQ(back.at(1).toString(), values.at(1).toString());
    EXPECT_EQ(back.at(6).toDouble(), 1.5);
}

// pythonText gives a value's plain text, so a string is not quoted, unlike in literal.
TEST(Literal, PythonTextOfValues)
{
    EXPECT_EQ(vx::pythonText(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(vx::pythonText(12), QStringLiteral("12"));
    EXPECT_EQ(vx::pythonText(true), QStringLiteral("True"));
    EXPECT_EQ(vx::pythonText(0.1), QStringLiteral("0.1"));
}
