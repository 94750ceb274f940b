/*
 * Test helpers for files under a temporary directory and for the source and build tree paths fixed
 * at compile time; write and read failures throw std::runtime_error naming the path.
 */
#include "tests/support/tempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace testsupport {

QString writeFile(const QTemporaryDir &root, const QString &relativePath, const QByteArray &bytes)
{
    const QString path = root.filePath(relativePath);
    // Parent folders are made first, so a nested relative path can be written in one call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(bytes);
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

QString sourceDir()
{
    return QStringLiteral(VEXA_SOURCE_DIR);
}

QString buildDir()
{
    return QStringLiteral(VEXA_BUILD_DIR);
}

}  // namespace testsupport
