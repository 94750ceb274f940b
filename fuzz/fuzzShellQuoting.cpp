// The shell quoting helpers. Any text either splits into words or is refused as unterminated, and
// the words joined again split back to the same words. The input cut at NUL bytes is also taken as
// a list of words (blanks, quotes, backslashes, empty words and all): each quoted word splits back
// to itself, the joined list to the list. A value quoted for cmd.exe ends with its quotes closed,
// has no cmd.exe operator or blank outside quotes, and escapes every % so no variable expands.
#include "utils/base/shellQuoting.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

using namespace generalUtils;

namespace {

void checkPosixRoundTrip(const QStringList &words)
{
    if (shellSplit(shellJoin(words)) != words)
        std::abort();
}

// cmd.exe's view of the text: a quote toggles quoting; outside quotes a caret escapes the next
// character, which may only be a quote or a % here.
void checkWindowsQuote(const QString &value)
{
    const QString quoted = windowsQuote(value);
    if (quoted.isEmpty())
        std::abort();
    bool inQuotes = false;
    for (int i = 0; i < quoted.size(); ++i) {
        const QChar c = quoted.at(i);
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            continue;
        }
        if (inQuotes) {
            if (c == QLatin1Char('%'))
                std::abort();  // a % inside quotes would still expand
            continue;
        }
        if (c == QLatin1Char('^')) {
            const QChar next = i + 1 < quoted.size() ? quoted.at(i + 1) : QChar();
            if (next != QLatin1Char('"') && next != QLatin1Char('%'))
                std::abort();
            ++i;
            continue;
        }
        // The blanks that split a command line or end a command, and cmd.exe's operators.
        if (QStringLiteral(" \t\n\r\v\f&|<>()%!").contains(c))
            std::abort();
    }
    if (inQuotes)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));

    try {
        checkPosixRoundTrip(shellSplit(text));
    } catch (const std::invalid_argument &) {
    }

    const QStringList words = text.split(QChar(0));
    for (const QString &word : words) {
        if (shellSplit(shellQuote(word)) != QStringList{word})
            std::abort();
        checkWindowsQuote(word);
    }
    checkPosixRoundTrip(words);
    return 0;
}
