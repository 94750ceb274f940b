// The self-test's two outputs: the table for people, the JSON array for fleet tools.
#include "utils/selfTest/selfTest.h"

#include <QJsonObject>
#include <algorithm>

namespace selfTest {

// Each column is as wide as its longest entry, head word included, so the rows line up under the
// head line. For example, "supervisor ping" sets the check column to 15 and "skipped" sets the
// result column to 7. The detail column is never padded.
QString table(const QList<Check> &checks)
{
    const QString checkHead = QStringLiteral("check");
    const QString resultHead = QStringLiteral("result");
    int nameWidth = checkHead.size();
    int resultWidth = resultHead.size();
    for (const Check &check : checks) {
        nameWidth = std::max(nameWidth, int(check.name.size()));
        resultWidth = std::max(resultWidth, int(check.result.size()));
    }
    // trimmed() drops the padding left behind an empty detail, so a row without detail ends right
    // after its result, as in "worker ping      skipped".
    const auto line = [&](const QString &name, const QString &result, const QString &detail) {
        return (name.leftJustified(nameWidth) + QStringLiteral("  ") + result.leftJustified(resultWidth)
                + QStringLiteral("  ") + detail)
                   .trimmed()
            + QLatin1Char('\n');
    };
    QString text = QStringLiteral("-- Vexa self-test --\n");
    text += line(checkHead, resultHead, QStringLiteral("detail"));
    for (const Check &check : checks)
        text += line(check.name, check.result, check.detail);
    return text;
}

// Each check becomes one object, in list order. The values are the check's fields unchanged, with
// no padding or head row.
QJsonArray toJson(const QList<Check> &checks)
{
    QJsonArray rows;
    for (const Check &check : checks) {
        rows.append(QJsonObject{{QStringLiteral("check"), check.name},
                                {QStringLiteral("result"), check.result},
                                {QStringLiteral("detail"), check.detail}});
    }
    return rows;
}

}  // namespace selfTest
