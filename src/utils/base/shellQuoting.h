// Quoting values for the POSIX shell and for cmd.exe, and splitting a command text into words.
#pragma once

#include <QString>
#include <QStringList>

namespace generalUtils {

// Quotes a value for the POSIX shell so that it always forms exactly one word.
QString shellQuote(const QString &value);
// Quotes every value and joins them by blanks: a command text whose words are exactly the values.
QString shellJoin(const QStringList &values);
// Quotes a value for a command text read by the Windows command interpreter (cmd.exe) and then
// split by CommandLineToArgvW, so that it stays one argument and no %VAR% in it is expanded.
QString windowsQuote(const QString &value);
// Splits a command text into words by POSIX shell rules (quotes and backslash escapes), like
// Python's shlex.split. Throws std::invalid_argument for an unterminated quote or escape.
QStringList shellSplit(const QString &text);

}  // namespace generalUtils
