// A scriptable stand-in for the native core, for the library's unit tests: it records every call
// (operation and arguments) and answers from a script. Tests drive it through control operations:
//   __answer(operation, value)   answer the operation with {"result": value} from now on
//   __fail(operation, reason)    answer the operation with {"error": reason}
//   __noanswer(operation, reason) answer as a request the peer never answered
//   __calls()                    the recorded calls, [{"op": ..., "args": [...]}, ...]
//   __reset()                    forget calls and script
// Unscripted operations answer null.
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vx/core/coreAbi.h"

namespace {

struct Script {
    std::mutex mutex;
    QHash<QString, QJsonObject> answers;
    QJsonArray calls;
};

Script &script()
{
    static Script instance;
    return instance;
}

char *copyOut(const QJsonObject &answer)
{
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(bytes.size()) + 1));
    std::memcpy(text, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    return text;
}

QJsonObject handle(const QString &operation, const QJsonArray &arguments)
{
    Script &s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (operation == QLatin1String("__answer")) {
        s.answers.insert(arguments.at(0).toString(), QJsonObject{{QStringLiteral("result"), arguments.at(1)}});
        return QJsonObject{{QStringLiteral("result"), QJsonValue()}};
    }
    if (operation == QLatin1String("__fail")) {
        s.answers.insert(arguments.at(0).toString(), QJsonObject{{QStringLiteral("error"), arguments.at(1)}});
        return QJsonObject{{QStringLiteral("result"), QJsonValue()}};
    }
    if (operation == QLatin1String("__noanswer")) {
        s.answers.insert(arguments.at(0).toString(), QJsonObject{{QStringLiteral("error"), arguments.at(1)},
                                                                 {QStringLiteral("kind"), QStringLiteral("noanswer")}});
        return QJsonObject{{QStringLiteral("result"), QJsonValue()}};
    }
    if (operation == QLatin1String("__calls"))
        return QJsonObject{{QStringLiteral("result"), s.calls}};
    if (operation == QLatin1String("__reset")) {
        s.answers.clear();
        s.calls = QJsonArray();
        return QJsonObject{{QStringLiteral("result"), QJsonValue()}};
    }
    s.calls.append(QJsonObject{{QStringLiteral("op"), operation}, {QStringLiteral("args"), arguments}});
    return s.answers.value(operation, QJsonObject{{QStringLiteral("result"), QJsonValue()}});
}

}  // namespace

extern "C" __attribute__((visibility("default"))) char *vx_core_call(const char *operation, const char *argumentsJson)
{
    const QJsonArray arguments = QJsonDocument::fromJson(QByteArray(argumentsJson)).array();
    return copyOut(handle(QString::fromUtf8(operation), arguments));
}

extern "C" __attribute__((visibility("default"))) void vx_core_free(char *text)
{
    std::free(text);
}

// The library's own version, unless the build asks for another (a core the loader must refuse).
#ifndef VX_FAKE_CORE_ABI
#define VX_FAKE_CORE_ABI vxcore::kCoreAbiVersion
#endif
extern "C" __attribute__((visibility("default"))) int vx_core_abi_version()
{
    return VX_FAKE_CORE_ABI;
}
