/*
 * Writes text to stdout or stderr in the locale's 8-bit encoding and flushes each write, so the
 * output appears at once.
 */
#include "utils/core/console.h"

#include <cstdio>

namespace console {

namespace {

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

void writeOut(const QString &text)
{
    write(stdout, text);
}

void writeErr(const QString &text)
{
    write(stderr, text);
}

}  // namespace console
