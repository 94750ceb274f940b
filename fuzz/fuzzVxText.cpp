// vx.conf text and frame ranges of the native core: any text reads without crashing; settings read
// from a file and written back after it read back the same; chunks of a range expand back into
// exactly the range's frames.
#include "vx/core/configText.h"
#include "vx/core/frameRanges.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void configRoundTrip(const QString &text)
{
    const QMap<QString, QString> settings = vxcore::configStrToDict(text);
    if (!vxcore::invalidSettingReason(settings).isEmpty())
        return;
    const QString written = vxcore::configDictToStr(settings, text);
    check(vxcore::configStrToDict(written) == settings);
    check(vxcore::configDictToStr(settings, written) == written);  // writing again changes nothing
}

void rangeRoundTrip(const QString &line)
{
    QStringList frames;
    QString error;
    QStringList whole;
    // Long ranges are checked by the tests; here they would only slow the search down.
    if (!vxcore::rangeChunk(2000, {line}, &whole, &error) || whole.size() != 1)
        return;
    check(vxcore::rangeSplit(line, &frames, &error));
    for (const qint64 size : {1, 3, 7}) {
        QStringList chunks;
        check(vxcore::rangeChunk(size, {line}, &chunks, &error));
        QStringList again;
        for (const QString &chunk : chunks) {
            QStringList part;
            check(vxcore::rangeSplit(chunk, &part, &error));
            check(part.size() <= size);
            again << part;
        }
        check(again == frames);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    configRoundTrip(text);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size() && i < 8; ++i)
        rangeRoundTrip(lines.at(i));
    return 0;
}
