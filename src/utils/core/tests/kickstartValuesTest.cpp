// The values a kickstart may hold: what is normalised, what is refused with which reason.
#include "utils/core/kickstart.h"

#include <QVariantMap>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One table row: the kickstart map handed in, a fragment the refusal message must contain (an
// empty fragment means the kickstart must be accepted), and the worker_mode text expected once it
// is accepted.
struct Case {
    const char *name;
    QVariantMap kickstart;
    const char *refusal;        // empty: accepted
    QString workerModeAfter;    // when accepted
};

// Each row either passes registrationFrom and must read back the expected worker_mode, or throws
// kickstart::Error whose message contains the row's fragment. For example, "Service" reads back as
// "service", while "daemon" is refused. A null QVariant counts as an absent key, and keys the
// reader does not know pass through untouched.
TEST(KickstartValues, ValuesTheRunWouldMisreadAreRefusedAndModesNormalised)
{
    const QString mode = QStringLiteral("worker_mode");
    const QString group = QStringLiteral("selected_component_group");
    const std::vector<Case> cases = {
        {"mode in capitals", {{mode, QStringLiteral("Service")}}, "", QStringLiteral("service")},
        {"desktop shouted", {{mode, QStringLiteral("DESKTOP")}}, "", QStringLiteral("desktop")},
        {"no mode", {{group, QStringLiteral("w")}}, "", QString()},
        {"empty mode", {{mode, QString()}}, "", QString()},
        {"unknown mode", {{mode, QStringLiteral("daemon")}}, "the worker mode 'daemon' is neither", QString()},
        {"group a number", {{group, 3}}, "the value of 'selected_component_group' is not a text", QString()},
        {"supervisor a list", {{QStringLiteral("vx_supervisor"), QVariantList{QStringLiteral("a")}}},
         "the value of 'vx_supervisor' is not a text", QString()},
        {"None reads as absent", {{group, QVariant()}, {mode, QStringLiteral("service")}}, "",
         QStringLiteral("service")},
        {"unknown keys are left alone", {{QStringLiteral("comment"), 7}}, "", QString()},
        {"vx_conf", {{QStringLiteral("vx_conf"), QStringLiteral("/tmp/vx.conf")}},
         "only the --conf option replaces vx.conf", QString()},
    };
    for (const Case &c : cases) {
        // All rows share one loop, so the trace names the row a failure belongs to.
        SCOPED_TRACE(c.name);
        try {
            const Registration reg = kickstart::registrationFrom(QVariant(c.kickstart));
            // Getting here means nothing was thrown, so the row must be one that expects
            // acceptance.
            EXPECT_STREQ(c.refusal, "") << "accepted";
            // An absent or empty mode reads back as an empty QString, matching the rows whose
            // expected mode is QString().
            EXPECT_EQ(registration::text(reg, mode), c.workerModeAfter);
        } catch (const kickstart::Error &error) {
            // A refusal where acceptance was expected fails here, and as an ASSERT it also ends
            // the remaining rows.
            ASSERT_STRNE(c.refusal, "") << error.what();
            // Only a substring is matched, so the full message may go on past the fragment, as the
            // 'daemon' row's cut-off sentence relies on.
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
        }
    }
}

}  // namespace
