/*
 * Thin wrappers over the native core for choosing a supervisor, pinging supervisors and workers,
 * and reading or rewriting the farm's configuration. Each operation is a named call through
 * detail::callCore. The ping paths absorb the core's own failures so that callers see an empty
 * reply instead of an exception. updatelocalconfig chains the steps of a rewrite: read the file as
 * a template, merge the changes over the current settings, have the core render the text, then
 * write it.
 */
#include "vx/configOperations.h"

#include "utils/base/log.h"
#include "vx/constants.h"
#include "vx/configFileWriting.h"
#include "vx/coreCalls.h"
#include "vx/nativeCore.h"

#include <QRegularExpression>
#include <QStringList>

namespace vx {

namespace {

// A ping that reached nobody, or a core that failed on the way, finds nothing.
QVariant pingResult(const QString &operation, const QVariantList &arguments, bool asDict)
{
    // Any failure of either kind ends as an empty reply, which parsePingReply maps to an empty
    // mapping. Exceptions of other types still propagate.
    QString reply;
    try {
        reply = detail::callCore(operation, arguments).toString();
    } catch (const native::CoreUnavailable &) {
        reply.clear();
    } catch (const native::CoreError &error) {
        VLOG_DEBUG(QStringLiteral("%1 found nothing: %2").arg(operation, QString::fromUtf8(error.what())));
        reply.clear();
    }
    if (asDict)
        return parsePingReply(reply);
    return reply;
}

}  // namespace

bool available()
{
    return native::available();
}

void setsupervisor(const QString &supervisor)
{
    detail::callCore(QStringLiteral("setsupervisor"), {supervisor});
}

QString getsupervisor()
{
    return detail::callCore(QStringLiteral("getsupervisor")).toString();
}

QVariant ping(const std::optional<QString> &supervisor, bool asDict)
{
    QVariantList arguments;
    // With no supervisor the argument list stays empty, so the core pings its current supervisor.
    if (supervisor)
        arguments << *supervisor;
    return pingResult(QStringLiteral("ping"), arguments, asDict);
}

QVariant workerping(const QString &worker, bool asDict)
{
    return pingResult(QStringLiteral("workerping"), {worker}, asDict);
}

QString pingfailure()
{
    try {
        return detail::callCore(QStringLiteral("error")).toString();
    } catch (const native::CoreUnavailable &) {
        return QString();
    } catch (const native::CoreError &) {
        return QString();
    }
}

QVariantMap parsePingReply(const QString &reply)
{
    static const QStringList keys{QStringLiteral("address"), QStringLiteral("macaddress"),
                                  QStringLiteral("version"), QStringLiteral("build"), QStringLiteral("os")};
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Runs of blanks count as one separator and leading or trailing blanks are dropped. For
    // example, "h 1a 2 3 os x" maps five keys and ignores "x", while "h 1a" maps only address and
    // macaddress.
    const QStringList fields = reply.trimmed().split(blanks, Qt::SkipEmptyParts);
    QVariantMap mapping;
    for (int i = 0; i < keys.size() && i < fields.size(); ++i)
        mapping.insert(keys.at(i), fields.at(i));
    return mapping;
}

QVariantMap localconfig()
{
    return detail::callCore(QStringLiteral("localconfig")).toMap();
}

QVariantMap supervisorconfig()
{
    return detail::callCore(QStringLiteral("supervisorconfig")).toMap();
}

QVariantMap workerconfig(const QString &name)
{
    return detail::callCore(QStringLiteral("workerconfig"), {name}).toMap();
}

bool updatelocalconfig(const QVariantMap &configDict, bool auth)
{
    // Settings may hold secrets (the database password), so they are never logged.
    try {
        // The template is read first, so a file that exists but cannot be read stops the update
        // before any setting is merged or written.
        const QString path = VX_CLIENT_DEFAULT_CONF();
        const std::optional<QString> templateText = detail::readConfigTemplate(path);
        if (!templateText)
            return false;

        // The current local settings are the base. A change with empty text drops its key, and the
        // rest are kept as text.
        const QVariantMap settings = detail::mergedSettings(localconfig(), configDict);

        const QVariant text = detail::callCore(QStringLiteral("configDictToStr"), {settings, *templateText});
        // Anything but a string from the core is treated as a failure, so nothing is written.
        if (text.userType() != QMetaType::QString) {
            VLOG_ERROR(QStringLiteral("The native core gave no configuration text for %1").arg(path));
            return false;
        }
        return detail::writeConfigFile(path, text.toString(), auth);
    } catch (const std::exception &error) {
        VLOG_ERROR(QStringLiteral("Cannot update the local configuration: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
}

}  // namespace vx
