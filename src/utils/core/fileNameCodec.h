// File names and command-line arguments are bytes on Unix, and not every name is valid UTF-8.
// The file-name codec decodes UTF-8 and keeps each byte that is not part of a valid sequence as
// the lone surrogate U+DC80..U+DCFF, which it encodes back to the same byte (python's
// "surrogateescape"). Installed as the locale's codec, it lets QFile::decodeName and
// QFile::encodeName name every existing file.
#pragma once

#include <QByteArray>
#include <QString>

namespace fileNameCodec {

QString decode(const QByteArray &bytes);
QByteArray encode(const QString &text);

// Makes the codec the locale's codec of this process (for QFile::decodeName, QFile::encodeName
// and the 8-bit conversions). Idempotent. Does nothing with Qt 6, which has no locale codec to
// replace: it reads every file name and argument as UTF-8 (bytes that are not become U+FFFD), so
// such a name can be neither decoded by Qt nor opened through QFile.
void install();

// Whether install() takes effect with the Qt this program runs on.
constexpr bool installable() { return QT_VERSION < QT_VERSION_CHECK(6, 0, 0); }

}  // namespace fileNameCodec
