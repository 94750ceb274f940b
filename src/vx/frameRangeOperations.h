// Frame ranges: range texts ("1-100x2,ls") into item names and agendas, and the binary order.
//
//   vx::rangesplit({QStringLiteral("1-3,2-4")});               // "1", "2", "3", "4"
//   vx::rangechunk(5, {QStringLiteral("ls,1-10")});            // "ls", then the chunks of 1-10
//   vx::genframes({QStringLiteral("1-3")});                    // three Work records named 1, 2, 3
//
// A piece of a range text is a frame sequence ("F", "F-L", "F-LxS"; negative frames as in
// "-10--1x2") or else a label, kept unchanged. The core expands and chunks the sequences; its
// refusals pass through as vx::native::CoreError. More than a million items are refused with
// InvalidArgument rather than built.
#pragma once

#include "vx/binarySort.h"
#include "vx/work.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vx {

struct RangeSplitOptions {
    bool binarySort = false;
    bool removeDuplicates = true;  // keep only the first of equal names ("01" and "1" differ)
};

// One name per frame or label, over every range text in order; pieces empty before trimming dropped.
QStringList rangesplit(const QStringList &ranges, const RangeSplitOptions &options = {});
// The labels first (an empty piece is one, blanks around "-" and "x" allowed in sequences), then
// the chunks of up to chunkSize frames (cut to its whole part). Duplicates are kept.
QStringList rangechunk(double chunkSize, const QStringList &ranges, bool binarySort = false);
// About `partitions` chunks: the chunk size is the number of rangesplit names divided by it,
// rounded up; fewer than 1 partition gives the rangesplit names themselves.
QStringList rangepartition(double partitions, const QStringList &ranges, bool binarySort = false);

// The same as agendas: one Work record per name, holding only `name`.
QList<Work> genframes(const QStringList &ranges, const RangeSplitOptions &options = {});
QList<Work> genchunks(double chunkSize, const QStringList &ranges, bool binarySort = false);
QList<Work> genpartitions(double partitions, const QStringList &ranges, bool binarySort = false);

}  // namespace vx
