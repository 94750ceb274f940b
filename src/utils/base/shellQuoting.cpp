/*
 * Converts between single values and command texts for two interpreters. shellQuote and shellJoin
 * write POSIX shell words, and windowsQuote writes one cmd.exe argument that CommandLineToArgvW
 * reads back. shellSplit goes the other way, walking the text as a three-state machine (outside
 * quotes, in single quotes, in double quotes) and throwing std::invalid_argument on an
 * unterminated quote or escape. shellQuote and shellSplit are inverses for any value:
 * shellSplit(shellJoin(list)) gives the list back.
 */
#include "utils/base/shellQuoting.h"

#include <QRegularExpression>
#include <stdexcept>

namespace generalUtils {

QString shellQuote(const QString &value)
{
    // An empty value still has to stay a word, so it becomes '' rather than vanishing from the
    // command text.
    if (value.isEmpty())
        return QStringLiteral("''");
    // Any character outside word characters and @%+=:,./- forces quoting; the expression is static
    // so it is compiled only once.
    static const QRegularExpression unsafe(QStringLiteral("[^\\w@%+=:,./-]"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    bool plain = !unsafe.match(value).hasMatch();
    // \w admits letters beyond ASCII; keep only ASCII words unquoted.
    for (const QChar c : value)
        plain = plain && c.unicode() < 128;
    if (plain)
        return value;
    QString quoted = value;
    // Inside single quotes nothing can be escaped, so each quote closes the quoting, adds a
    // double-quoted quote and reopens it: it's becomes 'it'"'"'s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\"'\"'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString shellJoin(const QStringList &values)
{
    QStringList quoted;
    quoted.reserve(values.size());
    for (const QString &value : values)
        quoted.append(shellQuote(value));
    return quoted.join(QLatin1Char(' '));
}

QString windowsQuote(const QString &value)
{
    static const QRegularExpression special(QStringLiteral("[\\s\"&|<>^%!()]"));
    // A non-empty value with no blank, quote or cmd metacharacter passes unchanged; an empty value
    // falls through and becomes "".
    if (!value.isEmpty() && !special.match(value).hasMatch())
        return value;
    // Inside quotes cmd.exe takes everything literally except quotes and %; both are written with
    // the quoting suspended and a caret escape, which cmd removes before the program splits its
    // command line. Backslashes before a quote are doubled for CommandLineToArgvW.
    QString quoted;
    // Backslashes are counted rather than copied, because how many to write depends on whether a
    // quote follows them.
    int backslashes = 0;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Pending backslashes are doubled, then the quoting is suspended for a caret-escaped
            // quote: a"b becomes "a"\^""b".
            quoted += QString(backslashes * 2, QLatin1Char('\\')) + QLatin1String("\"\\^\"\"");
        } else {
            quoted += QString(backslashes, QLatin1Char('\\'));
            if (c == QLatin1Char('%'))
                quoted += QLatin1String("\"^%\"");
            else
                quoted += c;
        }
        backslashes = 0;
    }
    // Trailing backslashes go after the closing quote so they cannot escape it.
    return QLatin1Char('"') + quoted + QLatin1Char('"') + QString(backslashes, QLatin1Char('\\'));
}

QStringList shellSplit(const QString &text)
{
    QStringList words;
    QString word;
    bool inWord = false;
    // inWord is kept apart from word.isEmpty() so that a quoted empty string such as '' still
    // yields an empty word.
    enum class State { Plain, Single, Double } state = State::Plain;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (state) {
        case State::Plain:
            if (c.isSpace()) {
                if (inWord)
                    words.append(word);
                word.clear();
                inWord = false;
            } else if (c == QLatin1Char('\'')) {
                state = State::Single;
                inWord = true;
            } else if (c == QLatin1Char('"')) {
                state = State::Double;
                inWord = true;
            } else if (c == QLatin1Char('\\')) {
                // A backslash as the last character has nothing to escape, so the text is
                // rejected.
                if (++i >= text.size())
                    throw std::invalid_argument("No escaped character");
                word += text.at(i);
                inWord = true;
            } else {
                word += c;
                inWord = true;
            }
            break;
        case State::Single:
            if (c == QLatin1Char('\''))
                state = State::Plain;
            else
                word += c;
            break;
        case State::Double:
            if (c == QLatin1Char('"')) {
                state = State::Plain;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()
                       && QStringLiteral("\\\"$`\n").contains(text.at(i + 1))) {
                word += text.at(++i);
            } else {
                word += c;
            }
            break;
        }
    }
    // Reaching the end still inside quotes means a quote was never closed.
    if (state != State::Plain)
        throw std::invalid_argument("No closing quotation");
    if (inWord)
        words.append(word);
    return words;
}

}  // namespace generalUtils
