// Loads the native core once per process and converts between Qt values and the core's JSON.
#include "vx/nativeCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QStringList>
#include <atomic>
#include <cmath>
#include <mutex>

#include "utils/base/log.h"
#include "vx/core/coreAbi.h"
#include "vx/coreFileTrust.h"

namespace vx::native {

namespace {

using CallFunction = char *(*)(const char *, const char *);
using FreeFunction = void (*)(char *);
using AbiVersionFunction = int (*)();

struct Core {
    std::once_flag once;
    QLibrary *library = nullptr;  // kept for the life of the process, never unloaded
    // Atomic because a later load (loadFromFolders) may set them while other threads ask.
    std::atomic<CallFunction> callFn{nullptr};
    std::atomic<FreeFunction> freeFn{nullptr};
    QString error;
};

Core &core()
{
    static Core instance;
    return instance;
}

// The core's file in a folder, under the names the platforms give a loadable module.
QString coreFileIn(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    for (const QString &file : {QStringLiteral("lib%1.so").arg(name), QStringLiteral("lib%1.dylib").arg(name),
                                QStringLiteral("%1.so").arg(name), QStringLiteral("%1.dll").arg(name)}) {
        if (QFileInfo::exists(dir.filePath(file)))
            return dir.filePath(file);
    }
    return dir.filePath(name);
}

// The places to try, in order: VX_CORE_PATH (a directory holding the core, or the core's own
// file), else beside the program, else the library search path. *fromEnvironment tells whether
// the place came from VX_CORE_PATH.
QStringList candidates(bool *fromEnvironment)
{
    const QString name = libraryName();
    const QString configured = qEnvironmentVariable("VX_CORE_PATH");
    *fromEnvironment = !configured.isEmpty();
    if (!configured.isEmpty()) {
        const QFileInfo info(configured);
        if (info.isDir())
            return {coreFileIn(configured, name)};
        return {configured};
    }
    QStringList places;
    if (QCoreApplication::instance())
        places << QDir(QCoreApplication::applicationDirPath()).filePath(name);
    places << name;
    return places;
}

// Serialises later loads (loadFromFolders) with one another; readers see the atomic pointers.
std::mutex &laterLoadMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Empty when the loaded core speaks this library's version of the boundary.
QString abiMismatch(QLibrary &library)
{
    auto versionFn = reinterpret_cast<AbiVersionFunction>(library.resolve(VX_CORE_ABI_VERSION_SYMBOL));
    if (!versionFn)
        return QStringLiteral("%1 exports no core ABI version (%2); this library needs version %3")
            .arg(library.fileName(), QStringLiteral(VX_CORE_ABI_VERSION_SYMBOL))
            .arg(vxcore::kCoreAbiVersion);
    const int version = versionFn();
    if (version != vxcore::kCoreAbiVersion)
        return QStringLiteral("%1 has core ABI version %2; this library needs version %3")
            .arg(library.fileName())
            .arg(version)
            .arg(vxcore::kCoreAbiVersion);
    return {};
}

bool tryLoad(Core &c, const QStringList &places, bool fromEnvironment, QStringList *failures);

void load(Core &c)
{
    QStringList failures;
    bool fromEnvironment = false;
    const QStringList places = candidates(&fromEnvironment);
    if (tryLoad(c, places, fromEnvironment, &failures))
        return;
    c.error = QStringLiteral("Cannot load the native core %1: %2")
                  .arg(libraryName(), failures.join(QStringLiteral("; ")));
    VLOG_WARNING(c.error);
}

bool tryLoad(Core &c, const QStringList &places, bool fromEnvironment, QStringList *failures)
{
    QStringList &failureList = *failures;
    for (const QString &candidate : places) {
        // The core runs with the process's rights: as root, a core named by the environment must
        // be one that only root could have put there.
        if (fromEnvironment && processIsRoot()) {
            const QString untrusted = untrustedCoreFileReason(candidate);
            if (!untrusted.isEmpty()) {
                failureList << QStringLiteral("refusing %1 from VX_CORE_PATH while running as root: %2")
                                   .arg(candidate, untrusted);
                continue;
            }
        }
        auto *library = new QLibrary(candidate);
        if (!library->load()) {
            failureList << library->errorString();
            delete library;
            continue;
        }
        const QString mismatch = abiMismatch(*library);
        if (!mismatch.isEmpty()) {
            failureList << mismatch;
            library->unload();
            delete library;
            continue;
        }
        auto callFn = reinterpret_cast<CallFunction>(library->resolve("vx_core_call"));
        auto freeFn = reinterpret_cast<FreeFunction>(library->resolve("vx_core_free"));
        if (!callFn || !freeFn) {
            failureList << QStringLiteral("%1 lacks vx_core_call or vx_core_free").arg(candidate);
            library->unload();
            delete library;
            continue;
        }
        c.library = library;
        c.freeFn.store(freeFn, std::memory_order_release);
        c.callFn.store(callFn, std::memory_order_release);  // published last: callFn set means loaded
        VLOG_DEBUG(QStringLiteral("Loaded the native core from %1").arg(library->fileName()));
        return true;
    }
    return false;
}

Core &loadedCore()
{
    Core &c = core();
    std::call_once(c.once, [&c] { load(c); });
    return c;
}

// JSON has one number kind; whole numbers come back as integers so identifiers stay integers.
QVariant fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        double whole = 0;
        if (std::modf(number, &whole) == 0.0 && std::fabs(number) < 9007199254740992.0) {
            if (number >= -2147483648.0 && number <= 2147483647.0)
                return static_cast<int>(number);
            return static_cast<qlonglong>(number);
        }
        return number;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue &element : value.toArray())
            list << fromJson(element);
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    }
    return {};
}

}  // namespace

QString libraryName()
{
    // The runtime's version, not the one built against: the core is chosen for the running Qt.
    const QStringList parts = QString::fromLatin1(qVersion()).split(QLatin1Char('.'));
    return QStringLiteral("_vx%1%2").arg(parts.value(0), parts.value(1));
}

bool available()
{
    return loadedCore().callFn.load(std::memory_order_acquire) != nullptr;
}

bool loadFromFolders(const QStringList &folders)
{
    Core &c = loadedCore();
    std::lock_guard<std::mutex> lock(laterLoadMutex());
    if (c.callFn.load(std::memory_order_acquire))
        return true;
    QStringList places;
    for (const QString &folder : folders) {
        if (QFileInfo(folder).isDir())
            places << QDir(folder).filePath(libraryName());
    }
    QStringList failures;
    return tryLoad(c, places, false, &failures);
}

QString loadError()
{
    return loadedCore().error;
}

QVariant call(const QString &operation, const QVariantList &arguments)
{
    Core &c = loadedCore();
    const CallFunction callFn = c.callFn.load(std::memory_order_acquire);
    if (!callFn)
        throw CoreUnavailable(c.error.toStdString());

    const QByteArray argumentsJson =
        QJsonDocument(QJsonArray::fromVariantList(arguments)).toJson(QJsonDocument::Compact);
    char *answerText = callFn(operation.toUtf8().constData(), argumentsJson.constData());
    if (!answerText)
        throw CoreError(QStringLiteral("The native core gave no answer to %1").arg(operation).toStdString());
    const QByteArray answerBytes(answerText);
    c.freeFn.load(std::memory_order_acquire)(answerText);

    QJsonParseError parseError;
    const QJsonDocument answer = QJsonDocument::fromJson(answerBytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !answer.isObject())
        throw CoreError(QStringLiteral("The native core answered %1 with malformed data").arg(operation).toStdString());
    const QJsonObject object = answer.object();
    if (object.contains(QLatin1String("error"))) {
        const std::string reason = object.value(QLatin1String("error")).toString().toStdString();
        if (object.value(QLatin1String("kind")).toString() == QLatin1String("noanswer"))
            throw CoreNoAnswer(reason);
        throw CoreError(reason);
    }
    return fromJson(object.value(QLatin1String("result")));
}

}  // namespace vx::native
