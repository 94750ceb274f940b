// The C boundary of the core: operation name and JSON arguments in, a JSON answer out, allocated
// here and released by vx_core_free. Nothing thrown inside may cross it.
#include <QJsonDocument>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "vx/core/coreAbi.h"
#include "vx/core/coreOperations.h"
#include "vx/core/farmProtocol.h"

namespace {

char *duplicate(const QByteArray &bytes)
{
    // Copying size + 1 takes the terminating zero that QByteArray keeps after its data. The memory
    // comes from malloc and must be released through vx_core_free, which calls std::free. This
    // returns null if allocation fails.
    char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(bytes.size()) + 1));
    if (copy)
        std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    return copy;
}

QByteArray errorAnswer(const QString &reason)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}}).toJson(QJsonDocument::Compact);
}

}  // namespace

extern "C" Q_DECL_EXPORT char *vx_core_call(const char *operation, const char *argumentsJson)
{
    // Every path, error answers included, returns a fresh heap copy; the only exception is when
    // allocation fails.
    try {
        if (!operation)
            return duplicate(errorAnswer(QStringLiteral("no operation given")));
        QJsonArray arguments;
        // Null or empty argument text means no arguments. Any other text must parse as a JSON
        // array, such as ["host"].
        if (argumentsJson && *argumentsJson) {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(argumentsJson, &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isArray())
                return duplicate(errorAnswer(QStringLiteral("the arguments must be a JSON array")));
            arguments = document.array();
        }
        const QJsonObject answer = vxcore::callOperation(QString::fromUtf8(operation), arguments);
        return duplicate(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    } catch (const std::exception &error) {
        return duplicate(errorAnswer(QString::fromUtf8(error.what())));
    } catch (...) {
        return duplicate(errorAnswer(QStringLiteral("internal error in the native core")));
    }
}

extern "C" Q_DECL_EXPORT void vx_core_free(char *text)
{
    std::free(text);
}

extern "C" Q_DECL_EXPORT int vx_core_abi_version()
{
    return vxcore::kCoreAbiVersion;
}
