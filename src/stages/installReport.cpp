/*
 * Builds the text box that reports a run, and cuts installed version texts down; the functions
 * share no state beyond the compiled version pattern.
 */
#include "stages/installReport.h"

#include "utils/base/log.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace installReport {

namespace {

// Blanks, or dashes, on each side of a column between the bars.
constexpr int kSpacer = 2;

// Centres like Python's str.center: the odd blank goes left when the width is odd too.
QString centred(const QString &text, int width)
{
    const int spare = width - text.size();
    if (spare <= 0)
        return text;
    // The extra blank goes left only when spare and width are both odd: text of 4 in width 11
    // gives spare 7, so 4 blanks left and 3 right; text of 3 in width 10 gives 3 left and 4 right.
    const int left = spare / 2 + (spare & width & 1);
    return QString(left, QLatin1Char(' ')) + text + QString(spare - left, QLatin1Char(' '));
}

QString dashes(int count)
{
    // At least one dash, so an empty column still shows in the separator.
    return QString(std::max(count, 1), QLatin1Char('-'));
}

}  // namespace

void set(Entries &entries, const QString &name, const QString &text)
{
    // A linear scan: replacing in place keeps the entry's row where it was first set.
    for (auto &entry : entries) {
        if (entry.first == name) {
            entry.second = text;
            return;
        }
    }
    entries.append({name, text});
}

QString title(const QString &group)
{
    return QStringLiteral("Vexa %1 Report")
        .arg(group == QLatin1String("u") ? QStringLiteral("Upgrade") : QStringLiteral("Installation"));
}

QString format(const QString &title, const Entries &entries)
{
    int nameWidth = 0;
    int textWidth = 0;
    for (const auto &entry : entries) {
        nameWidth = std::max(nameWidth, int(entry.first.size()));
        textWidth = std::max(textWidth, int(entry.second.size()));
    }
    // The inner width is the rows' width without their two outer bars, or the title's length when
    // that is longer. With names of 12 and texts of 10 it is 30, and the top line is 33
    // characters, like each row.
    const int full = std::max(nameWidth + textWidth + 8, int(title.size()));
    const QString pad(kSpacer, QLatin1Char(' '));
    const QString gap(kSpacer, QLatin1Char('-'));
    const QString separator = QLatin1Char('+') + gap + dashes(nameWidth) + gap + QLatin1Char('+')
                              + gap + dashes(textWidth) + gap + QLatin1Char('+');

    QStringList lines;
    lines << QLatin1Char('+') + QString(full + 1, QLatin1Char('-')) + QLatin1Char('+');
    lines << QLatin1Char('|') + centred(title, full + 1) + QLatin1Char('|');
    lines << separator;
    for (const auto &entry : entries) {
        // Both columns are right justified to their widest entry.
        lines << QLatin1Char('|') + pad + entry.first.rightJustified(nameWidth) + pad + QLatin1Char('|')
                     + pad + entry.second.rightJustified(textWidth) + pad + QLatin1Char('|');
    }
    lines << separator;
    // Every line, the last one too, ends with a newline.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString cutDownVersion(const QString &installed)
{
    // Compiled once and shared by every call. Example: 7.1.2-3 gives 7.1.2, since the optional
    // last character cannot match a dash.
    static const QRegularExpression pattern(QStringLiteral(R"(\d+[.-]\d+[.-]?\d?\w?)"));
    const QRegularExpressionMatch match = pattern.match(installed);
    // Text without two numbers joined by a dot or dash comes back whole, so it can still be
    // compared as it is.
    if (!match.hasMatch()) {
        VLOG_DEBUG(QStringLiteral("Could not regex version"));
        return installed;
    }
    return match.captured(0);
}

}  // namespace installReport
