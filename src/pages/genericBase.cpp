/*
 * Resolves a kickstart's manifest: the given path when it exists, else a file with the same last
 * path element in the kickstart's directory, else empty. With no kickstart path, only the first
 * case applies.
 */
#include "pages/genericBase.h"

#include "utils/log.h"

#include <QDir>
#include <QFileInfo>

QString GenericBase::getManifestFilePath(const QString &manifestPath, const QString &vksPath)
{
    VLOG_DEBUG(QStringLiteral("%1 running %2.").arg(QStringLiteral("GenericBase"),
                                                    QStringLiteral("getManifestFilePath")));
    VLOG_DEBUG(QStringLiteral("manifest_path: %1 ").arg(manifestPath));
    VLOG_DEBUG(QStringLiteral("vks_path: %1").arg(vksPath));
    if (!manifestPath.isEmpty() && QFileInfo::exists(manifestPath))
        return manifestPath;
    if (vksPath.isEmpty())
        return QString();
    // A kickstart made on another machine may hold a Windows path: take its last element either way.
    QString name = manifestPath;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        return QString();
    const QString beside = QFileInfo(vksPath).dir().filePath(name);
    return QFileInfo(beside).isFile() ? beside : QString();
}
