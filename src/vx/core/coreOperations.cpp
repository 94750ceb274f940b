/*
 * Answers each core operation by name. callOperation first looks in a table of local operations
 * built once. Any name not in the table is forwarded unchanged to the supervisor. Every answer is
 * {"result": value} or {"error": reason}. failure, noAnswer and several operations also record the
 * reason in the thread's last error, which the "error" operation returns. Missing arguments read
 * as undefined JSON values, because QJsonArray::at returns Undefined when out of range.
 */
#include "vx/core/coreOperations.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <functional>

#include "vx/core/configText.h"
#include "vx/core/coreState.h"
#include "vx/core/farmClient.h"
#include "vx/core/farmProtocol.h"
#include "vx/core/frameRanges.h"

namespace vxcore {

namespace {

using Operation = std::function<QJsonObject(const QJsonArray &)>;

// A result does not clear the last error, so an earlier reason stays readable after a later
// success.
QJsonObject result(const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("result"), value}};
}

QJsonObject failure(const QString &reason)
{
    // Recording the reason here lets a later "error" call on the same thread return it.
    setLastError(reason);
    return QJsonObject{{QStringLiteral("error"), reason}};
}

using vxfarm::valueText;

// The supervisor's per-worker configuration file: VX_WORKER_CONF when set (tests), else vxwrk.conf
// in /etc.
QString workerConfigPath()
{
    const QString configured = qEnvironmentVariable("VX_WORKER_CONF");
    return configured.isEmpty() ? QStringLiteral("/etc/vxwrk.conf") : configured;
}

// The constants the library copies at load, in the order it copies them.
QJsonObject constants()
{
    // The path entries are evaluated on each call, so changes to VX_CONF or VX_WORKER_CONF show up
    // at once.
    return QJsonObject{
        {QStringLiteral("VX_API_XML"), 2},
        {QStringLiteral("VX_API_BINARY"), 1},
        {QStringLiteral("VX_TIME_EPOCH_OFFSET"), 946702800},
        {QStringLiteral("VX_CLIENT_DEFAULT_CONF"), localConfigPath()},
        {QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE"), workerConfigPath()},
        {QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_LOGPATH"), QStringLiteral("/var/log/vexa")},
        {QStringLiteral("VX_WORKER_CONFIG_DEFAULT_LOGFILE"), QStringLiteral("/var/log/vexa/vxworker.log")},
        {QStringLiteral("VX_SUPERVISOR_CONFIG_DEFAULT_LOGFILE"), QStringLiteral("/var/log/vexa/vxsupervisor.log")},
    };
}

QMap<QString, QString> settingsOf(const QJsonObject &object)
{
    QMap<QString, QString> settings;
    for (auto it = object.begin(); it != object.end(); ++it)
        settings.insert(it.key(), valueText(it.value()));
    return settings;
}

QJsonObject toJson(const QMap<QString, QString> &settings)
{
    QJsonObject object;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// A farm request whose failure to reach the peer means "nothing found": the empty answer is the
// result and the reason is kept for error(). A refusal by the peer is an error.
QJsonObject askOrEmpty(const vxfarm::Endpoint &peer, const QString &operation, const QJsonArray &arguments,
                       const QJsonValue &empty)
{
    // There are three outcomes. Success gives the result. A peer that was reached but refused
    // gives an error. An unreachable peer gives the empty value, with the reason recorded.
    // Example: with the supervisor down, jobinfo answers {"result": []}, and error() then gives
    // the connection reason.
    const FarmReply reply = farmRequest(peer, operation, arguments, timeoutMs());
    if (reply.ok)
        return result(reply.result);
    if (reply.reached)
        return failure(reply.error);
    setLastError(reply.error);
    return result(empty);
}

QJsonObject ping(const QJsonArray &arguments)
{
    const QString target = valueText(arguments.at(0)).trimmed();
    // An empty or missing target pings the configured supervisor. Otherwise the target is parsed
    // with the supervisor's default port.
    const vxfarm::Endpoint peer = target.isEmpty()
        ? supervisorEndpoint()
        : vxfarm::parseEndpoint(target, vxfarm::kDefaultSupervisorPort);
    const FarmReply reply = farmRequest(peer, QStringLiteral("ping"), {}, timeoutMs());
    if (!reply.ok)
        setLastError(reply.error);
    // Failure is an empty text result rather than an error answer; the reason is only available
    // through error().
    return result(reply.ok ? reply.result.toString() : QString());
}

QJsonObject workerPing(const QJsonArray &arguments)
{
    QString target = valueText(arguments.at(0)).trimmed();
    // Worker pings default to localhost on the worker port.
    if (target.isEmpty())
        target = QStringLiteral("localhost");
    const FarmReply reply = farmRequest(vxfarm::parseEndpoint(target, vxfarm::kDefaultWorkerPort),
                                        QStringLiteral("ping"), {}, timeoutMs());
    if (!reply.ok)
        setLastError(reply.error);
    return result(reply.ok ? reply.result.toString() : QString());
}

QJsonObject localConfig(const QJsonArray &)
{
    QFile file(localConfigPath());
    // A missing vx.conf is not an error: the answer is an empty mapping and the last error is left
    // untouched. An existing but unreadable file records the reason and still answers an empty
    // mapping.
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists())
            setLastError(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        return result(QJsonObject());
    }
    return result(toJson(configStrToDict(QString::fromUtf8(file.readAll()))));
}

QJsonObject configDictToStrOperation(const QJsonArray &arguments)
{
    if (!arguments.at(0).isObject())
        return failure(QStringLiteral("configDictToStr needs a mapping of settings"));
    const QMap<QString, QString> settings = settingsOf(arguments.at(0).toObject());
    // Validating before writing refuses keys with blanks or "=" and values with line breaks, which
    // would otherwise become extra settings.
    const QString reason = invalidSettingReason(settings);
    if (!reason.isEmpty())
        return failure(reason);
    return result(configDictToStr(settings, valueText(arguments.at(1))));
}

QJsonObject configStrToDictOperation(const QJsonArray &arguments)
{
    return result(toJson(configStrToDict(valueText(arguments.at(0)))));
}

// The answer of a request that went unanswered: the peer may have acted on it, so the caller
// must not take it for a refusal.
QJsonObject noAnswer(const QString &reason)
{
    setLastError(reason);
    return QJsonObject{{QStringLiteral("error"), reason}, {QStringLiteral("kind"), QStringLiteral("noanswer")}};
}

// submit(jobs, deferTableCreation, clientToken). A refusal answers false, not an error; error()
// then gives the reason, as it does for a supervisor that could not be reached (nothing was sent).
// A submission that was sent and not answered is the "noanswer" error: the jobs may have been
// stored, and the same client token sent again gets them without a duplicate.
QJsonObject submit(const QJsonArray &arguments)
{
    // Argument problems answer false with the reason in the last error, never an error answer.
    if (!arguments.at(0).isArray()) {
        setLastError(QStringLiteral("submit needs a list of jobs"));
        return result(false);
    }
    QJsonArray jobs;
    for (const QJsonValue &value : arguments.at(0).toArray()) {
        if (!value.isObject()) {
            setLastError(QStringLiteral("every job must be a mapping"));
            return result(false);
        }
        QJsonObject job = value.toObject();
        // A job with a missing or empty user is stamped with the caller's name.
        if (valueText(job.value(QLatin1String("user"))).isEmpty())
            job.insert(QStringLiteral("user"), callerName());
        jobs.append(job);
    }
    // Anything other than a JSON bool, including a missing argument, defers table creation.
    const bool defer = arguments.at(1).isBool() ? arguments.at(1).toBool() : true;
    QJsonArray forwarded{jobs, defer};
    const QString clientToken = valueText(arguments.at(2));
    // The token is forwarded only when non-empty, so the supervisor gets two or three arguments.
    if (!clientToken.isEmpty())
        forwarded.append(clientToken);
    const FarmReply reply = farmRequest(supervisorEndpoint(), QStringLiteral("submit"), forwarded, timeoutMs());
    // A request that was sent but not answered becomes noanswer. One that was never sent falls
    // through to the false answer below.
    if (reply.sent && !reply.reached)
        return noAnswer(reply.error);
    // Even a successful reply counts as a refusal when its result is not a list of jobs.
    if (!reply.ok || !reply.result.isArray()) {
        setLastError(reply.ok ? QStringLiteral("the supervisor answered the submission without jobs") : reply.error);
        return result(false);
    }
    return result(reply.result);
}

QJsonObject jobInfo(const QJsonArray &arguments)
{
    // Arguments of the wrong type are replaced by empty values of the expected type, so the
    // supervisor always receives three elements.
    const QJsonArray forwarded{arguments.at(0).isArray() ? arguments.at(0) : QJsonArray(),
                               arguments.at(1).isObject() ? arguments.at(1) : QJsonObject(),
                               arguments.at(2).isObject() ? arguments.at(2) : QJsonObject()};
    return askOrEmpty(supervisorEndpoint(), QStringLiteral("jobinfo"), forwarded, QJsonArray());
}

QJsonObject hostInfo(const QJsonArray &arguments)
{
    const QJsonArray forwarded{arguments.at(0).isArray() ? arguments.at(0) : QJsonArray(),
                               arguments.at(1).isObject() ? arguments.at(1) : QJsonObject()};
    return askOrEmpty(supervisorEndpoint(), QStringLiteral("hostinfo"), forwarded, QJsonArray());
}

QJsonObject rangeSplitOperation(const QJsonArray &arguments)
{
    QStringList frames;
    QString reason;
    if (!rangeSplit(valueText(arguments.at(0)), &frames, &reason))
        return failure(reason);
    return result(QJsonArray::fromStringList(frames));
}

// rangechunk(size, range, range, ...); a list of ranges is also taken in place of the texts.
QJsonObject rangeChunkOperation(const QJsonArray &arguments)
{
    // The size must be a JSON number. It is truncated to an integer, so 2.7 becomes 2.
    if (!arguments.at(0).isDouble())
        return failure(QStringLiteral("rangechunk needs a chunk size"));
    QStringList texts;
    for (int i = 1; i < arguments.size(); ++i) {
        const QJsonValue value = arguments.at(i);
        // Example: rangechunk(5, "1-10", ["20-30", "40"]) collects the texts "1-10", "20-30" and
        // "40".
        if (value.isArray()) {
            for (const QJsonValue &element : value.toArray())
                texts << valueText(element);
        } else {
            texts << valueText(value);
        }
    }
    QStringList chunks;
    QString reason;
    if (!rangeChunk(static_cast<qint64>(arguments.at(0).toDouble()), texts, &chunks, &reason))
        return failure(reason);
    return result(QJsonArray::fromStringList(chunks));
}

QJsonObject constantOperation(const QJsonArray &arguments)
{
    const QString name = valueText(arguments.at(0));
    const QJsonObject all = constants();
    if (!all.contains(name))
        return failure(QStringLiteral("unknown constant '%1'").arg(name));
    return result(all.value(name));
}

const QHash<QString, Operation> &localOperations()
{
    // As a function-local static, the table is built once, on first use.
    static const QHash<QString, Operation> table{
        {QStringLiteral("setsupervisor"), [](const QJsonArray &a) { setSupervisor(valueText(a.at(0))); return result(QJsonValue()); }},
        {QStringLiteral("getsupervisor"), [](const QJsonArray &) { return result(supervisorSetting()); }},
        {QStringLiteral("ping"), ping},
        {QStringLiteral("workerping"), workerPing},
        {QStringLiteral("localconfig"), localConfig},
        {QStringLiteral("supervisorconfig"), [](const QJsonArray &) {
             return askOrEmpty(supervisorEndpoint(), QStringLiteral("supervisorconfig"), {}, QJsonObject());
         }},
        {QStringLiteral("workerconfig"), [](const QJsonArray &a) {
             return askOrEmpty(supervisorEndpoint(), QStringLiteral("workerconfig"), QJsonArray{valueText(a.at(0))}, QJsonObject());
         }},
        {QStringLiteral("configDictToStr"), configDictToStrOperation},
        {QStringLiteral("configStrToDict"), configStrToDictOperation},
        {QStringLiteral("submit"), submit},
        {QStringLiteral("error"), [](const QJsonArray &) { return result(lastError()); }},
        {QStringLiteral("jobinfo"), jobInfo},
        {QStringLiteral("hostinfo"), hostInfo},
        {QStringLiteral("rangesplit"), rangeSplitOperation},
        {QStringLiteral("rangechunk"), rangeChunkOperation},
        {QStringLiteral("constants"), [](const QJsonArray &) { return result(constants()); }},
        {QStringLiteral("CONST"), constantOperation},
        {QStringLiteral("version"), [](const QJsonArray &) { return result(vxfarm::productVersion()); }},
        {QStringLiteral("settimeout"), [](const QJsonArray &a) { setTimeoutMs(a.at(0).toInt()); return result(QJsonValue()); }},
        {QStringLiteral("gettimeout"), [](const QJsonArray &) { return result(timeoutMs()); }},
        {QStringLiteral("setlogpath"), [](const QJsonArray &a) { setLogPath(valueText(a.at(0))); return result(QJsonValue()); }},
        {QStringLiteral("getlogpath"), [](const QJsonArray &) { return result(logPath()); }},
    };
    return table;
}

}  // namespace

QJsonObject callOperation(const QString &operation, const QJsonArray &arguments)
{
    // Local names are answered here and never forwarded, even if the supervisor knows the same
    // name.
    const auto local = localOperations().constFind(operation);
    if (local != localOperations().constEnd())
        return local.value()(arguments);
    // Every other operation is the supervisor's to answer (or to refuse as not supported).
    const FarmReply reply = farmRequest(supervisorEndpoint(), operation, arguments, timeoutMs());
    // Unlike askOrEmpty, every failure here is an error, including an unreachable supervisor.
    if (!reply.ok)
        return failure(reply.error);
    return result(reply.result);
}

}  // namespace vxcore
