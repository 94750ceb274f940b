/*
 * Orders rpm "VERSION-RELEASE" texts. compareSegments walks two texts in step and skips
 * separators. It settles "~" and "^" first, then compares runs of digits as numbers and runs of
 * letters as text. compare splits each text at its last hyphen, compares the versions, and
 * compares the releases only on a tie. highest folds a list through compare, keeping the greatest.
 */
#include "utils/programs/rpmVersion.h"

namespace rpmVersion {

namespace {

// Only ASCII counts as a digit or letter, so every other character, non-ASCII letters included, is
// a separator.
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
bool isAsciiAlnum(QChar c) { return isAsciiDigit(c) || isAsciiLetter(c); }

int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

int compareSegments(const QString &a, const QString &b)
{
    // Identical texts return early. Texts that differ only in separators, like "1.0" and "1_0",
    // still come out 0 at the end.
    if (a == b)
        return 0;
    const QChar tilde(QLatin1Char('~'));
    const QChar caret(QLatin1Char('^'));
    int i = 0;
    int j = 0;
    const int n = a.size();
    const int m = b.size();
    while (i < n || j < m) {
        while (i < n && !isAsciiAlnum(a.at(i)) && a.at(i) != tilde && a.at(i) != caret)
            ++i;
        while (j < m && !isAsciiAlnum(b.at(j)) && b.at(j) != tilde && b.at(j) != caret)
            ++j;

        // "~" sorts before everything, the end of the text included.
        const bool tildeA = i < n && a.at(i) == tilde;
        const bool tildeB = j < m && b.at(j) == tilde;
        // Example: "1.0~rc1" against "1.0" reaches "~" on one side and the end on the other, and
        // returns -1.
        if (tildeA || tildeB) {
            if (!tildeA)
                return 1;
            if (!tildeB)
                return -1;
            ++i;
            ++j;
            continue;
        }
        // "^" sorts after the end of the text but before anything else.
        const bool caretA = i < n && a.at(i) == caret;
        const bool caretB = j < m && b.at(j) == caret;
        if (caretA || caretB) {
            // Example: "1.0^1" beats "1.0" here, but loses to "1.0.1", whose "1" is not a caret.
            if (i >= n)
                return -1;
            if (j >= m)
                return 1;
            if (!caretA)
                return 1;
            if (!caretB)
                return -1;
            ++i;
            ++j;
            continue;
        }
        if (i >= n || j >= m)
            break;

        // The segment's kind follows a's character, and b's run is measured with the same kind.
        const bool numeric = isAsciiDigit(a.at(i));
        const auto inSegment = [numeric](QChar c) { return numeric ? isAsciiDigit(c) : isAsciiLetter(c); };
        int endA = i;
        while (endA < n && inSegment(a.at(endA)))
            ++endA;
        int endB = j;
        while (endB < m && inSegment(b.at(endB)))
            ++endB;
        // Segments of different kinds: a number is newer than letters.
        if (endB == j)
            return numeric ? 1 : -1;

        QString segA = a.mid(i, endA - i);
        QString segB = b.mid(j, endB - j);
        if (numeric) {
            // Leading zeros are dropped, keeping one digit, so "007" equals "7". A longer number
            // is then larger: "10" beats "9".
            while (segA.size() > 1 && segA.at(0) == QLatin1Char('0'))
                segA.remove(0, 1);
            while (segB.size() > 1 && segB.at(0) == QLatin1Char('0'))
                segB.remove(0, 1);
            if (segA.size() != segB.size())
                return segA.size() > segB.size() ? 1 : -1;
        }
        // Digit runs of equal length compare correctly as text. Letters compare case-sensitively
        // by code unit, so "B" sorts before "a".
        const int order = sign(QString::compare(segA, segB, Qt::CaseSensitive));
        if (order != 0)
            return order;
        i = endA;
        j = endB;
    }
    if (i >= n && j >= m)
        return 0;
    // The text that still has segments is newer: "1.0.1" beats "1.0".
    return i >= n ? -1 : 1;
}

int compare(const QString &a, const QString &b)
{
    // The release follows the last hyphen; a version never holds one.
    const int dashA = a.lastIndexOf(QLatin1Char('-'));
    const int dashB = b.lastIndexOf(QLatin1Char('-'));
    // Without a hyphen, the whole text is the version and the release is empty. Example: "1.2-3"
    // against "1.2-10" ties on "1.2", then "10" beats "3", giving -1.
    const QString versionA = dashA < 0 ? a : a.left(dashA);
    const QString versionB = dashB < 0 ? b : b.left(dashB);
    const int byVersion = compareSegments(versionA, versionB);
    if (byVersion != 0)
        return byVersion;
    return compareSegments(dashA < 0 ? QString() : a.mid(dashA + 1), dashB < 0 ? QString() : b.mid(dashB + 1));
}

QString highest(const QStringList &versions)
{
    QString best;
    for (const QString &version : versions) {
        // Only a strictly greater text replaces best, so of texts that compare equal, such as
        // "1.0-1" and "1.00-1", the first listed is kept.
        if (best.isEmpty() || compare(version, best) > 0)
            best = version;
    }
    return best;
}

}  // namespace rpmVersion
