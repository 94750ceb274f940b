/*
 * Replaces the running process image with execv. It builds a null-terminated argv whose first
 * entry is the program path, and returns only when execv fails, giving the errno text.
 */
#include "utils/update/processReplacement.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace processReplacement {

QString replaceProcessNative(const QString &program, const QStringList &arguments)
{
    // The byte arrays own the strings, so the argv pointers stay valid until execv.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &bytes : storage)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    // Lines still buffered would be lost with the old process image.
    std::fflush(stdout);
    std::fflush(stderr);
    execv(argv[0], argv.data());
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace processReplacement
