/*
 * Client side of the scriptable core. Each helper sends one control operation through
 * vx::native::call, so the scripting travels the same path as the library's own calls. The
 * namespace-scope flag at the end sets VX_CORE_PATH during static initialization, before any test
 * asks for the core.
 */
#include "fakeCore.h"

#include "vx/nativeCore.h"

namespace fakecore {

void install()
{
    qputenv("VX_CORE_PATH", QByteArray(VX_FAKE_CORE_FILE));
}

void answer(const QString &operation, const QVariant &value)
{
    vx::native::call(QStringLiteral("__answer"), {operation, value});
}

void fail(const QString &operation, const QString &reason)
{
    vx::native::call(QStringLiteral("__fail"), {operation, reason});
}

void noAnswer(const QString &operation, const QString &reason)
{
    vx::native::call(QStringLiteral("__noanswer"), {operation, reason});
}

QList<Call> calls()
{
    QList<Call> result;
    // "__calls" answers a list of {op, args} maps, and each map becomes a Call in recorded order.
    for (const QVariant &entry : vx::native::call(QStringLiteral("__calls")).toList()) {
        const QVariantMap call = entry.toMap();
        result << Call{call.value(QStringLiteral("op")).toString(), call.value(QStringLiteral("args")).toList()};
    }
    return result;
}

QList<Call> callsOf(const QString &operation)
{
    // Filters on this side, so each call fetches the whole record from the core.
    QList<Call> result;
    for (const Call &call : calls()) {
        if (call.operation == operation)
            result << call;
    }
    return result;
}

void reset()
{
    vx::native::call(QStringLiteral("__reset"));
}

}  // namespace fakecore

namespace {
// Every test program that links this file talks to the fake core.
const bool kInstalled = (fakecore::install(), true);
}  // namespace
