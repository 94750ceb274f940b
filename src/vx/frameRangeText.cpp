/*
 * Splits comma-separated range texts into trimmed pieces and sorts each into a frame sequence or a
 * label by two anchored patterns. Sequences go to the injected expand or chunk function, while the
 * library keeps the label order, removes duplicates and enforces the item limit around each
 * result.
 */
#include "vx/frameRangeText.h"

#include "vx/errors.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace vx::detail {

namespace {

// What follows the step is not looked at: the core decides what to make of it.
const QRegularExpression &splitPattern()
{
    // Anchored at the start only: "1-10x2" and "-10--1" match, "ls" and "1 - 10" do not.
    static const QRegularExpression pattern(QStringLiteral("^[0-9-]+(?:$|-[0-9-]+(?:$|x[0-9-]+))"));
    return pattern;
}

const QRegularExpression &chunkPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9-]+(?:$|\\s*-\\s*[0-9-]+(?:$|\\s*x\\s*[0-9-]+))"));
    return pattern;
}

void refuseIfTooMany(qint64 count)
{
    // A count of exactly kMaxRangeItems passes; one more throws.
    if (count > kMaxRangeItems)
        throw InvalidArgument(QStringLiteral("frame ranges give more than %1 items").arg(kMaxRangeItems));
}

QStringList trimmedPieces(const QString &range)
{
    QStringList pieces = range.split(QLatin1Char(','));
    for (QString &piece : pieces)
        piece = piece.trimmed();
    return pieces;
}

}  // namespace

bool isSplitSequence(const QString &piece)
{
    return splitPattern().match(piece).hasMatch();
}

bool isChunkSequence(const QString &piece)
{
    return chunkPattern().match(piece).hasMatch();
}

QStringList splitRanges(const QStringList &ranges, bool removeDuplicates, const ExpandSequence &expand)
{
    QStringList names;
    for (const QString &range : ranges) {
        for (const QString &rawPiece : range.split(QLatin1Char(','))) {
            if (rawPiece.isEmpty())  // a piece of blanks is kept, and trims to an empty label
                continue;
            const QString piece = rawPiece.trimmed();
            if (isSplitSequence(piece)) {
                const QStringList frames = expand(piece);
                // Checked before appending, against the running total over all ranges and before
                // duplicate removal: "1-3,2-4" counts 6 here and yields 4.
                refuseIfTooMany(qint64(names.size()) + frames.size());
                names << frames;
            } else {
                refuseIfTooMany(qint64(names.size()) + 1);
                names << piece;
            }
        }
    }
    if (!removeDuplicates)
        return names;
    QStringList unique;
    QSet<QString> seen;
    for (const QString &name : names) {
        // The first occurrence keeps its place; later equal names are dropped, compared as exact
        // text.
        if (!seen.contains(name)) {
            seen.insert(name);
            unique << name;
        }
    }
    return unique;
}

QStringList chunkRanges(qint64 size, const QStringList &ranges, const ChunkSequences &chunk)
{
    QStringList labels;
    QStringList sequences;
    for (const QString &range : ranges) {
        // Unlike splitRanges, empty pieces are kept here and become labels.
        for (const QString &piece : trimmedPieces(range))
            (isChunkSequence(piece) ? sequences : labels) << piece;
    }
    // With no sequences the core is not called at all.
    if (sequences.isEmpty())
        return labels;
    const QStringList chunks = chunk(size, sequences);
    refuseIfTooMany(qint64(labels.size()) + chunks.size());
    return labels + chunks;
}

QStringList partitionRanges(double partitions, const QStringList &ranges, const ExpandSequence &expand,
                            const ChunkSequences &chunk)
{
    const QStringList names = splitRanges(ranges, true, expand);
    if (!(partitions >= 1))  // fewer than one, or not a number
        return names;
    // Ten names and 3 partitions give ceil(3.33) = 4, so chunks of four frames; the chunking
    // reruns over the original ranges, duplicates included.
    const double size = std::ceil(double(names.size()) / partitions);
    return chunkRanges(wholeChunkSize(size), ranges, chunk);
}

qint64 wholeChunkSize(double size)
{
    constexpr double kLargest = 9007199254740992.0;  // 2^53, the largest whole number a double holds exactly
    if (std::isnan(size))
        return 0;
    // Clamping first keeps the cast defined for infinities and huge values; truncation is toward
    // zero, so 2.9 gives 2 and -1.5 gives -1.
    return static_cast<qint64>(std::trunc(std::clamp(size, -kLargest, kLargest)));
}

}  // namespace vx::detail
