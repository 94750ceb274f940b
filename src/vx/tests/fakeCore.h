// The test side of the scriptable core (fakeCore.cpp): the test program loads it as its native
// core (VX_CORE_PATH is set before the first call) and scripts it through its control operations.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace fakecore {

struct Call {
    QString operation;
    QVariantList arguments;
};

// Points the library at the fake core; call before anything asks for the core.
void install();

void answer(const QString &operation, const QVariant &value);
void fail(const QString &operation, const QString &reason);
// The operation's request goes unanswered (the core's "noanswer" error).
void noAnswer(const QString &operation, const QString &reason);
QList<Call> calls();
// The recorded calls of one operation, in order.
QList<Call> callsOf(const QString &operation);
void reset();

}  // namespace fakecore
