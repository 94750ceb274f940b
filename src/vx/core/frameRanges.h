// Frame sequences: "F", "F-L" and "F-LxS" (blanks allowed around "-" and "x"; negative frames as in
// "-10--1x2"). Frames run from F towards L in steps of S, so "10-1" counts down; a step of 0 is 1.
#pragma once

#include <QString>
#include <QStringList>

namespace vxcore {

// Expansions larger than this are refused rather than filling memory.
constexpr qint64 kMaxFrames = 1'000'000;

// The frames of one sequence, as decimal texts in order; false with a reason for anything else.
bool rangeSplit(const QString &sequence, QStringList *frames, QString *error);

// Cuts each sequence, in order, into chunks of up to chunkSize consecutive frames; each chunk is
// named by a sequence ("F", "F-L" or "F-LxS") that rangeSplit expands back into its frames.
bool rangeChunk(qint64 chunkSize, const QStringList &sequences, QStringList *chunks, QString *error);

}  // namespace vxcore
