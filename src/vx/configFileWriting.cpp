#include "vx/configFileWriting.h"

#include "utils/base/fileOwnership.h"
#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/systemCommands.h"
#include "vx/literal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

namespace vx::detail {

namespace {

bool writePlainly(const QString &path, const QString &text)
{
    if (const std::optional<QString> error = replaceConfigBytes(path, text.toUtf8())) {
        VLOG_ERROR(QStringLiteral("Cannot write %1: %2").arg(path, *error));
        return false;
    }
    return true;
}

// authopen writes what it reads on its standard input; the text comes from a private temporary
// file through the shell's redirection, and both paths are quoted for the shell.
bool writeThroughAuthopen(const QString &path, const QString &text)
{
    QTemporaryFile input(QStringLiteral("%1/vexa_config_XXXXXX").arg(QDir::tempPath()));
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

bool writeConfig_OSX(const QString &path, const QString &text, bool auth)
{
    if (auth)
        return writeThroughAuthopen(path, text);
    return writePlainly(path, text);
}

bool writeConfig_Linux(const QString &path, const QString &text, bool)
{
    return writePlainly(path, text);
}

bool writeConfig_Windows(const QString &path, const QString &text, bool)
{
    return writePlainly(path, text);
}

}  // namespace

std::optional<QString> replaceConfigBytes(const QString &path, const QByteArray &bytes)
{
    // No direct-write fallback: writing into the old file in place could leave half a file behind.
    // QSaveFile writes a new file beside it, syncs it to disk on commit and renames it over the old
    // one, which stays whole until then and on any failure.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    // The new file keeps the old one's group as it keeps its mode: a service that reads the file
    // through its group must still read it.
    QString groupError;
    if (!fileOwnership::keepGroup(path, file, &groupError))
        VLOG_WARNING(QStringLiteral("Cannot keep the group of %1: %2").arg(path, groupError));
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> readConfigTemplate(const QString &path)
{
    if (!QFileInfo::exists(path))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VLOG_ERROR(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

QVariantMap mergedSettings(QVariantMap settings, const QVariantMap &changes)
{
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        settings.insert(it.key(), pythonText(it.value()));
    for (auto it = settings.begin(); it != settings.end();) {
        if (pythonText(it.value()).isEmpty())
            it = settings.erase(it);
        else
            ++it;
    }
    return settings;
}

bool writeConfigFile(const QString &path, const QString &text, bool auth)
{
    switch (platform::current()) {
    case platform::Os::MacOS:
        return writeConfig_OSX(path, text, auth);
    case platform::Os::Windows:
        return writeConfig_Windows(path, text, auth);
    case platform::Os::Linux:
    case platform::Os::Other:
        break;
    }
    return writeConfig_Linux(path, text, auth);
}


}  // namespace vx::detail
