// Ping failures sorted by the farm API's reason, as the core words them.
#include "utils/selfTest/noAnswer.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: a peer as the caller names it, and the reason text the farm API gives for
// an unanswered ping. It also holds the kind that reason should be sorted into and the exact
// detail expected when the peer is quoted and the time-out is 250 ms.
struct Case {
    const char *name;
    const char *peer;
    const char *reason;
    selfTest::NoAnswer kind;
    const char *detail;
};

// The spelling of the reason varies on purpose. "Connection refused" with a capital is still
// Refused, and a slow host name lookup counts as a time-out rather than an unresolved name. An
// empty reason is treated as a time-out. An unresolvable name is reported without its port or
// brackets, for example 'fe80::1' for "[fe80::1]:5550". An unknown reason is quoted whole.
const Case kCases[] = {
    {"Refused", "127.0.0.1:5550", "no answer from 127.0.0.1:5550 (connection refused)", selfTest::NoAnswer::Refused,
     "'127.0.0.1:5550' refused the connection (nothing listens there)"},
    {"RefusedInQtsWords", "farm", "no answer from farm:5550 (Connection refused)", selfTest::NoAnswer::Refused,
     "'farm' refused the connection (nothing listens there)"},
    {"SilentPeer", "farm:5550", "no answer from farm:5550 (timed out)", selfTest::NoAnswer::TimedOut,
     "'farm:5550' did not answer within 250 ms"},
    {"SlowNameServerIsATimeOut", "farm", "no answer from farm:5550 (host name lookup timed out)",
     selfTest::NoAnswer::TimedOut, "'farm' did not answer within 250 ms"},
    {"UnknownName", "farm.example:5550",
     "no answer from farm.example:5550 (host farm.example not found: Name or service not known)",
     selfTest::NoAnswer::NameNotResolved, "the name 'farm.example' could not be resolved"},
    {"NameWithoutAddress", "farm", "no answer from farm:5550 (host farm has no address)",
     selfTest::NoAnswer::NameNotResolved, "the name 'farm' could not be resolved"},
    {"BracketedIpv6Name", "[fe80::1]:5550", "no answer from fe80::1:5550 (host fe80::1 not found: x)",
     selfTest::NoAnswer::NameNotResolved, "the name 'fe80::1' could not be resolved"},
    {"NoReasonIsATimeOut", "farm", "", selfTest::NoAnswer::TimedOut, "'farm' did not answer within 250 ms"},
    {"OtherReasonsAreQuoted", "farm", "no answer from farm:5550 (Network unreachable)", selfTest::NoAnswer::Other,
     "'farm' did not answer: no answer from farm:5550 (Network unreachable)"},
};

TEST(SelfTestNoAnswer, ReasonsAreSortedIntoRefusedTimedOutAndUnresolved)
{
    for (const Case &c : kCases) {
        // All cases run inside one test, so the trace puts the case's name on each failing
        // expectation.
        SCOPED_TRACE(c.name);
        const QString reason = QString::fromUtf8(c.reason);
        EXPECT_EQ(selfTest::classifyNoAnswer(reason), c.kind);
        const QString peer = QString::fromUtf8(c.peer);
        // The first argument is the already quoted label that the detail text starts with. The 250
        // is the time-out in ms that appears in the timed-out wording.
        EXPECT_EQ(selfTest::noAnswerDetail(QStringLiteral("'%1'").arg(peer), peer, reason, 250).toStdString(),
                  std::string(c.detail));
    }
}

}  // namespace
