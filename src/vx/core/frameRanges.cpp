/*
 * Parses frame sequences into a Sequence of first frame, signed step and frame count. rangeSplit
 * then lists every frame, while rangeChunk cuts each sequence into runs of consecutive frames
 * named in the same notation. Both rely on parseSequence's limits: every number within four
 * billion and every sequence at most kMaxFrames frames. rangeChunk also caps the total number of
 * chunks.
 */
#include "vx/core/frameRanges.h"

#include <QRegularExpression>

namespace vxcore {

namespace {

struct Sequence {
    qint64 first = 0;
    qint64 step = 1;  // signed: negative when counting down
    qint64 count = 1;

    // Index 0 is first. With first 10 and step -3, index 2 gives 4.
    qint64 frame(qint64 index) const { return first + index * step; }
};

bool parseSequence(const QString &text, Sequence *sequence, QString *error)
{
    // Captures the first frame, an optional last frame and an optional step. Blanks are allowed
    // only at the ends and around "-" and "x".
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(-?\\d+)(?:\\s*-\\s*(-?\\d+)(?:\\s*x\\s*(-?\\d+))?)?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        *error = QStringLiteral("invalid frame range '%1'").arg(text);
        return false;
    }
    // Frames beyond a few billion are not frames; keeping them small also keeps the arithmetic
    // below far from overflow.
    constexpr qint64 kLimit = 4'000'000'000LL;
    bool firstOk = false, lastOk = true, stepOk = true;
    const qint64 first = match.captured(1).toLongLong(&firstOk);
    // Without a last frame the sequence is the single frame first, with count 1.
    const qint64 last = match.captured(2).isEmpty() ? first : match.captured(2).toLongLong(&lastOk);
    qint64 step = match.captured(3).isEmpty() ? 1 : match.captured(3).toLongLong(&stepOk);
    if (!firstOk || !lastOk || !stepOk || qAbs(first) > kLimit || qAbs(last) > kLimit || qAbs(step) > kLimit) {
        *error = QStringLiteral("frame number out of range in '%1'").arg(text);
        return false;
    }
    // A zero step becomes 1 and a negative one is taken by its size; direction comes only from
    // comparing last with first.
    step = step == 0 ? 1 : qAbs(step);
    sequence->first = first;
    sequence->step = last >= first ? step : -step;
    // Counts first and every step that does not pass last. "10-1x3" gives |1-10|/3+1 = 4 frames:
    // 10, 7, 4 and 1. A last frame off the step is not reached.
    sequence->count = qAbs(last - first) / step + 1;
    if (sequence->count > kMaxFrames) {
        *error = QStringLiteral("frame range '%1' has more than %2 frames").arg(text).arg(kMaxFrames);
        return false;
    }
    return true;
}

QString chunkName(const Sequence &sequence, qint64 from, qint64 size)
{
    // Names a chunk of size frames starting at index from, running from its first to its last
    // frame, so a counting-down sequence gives a counting-down name.
    const qint64 a = sequence.frame(from);
    if (size == 1)
        return QString::number(a);
    const qint64 b = sequence.frame(from + size - 1);
    const qint64 step = qAbs(sequence.step);
    QString name = QStringLiteral("%1-%2").arg(a).arg(b);
    // The step is written only when it is not 1, and always positive; rangeSplit recovers the
    // direction from the two ends.
    if (step != 1)
        name += QStringLiteral("x%1").arg(step);
    return name;
}

}  // namespace

bool rangeSplit(const QString &text, QStringList *frames, QString *error)
{
    Sequence sequence;
    if (!parseSequence(text, &sequence, error))
        return false;
    frames->clear();
    // count is at most kMaxFrames, so the cast to int cannot overflow.
    frames->reserve(static_cast<int>(sequence.count));
    for (qint64 i = 0; i < sequence.count; ++i)
        frames->append(QString::number(sequence.frame(i)));
    return true;
}

bool rangeChunk(qint64 chunkSize, const QStringList &texts, QStringList *chunks, QString *error)
{
    chunks->clear();
    // No sequences gives no chunks and success, even with an invalid chunk size.
    if (texts.isEmpty())
        return true;
    if (chunkSize < 1) {
        *error = QStringLiteral("chunk size must be at least 1, not %1").arg(chunkSize);
        return false;
    }
    for (const QString &text : texts) {
        Sequence sequence;
        if (!parseSequence(text, &sequence, error))
            return false;
        // Many sequences each within the bound could still add up to millions of chunks.
        if (chunks->size() + (sequence.count - 1) / chunkSize + 1 > kMaxFrames) {
            *error = QStringLiteral("frame ranges give more than %1 chunks").arg(kMaxFrames);
            chunks->clear();
            return false;
        }
        // The last chunk takes what is left: "1-10" at size 4 gives 1-4, 5-8 and 9-10.
        for (qint64 from = 0; from < sequence.count; from += chunkSize)
            chunks->append(chunkName(sequence, from, qMin(chunkSize, sequence.count - from)));
    }
    return true;
}

}  // namespace vxcore
