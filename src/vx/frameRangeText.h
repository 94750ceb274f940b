// The library's half of frame ranges: which pieces of a range text are frame sequences, which are
// labels, duplicates and partition sizes. Expanding and chunking a sequence is the core's half; it
// comes in as two functions, so this half runs (and is fuzzed) without the core.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace vx::detail {

// Most items the library builds from range texts; more is refused rather than filling memory.
constexpr int kMaxRangeItems = 1'000'000;

// The frames of one sequence, in order.
using ExpandSequence = std::function<QStringList(const QString &sequence)>;
// The chunk names of the sequences, in order, each covering up to `size` frames.
using ChunkSequences = std::function<QStringList(qint64 size, const QStringList &sequences)>;

// "F", "F-L" or "F-LxS..." with F, L and S made of digits and hyphens, no blanks ("1-10", "-100--1").
bool isSplitSequence(const QString &piece);
// The same, with blanks allowed around the hyphen between F and L and around the "x" ("1 - 10 x 2").
bool isChunkSequence(const QString &piece);

// One name per frame of each sequence, labels unchanged; empty pieces dropped.
QStringList splitRanges(const QStringList &ranges, bool removeDuplicates, const ExpandSequence &expand);
// The labels (an empty piece is one), then the chunks of all sequences from one core call.
QStringList chunkRanges(qint64 size, const QStringList &ranges, const ChunkSequences &chunk);
// About `partitions` chunks over the names of splitRanges; fewer than 1 partition gives the names.
QStringList partitionRanges(double partitions, const QStringList &ranges, const ExpandSequence &expand,
                            const ChunkSequences &chunk);

// A chunk size as the core takes it: cut to its whole part, kept within what a JSON number holds.
qint64 wholeChunkSize(double size);

}  // namespace vx::detail
