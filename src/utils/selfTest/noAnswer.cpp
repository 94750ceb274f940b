#include "utils/selfTest/noAnswer.h"

namespace selfTest {

namespace {

// The host of "host", "host:port" or "[v6]:port"; a bare IPv6 address is its own host.
QString hostPart(const QString &name)
{
    if (name.startsWith(QLatin1Char('[')))
        return name.mid(1, name.indexOf(QLatin1Char(']')) - 1);
    if (name.count(QLatin1Char(':')) == 1)
        return name.section(QLatin1Char(':'), 0, 0);
    return name;
}

}  // namespace

NoAnswer classifyNoAnswer(const QString &reason)
{
    const QString text = reason.toLower();
    if (text.contains(QLatin1String("connection refused")))
        return NoAnswer::Refused;
    // A lookup that ran out of time is a time-out, not a name that does not exist.
    if (text.contains(QLatin1String("timed out")))
        return NoAnswer::TimedOut;
    if (text.contains(QLatin1String("not found")) || text.contains(QLatin1String("has no address")))
        return NoAnswer::NameNotResolved;
    if (text.isEmpty())
        return NoAnswer::TimedOut;  // no reason given: all we know is that no answer came in time
    return NoAnswer::Other;
}

QString noAnswerDetail(const QString &who, const QString &name, const QString &reason, int timeoutMs)
{
    switch (classifyNoAnswer(reason)) {
    case NoAnswer::Refused:
        return QStringLiteral("%1 refused the connection (nothing listens there)").arg(who);
    case NoAnswer::TimedOut:
        return QStringLiteral("%1 did not answer within %2 ms").arg(who).arg(timeoutMs);
    case NoAnswer::NameNotResolved:
        return QStringLiteral("the name '%1' could not be resolved").arg(hostPart(name));
    case NoAnswer::Other:
        break;
    }
    return QStringLiteral("%1 did not answer: %2").arg(who, reason);
}

}  // namespace selfTest
