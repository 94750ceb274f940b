/*
 * Resolves a core path through links, then checks the file and then its folder with one stat each
 * for root ownership and no group or other write bit; the first failure comes back as text.
 */
#include "vx/coreFileTrust.h"

#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::native {

namespace {

// Empty when path is owned by root and not writable by group or others.
QString ownershipProblem(const QString &path, const QString &what)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("cannot check the %1 %2").arg(what, path);
    if (status.st_uid != 0)
        return QStringLiteral("the %1 %2 is not owned by root").arg(what, path);
    // Mode 0755 passes; 0775 or 0757 fails.
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("the %1 %2 is writable by group or others").arg(what, path);
    return {};
}

}  // namespace

bool processIsRoot()
{
    return ::geteuid() == 0;
}

QString untrustedCoreFileReason(const QString &path)
{
    // canonicalFilePath is empty when the path does not exist or cannot be resolved.
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty())
        return QStringLiteral("cannot check the file %1").arg(path);
    const QString problem = ownershipProblem(file, QStringLiteral("file"));
    if (!problem.isEmpty())
        return problem;
    return ownershipProblem(QFileInfo(file).absolutePath(), QStringLiteral("folder"));
}

}  // namespace vx::native
