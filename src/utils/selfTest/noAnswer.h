// Why a supervisor or worker did not answer a ping, in words an admin can act on: nothing listens
// there (the connection was refused), something listens but stays silent (timed out), or the name
// does not resolve. The farm API gives the reason as text; this sorts it.
#pragma once

#include <QString>

namespace selfTest {

enum class NoAnswer { Refused, TimedOut, NameNotResolved, Other };

// The kind of a ping failure from the farm API's reason (vx::pingfailure()).
NoAnswer classifyNoAnswer(const QString &reason);

// The detail of a failed ping row: who (already quoted or described, e.g. "'10.0.0.5'" or "the
// worker at '10.0.0.5'"), the name looked up, the reason and the API's time-out.
QString noAnswerDetail(const QString &who, const QString &name, const QString &reason, int timeoutMs);

}  // namespace selfTest
