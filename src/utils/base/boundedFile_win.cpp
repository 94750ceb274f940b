/*
 * On Windows, read checks the path with QFileInfo, opens it through QFile, refuses sequential
 * devices and reads at most one byte past the cap. readOwn only adds a link check before
 * delegating.
 */
#include "utils/base/boundedFile.h"

#include <QFile>
#include <QFileInfo>

namespace boundedFile {

QByteArray read(const QString &path, qint64 maxBytes)
{
    // Windows keeps no FIFOs among files; devices (NUL, CON, COM1) and pipes are not files.
    const QFileInfo info(path);
    if (info.isDir())
        throw Error("it is a directory");
    if (info.exists() && !info.isFile())
        throw Error("it is not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("cannot open it: " + file.errorString().toStdString());
    if (file.isSequential())
        throw Error("it is not a regular file");
    if (file.size() > maxBytes)
        throw Error("it is larger than " + std::to_string(maxBytes) + " bytes");
    // Reading one byte past the cap catches a file that grew after the size check: with a cap of
    // 10, an 11-byte result fails below.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw Error("cannot read it: " + file.errorString().toStdString());
    if (bytes.size() > maxBytes)
        throw Error("it is larger than " + std::to_string(maxBytes) + " bytes");
    return bytes;
}

QByteArray readOwn(const QString &path, qint64 maxBytes)
{
    if (QFileInfo(path).isSymLink())
        throw Error("it is a link");
    return read(path, maxBytes);
}

}  // namespace boundedFile
