#include "vx/configOperations.h"

#include "utils/platform/fileOwnership.h"
#include "utils/platform/shellQuoting.h"
#include "utils/platform/systemCommands.h"
#include "utils/core/log.h"
#include "utils/platform/platform.h"
#include "vx/constants.h"
#include "vx/coreCalls.h"
#include "vx/literal.h"
#include "vx/nativeCore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryFile>

namespace vx {

namespace {

// A ping that reached nobody, or a core that failed on the way, finds nothing.
QVariant pingResult(const QString &operation, const QVariantList &arguments, bool asDict)
{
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

bool writePlainly(const QString &path, const QString &text)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        VLOG_ERROR(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    file.write(text.toUtf8());
    // The new file keeps the old one's group as it keeps its mode: a service that reads vx.conf
    // through its group must still read it.
    QString groupError;
    if (!fileOwnership::keepGroup(path, file, &groupError))
        VLOG_WARNING(QStringLiteral("Cannot keep the group of %1: %2").arg(path, groupError));
    if (!file.commit()) {
        VLOG_ERROR(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// authopen writes what it reads on its standard input; the text comes from a private temporary
// file through the shell's redirection, and both paths are quoted for the shell.
bool writeThroughAuthopen(const QString &path, const QString &text)
{
    QTemporaryFile input(QStringLiteral("%1/vexa_vxconf_XXXXXX").arg(QDir::tempPath()));
    if (!input.open()) {
        VLOG_ERROR(QStringLiteral("Cannot create a temporary file for %1: %2").arg(path, input.errorString()));
        return false;
    }
    input.write(text.toUtf8());
    input.flush();
    const QString command = QStringLiteral("/usr/libexec/authopen -w -c %1 < %2")
                                .arg(generalUtils::shellQuote(path), generalUtils::shellQuote(input.fileName()));
    const std::optional<CommandResult> result = generalUtils::runSystemCommand(command);
    if (!result || result->status != 0) {
        VLOG_ERROR(QStringLiteral("authopen could not write %1 (status %2): %3")
                       .arg(path)
                       .arg(result ? result->status : -1)
                       .arg(result ? result->err : QString()));
        return false;
    }
    return true;
}

bool writeLocalConfig_OSX(const QString &path, const QString &text, bool auth)
{
    if (auth)
        return writeThroughAuthopen(path, text);
    return writePlainly(path, text);
}

bool writeLocalConfig_Linux(const QString &path, const QString &text, bool)
{
    return writePlainly(path, text);
}

bool writeLocalConfig_Windows(const QString &path, const QString &text, bool)
{
    return writePlainly(path, text);
}

// Writes the whole text of vx.conf, replacing the file.
bool writeLocalConfig(const QString &path, const QString &text, bool auth)
{
    switch (platform::current()) {
    case platform::Os::MacOS:
        return writeLocalConfig_OSX(path, text, auth);
    case platform::Os::Windows:
        return writeLocalConfig_Windows(path, text, auth);
    case platform::Os::Linux:
    case platform::Os::Other:
        break;
    }
    return writeLocalConfig_Linux(path, text, auth);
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
    if (supervisor)
        arguments << *supervisor;
    return pingResult(QStringLiteral("ping"), arguments, asDict);
}

QVariant workerping(const QString &worker, bool asDict)
{
    return pingResult(QStringLiteral("workerping"), {worker}, asDict);
}

QVariantMap parsePingReply(const QString &reply)
{
    static const QStringList keys{QStringLiteral("address"), QStringLiteral("macaddress"),
                                  QStringLiteral("version"), QStringLiteral("build"), QStringLiteral("os")};
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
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
        const QString path = VX_CLIENT_DEFAULT_CONF();
        QString templateText;
        if (QFileInfo::exists(path)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                VLOG_ERROR(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
                return false;
            }
            templateText = QString::fromUtf8(file.readAll());
        }

        QVariantMap settings = localconfig();
        for (auto it = configDict.constBegin(); it != configDict.constEnd(); ++it)
            settings.insert(it.key(), pythonText(it.value()));
        for (auto it = settings.begin(); it != settings.end();) {
            if (pythonText(it.value()).isEmpty())
                it = settings.erase(it);
            else
                ++it;
        }

        const QVariant text = detail::callCore(QStringLiteral("configDictToStr"), {settings, templateText});
        if (text.userType() != QMetaType::QString) {
            VLOG_ERROR(QStringLiteral("The native core gave no configuration text for %1").arg(path));
            return false;
        }
        return writeLocalConfig(path, text.toString(), auth);
    } catch (const std::exception &error) {
        VLOG_ERROR(QStringLiteral("Cannot update the local configuration: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
}

}  // namespace vx
