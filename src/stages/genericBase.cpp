/*
 * Finds a kickstart's manifest file and picks the manifest OS key that fits this machine.
 * getManifestFilePath falls back from the given path to a file of the same name beside the
 * kickstart. determineSelectedManifestOSKey compares the host's key and its CENTOS/RHEL_Server
 * twins against the keys from manifestOsKeys. When none of them matches, it passes the manifest to
 * handleMismatchedOS and returns that call's status in place of a key.
 */
#include "stages/genericBase.h"

#include "utils/platform/hostNaming.h"
#include "utils/base/log.h"
#include "utils/core/moduleUtils.h"
#include "utils/core/settings.h"

#include <QDir>
#include <QFileInfo>

QString GenericBase::getManifestFilePath(const QString &manifestPath, const QString &vksPath)
{
    VLOG_RUNNING(QStringLiteral("GenericBase"), QStringLiteral("getManifestFilePath"));
    VLOG_DEBUG(QStringLiteral("manifest_path: %1 ").arg(manifestPath));
    VLOG_DEBUG(QStringLiteral("vks_path: %1").arg(vksPath));
    if (!manifestPath.isEmpty() && QFileInfo::exists(manifestPath))
        return manifestPath;
    if (vksPath.isEmpty())
        return QString();
    // A kickstart made on another machine may hold a Windows path: take its last element either way.
    QString name = manifestPath;
    // Example: manifest C:\kits\m.yaml and kickstart /home/u/a.vks give /home/u/m.yaml, but only
    // if that file exists.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        return QString();
    const QString beside = QFileInfo(vksPath).dir().filePath(name);
    return QFileInfo(beside).isFile() ? beside : QString();
}

QStringList GenericBase::manifestOsKeys(const moduleUtils::Manifest &manifest)
{
    const QVariant all = manifest.attributes.value(QStringLiteral("all_components"));
    QStringList keys;
    // A Mapping keeps the manifest's own order of keys, while a plain map returns its keys sorted.
    if (all.canConvert<moduleUtils::Mapping>()) {
        for (const auto &item : all.value<moduleUtils::Mapping>().items)
            keys.append(item.first.toString());
    } else {
        keys = all.toMap().keys();
    }
    return keys;
}

QString GenericBase::determineSelectedManifestOSKey(const moduleUtils::Manifest &manifest)
{
    VLOG_RUNNING(QStringLiteral("GenericBase"), QStringLiteral("determineSelectedManifestOSKey"));
    const QString hostKey = generalUtils::currentManifestOsKey();
    const QStringList keys = manifestOsKeys(manifest);
    // Manifests name Red Hat and CentOS builds after each other; CENTOS is written in capitals,
    // RHEL_Server is not, so a Red Hat host's RHEL_SERVER key takes neither road.
    const QString candidates[] = {
        hostKey,
        QString(hostKey).replace(QLatin1String("CENTOS"), QLatin1String("RHEL_Server")),
        QString(hostKey).replace(QLatin1String("RHEL_Server"), QLatin1String("CENTOS")),
    };
    for (const QString &key : candidates) {
        if (keys.contains(key)) {
            VLOG_DEBUG(QStringLiteral("manifest os selection determined to be: %1").arg(key));
            return key;
        }
    }
    // When no candidate matches, a status such as warn or invalid is returned instead of an OS
    // key, so callers must check for those words.
    const QString answer = handleMismatchedOS(manifest).status;
    VLOG_DEBUG(QStringLiteral("manifest os selection determined to be: %1").arg(hostKey));
    return answer;
}

GenericBase::MismatchedOs GenericBase::handleMismatchedOS(const moduleUtils::Manifest &manifest,
                                                          bool userCanChoose)
{
    MismatchedOs answer;
    if (userCanChoose) {
        QStringList keys = manifestOsKeys(manifest);
        keys.sort(Qt::CaseSensitive);
        answer.status = QStringLiteral("warn");
        answer.choices = QStringList{QStringLiteral("Select alternate...")} + keys;
        // A single key is preselected at index 1; otherwise index 0 keeps the Select alternate
        // prompt chosen. For example, keys B and A give the choices Select alternate..., A, B with
        // index 0.
        answer.chosen = keys.size() == 1 ? 1 : 0;
        return answer;
    }
    VLOG_ERROR(QStringLiteral("Unsupported OS w/o possible recovery. Contact ")
               + settings::supportEmail() + QStringLiteral(" for support."));
    answer.status = QStringLiteral("invalid");
    return answer;
}
