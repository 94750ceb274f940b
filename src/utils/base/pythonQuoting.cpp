/*
 * Builds a Python-style quoted literal in one pass, choosing the quote first so the loop knows
 * which quote character needs escaping.
 */
#include "utils/base/pythonQuoting.h"

namespace pythonQuoting {

QString repr(const QString &text)
{
    // Example: it's holds a single quote and no double quote, so it becomes "it's" with nothing
    // escaped; a text holding both kinds keeps single quotes and escapes them as \'.
    const bool useDouble = text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"'));
    const QChar quote = useDouble ? QLatin1Char('"') : QLatin1Char('\'');
    QString out;
    out.reserve(text.size() + 2);
    out += quote;
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (c == quote || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\r");
        } else if (c == QLatin1Char('\t')) {
            out += QLatin1String("\\t");
        } else if (code < 0x20 || code == 0x7f) {
            out += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

}  // namespace pythonQuoting
