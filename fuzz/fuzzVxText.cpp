// vx.conf text and frame ranges of the native core: any text reads without crashing; settings read
// from a file and written back after it read back the same; chunks of a range expand back into
// exactly the range's frames. The library's side of frame ranges over that core: labels come first
// and unchanged, chunks are sequences that split back into the frames, duplicates go, and the
// binary order is a permutation that starts with the first and the last name.
#include "vx/binarySort.h"
#include "vx/core/configText.h"
#include "vx/core/frameRanges.h"
#include "vx/frameRangeText.h"

#include <QSet>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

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

// The core's half as the library sees it; long sequences are left to the tests, as above.
QStringList expandSmall(const QString &sequence)
{
    QStringList frames;
    QString error;
    QStringList whole;  // counting chunks is cheap, expanding half a million frames is not
    if (!vxcore::rangeChunk(2000, {sequence}, &whole, &error) || whole.size() != 1
        || !vxcore::rangeSplit(sequence, &frames, &error))
        throw std::runtime_error("refused");
    return frames;
}

QStringList chunkSmall(qint64 size, const QStringList &sequences)
{
    for (const QString &sequence : sequences)
        expandSmall(sequence);
    QStringList chunks;
    QString error;
    if (!vxcore::rangeChunk(size, sequences, &chunks, &error))
        throw std::runtime_error("refused");
    return chunks;
}

void checkBinaryOrder(const QStringList &names)
{
    const QStringList sorted = vx::binarySort(names);
    check(sorted.size() == names.size());
    if (names.size() >= 2)
        check(sorted.at(0) == names.first() && sorted.at(1) == names.last());
    QStringList a = sorted, b = names;
    a.sort();
    b.sort();
    check(a == b);
}

void librarySplit(const QString &line)
{
    const QStringList all = vx::detail::splitRanges({line}, false, expandSmall);
    const QStringList unique = vx::detail::splitRanges({line}, true, expandSmall);
    QStringList firstOnly;
    QSet<QString> seen;
    for (const QString &name : all) {
        if (!seen.contains(name))
            firstOnly << name;
        seen.insert(name);
    }
    check(unique == firstOnly);
    checkBinaryOrder(all);
}

// The labels and the frames of a line as chunking sees them.
void chunkView(const QString &line, QStringList *labels, QStringList *frames)
{
    for (const QString &rawPiece : line.split(QLatin1Char(','))) {
        const QString piece = rawPiece.trimmed();
        if (vx::detail::isChunkSequence(piece))
            *frames << expandSmall(piece);
        else
            *labels << piece;
    }
}

void libraryChunk(const QString &line, qint64 size)
{
    QStringList labels;
    QStringList frames;
    chunkView(line, &labels, &frames);
    const QStringList names = vx::detail::chunkRanges(size, {line}, chunkSmall);
    check(names.mid(0, labels.size()) == labels);
    QStringList again;
    for (const QString &chunk : names.mid(labels.size())) {
        check(vx::detail::isSplitSequence(chunk));
        const QStringList part = expandSmall(chunk);
        check(part.size() <= size);
        again << part;
    }
    check(again == frames);
    checkBinaryOrder(names);
}

void libraryRanges(const QString &line)
{
    try {
        librarySplit(line);
        for (const qint64 size : {1, 4})
            libraryChunk(line, size);
        const QStringList parts = vx::detail::partitionRanges(3, {line}, expandSmall, chunkSmall);
        // Never more items than labels and frames: a chunk holds at least one frame.
        QStringList labels;
        QStringList frames;
        chunkView(line, &labels, &frames);
        check(parts.size() <= labels.size() + frames.size());
    } catch (const std::exception &) {
        // a sequence the core refuses (or a long one) ends the check of this line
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
    for (int i = 0; i < lines.size() && i < 4; ++i)
        libraryRanges(lines.at(i));
    return 0;
}
