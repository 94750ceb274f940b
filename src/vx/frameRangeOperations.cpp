/*
 * Public frame-range calls: each binds the core's rangesplit and rangechunk operations into the
 * library-side detail functions and applies the binary order afterwards when asked. The gen*
 * variants wrap each resulting name in a Work record.
 */
#include "vx/frameRangeOperations.h"

#include "vx/coreCalls.h"
#include "vx/frameRangeText.h"

namespace vx {

namespace {

// One core call per sequence piece; the core's answer is read as a string list.
QStringList coreRangeSplit(const QString &sequence)
{
    return detail::callCore(QStringLiteral("rangesplit"), {sequence}).toStringList();
}

QStringList coreRangeChunk(qint64 size, const QStringList &sequences)
{
    // All sequences go in one call, as a list beside the size.
    return detail::callCore(QStringLiteral("rangechunk"), {size, QVariant(sequences)}).toStringList();
}

QStringList ordered(const QStringList &names, bool sort)
{
    // Sorting runs on the finished list, after duplicate removal and the item limit.
    return sort ? binarySort(names) : names;
}

QList<Work> asWork(const QStringList &names)
{
    QList<Work> agenda;
    // One Work per name, in list order; reserving avoids regrowth for large agendas.
    agenda.reserve(names.size());
    for (const QString &name : names)
        agenda << Work({{QStringLiteral("name"), name}});
    return agenda;
}

}  // namespace

QStringList rangesplit(const QStringList &ranges, const RangeSplitOptions &options)
{
    return ordered(detail::splitRanges(ranges, options.removeDuplicates, coreRangeSplit), options.binarySort);
}

QStringList rangechunk(double chunkSize, const QStringList &ranges, bool binarySort)
{
    return ordered(detail::chunkRanges(detail::wholeChunkSize(chunkSize), ranges, coreRangeChunk), binarySort);
}

QStringList rangepartition(double partitions, const QStringList &ranges, bool binarySort)
{
    return ordered(detail::partitionRanges(partitions, ranges, coreRangeSplit, coreRangeChunk), binarySort);
}

QList<Work> genframes(const QStringList &ranges, const RangeSplitOptions &options)
{
    return asWork(rangesplit(ranges, options));
}

QList<Work> genchunks(double chunkSize, const QStringList &ranges, bool binarySort)
{
    return asWork(rangechunk(chunkSize, ranges, binarySort));
}

QList<Work> genpartitions(double partitions, const QStringList &ranges, bool binarySort)
{
    return asWork(rangepartition(partitions, ranges, binarySort));
}

}  // namespace vx
