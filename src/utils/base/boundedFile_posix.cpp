#include "utils/base/boundedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace boundedFile {

namespace {

[[noreturn]] void fail(const std::string &reason)
{
    throw Error(reason);
}

std::string systemError()
{
    return std::strerror(errno);
}

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// ownOnly: a link at path is refused instead of followed, and a file of another account too.
QByteArray readBounded(const QString &path, qint64 maxBytes, bool ownOnly)
{
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer; the
    // checks below are made on what was opened, so nothing can be swapped in between.
    Descriptor file;
    file.fd = ::open(QFile::encodeName(path).constData(),
                     O_RDONLY | O_NONBLOCK | O_CLOEXEC | (ownOnly ? O_NOFOLLOW : 0));
    if (file.fd < 0)
        fail(ownOnly && errno == ELOOP ? std::string("it is a link") : "cannot open it: " + systemError());
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        fail("cannot read it: " + systemError());
    if (S_ISDIR(info.st_mode))
        fail("it is a directory");
    if (!S_ISREG(info.st_mode))
        fail("it is not a regular file");
    if (ownOnly && info.st_uid != ::geteuid())
        fail("it belongs to another account");
    if (info.st_size > maxBytes)
        fail("it is larger than " + std::to_string(maxBytes) + " bytes");

    // Read to the end, but never past the cap: the file may grow while it is read.
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read it: " + systemError());
        }
        if (got == 0)
            break;
        if (bytes.size() + got > maxBytes)
            fail("it is larger than " + std::to_string(maxBytes) + " bytes");
        bytes.append(buffer, int(got));
    }
    return bytes;
}

}  // namespace

QByteArray read(const QString &path, qint64 maxBytes)
{
    return readBounded(path, maxBytes, false);
}

QByteArray readOwn(const QString &path, qint64 maxBytes)
{
    return readBounded(path, maxBytes, true);
}

}  // namespace boundedFile
