/*
 * Converts between file-name bytes and QString without losing any byte. decode walks the bytes,
 * turning each valid UTF-8 sequence into its code point and each other byte into U+DC00 plus that
 * byte. encode reverses this, writing code points as UTF-8 and each such escape back as its single
 * byte. On Qt 5 a private QTextCodec subclass forwards both directions to these two functions, so
 * install() can make it the locale codec; on Qt 6 only the free functions do anything.
 */
#include "utils/core/fileNameCodec.h"

#include <QtGlobal>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif

namespace fileNameCodec {

namespace {

// Added to a byte that starts no valid sequence. Every byte below 0x80 is a valid one-byte
// sequence, so only bytes 0x80..0xFF are escaped, and escapes fall in U+DC80..U+DCFF.
constexpr ushort kEscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at bytes[i], or 0 when the byte there starts none
// (overlong forms, encoded surrogates and code points above U+10FFFF are not valid).
int validSequenceLength(const uchar *bytes, int size, int i, char32_t *code)
{
    const uchar lead = bytes[i];
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms; leads from
    // 0xF5 up would go past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > size)
        return 0;
    for (int k = 1; k < length; ++k) {
        const uchar next = bytes[i + k];
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Example: E0 80 80 builds the value 0, which is below the minimum 0x800, so the sequence is
    // refused. decode then escapes E0 alone and tries each 80 on its own, and each becomes an
    // escape too.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

void appendUtf8(QByteArray &bytes, char32_t code)
{
    if (code < 0x80) {
        bytes += char(code);
    } else if (code < 0x800) {
        bytes += char(0xC0 | (code >> 6));
        bytes += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes += char(0xE0 | (code >> 12));
        bytes += char(0x80 | ((code >> 6) & 0x3F));
        bytes += char(0x80 | (code & 0x3F));
    } else {
        bytes += char(0xF0 | (code >> 18));
        bytes += char(0x80 | ((code >> 12) & 0x3F));
        bytes += char(0x80 | ((code >> 6) & 0x3F));
        bytes += char(0x80 | (code & 0x3F));
    }
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
class Codec : public QTextCodec {
public:
    QByteArray name() const override { return QByteArrayLiteral("x-vexa-file-names"); }
    int mibEnum() const override { return 0; }

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *) const override
    {
        return decode(QByteArray::fromRawData(in, length));
    }
    QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *) const override
    {
        return encode(QString::fromRawData(in, length));
    }
};
#endif

}  // namespace

QString decode(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const int size = bytes.size();
    QString text;
    text.reserve(size);
    for (int i = 0; i < size;) {
        char32_t code = 0;
        const int length = validSequenceLength(data, size, i, &code);
        if (length == 0) {
            // Only the first byte is escaped and decoding resumes at the next one, so a truncated
            // E2 82 at the end becomes two escapes.
            text += QChar(ushort(kEscapeBase + data[i]));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(ushort(code));
        }
        i += length;
    }
    return text;
}

QByteArray encode(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const ushort unit = text.at(i).unicode();
        // A high surrogate followed by a low one is one code point. A DC80..DCFF unit that
        // completes such a pair is part of that character, not an escaped byte.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            appendUtf8(bytes, QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            bytes += char(unit - kEscapeBase);
        } else if (QChar::isSurrogate(unit)) {
            bytes += '?';  // a lone surrogate that stands for no byte
        } else {
            appendUtf8(bytes, unit);
        }
    }
    return bytes;
}

void install()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt keeps every codec it is given until the process ends.
    static Codec *const codec = new Codec;
    // The static pointer makes repeated calls install the same codec. From then on
    // QFile::decodeName and QFile::encodeName go through decode and encode.
    QTextCodec::setCodecForLocale(codec);
#endif
}

}  // namespace fileNameCodec
