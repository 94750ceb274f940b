// The reader of Python's literal syntax behind manifests and the registration's component lists:
// texts (quotes, triple quotes, r/u/b prefixes, escapes, adjacent texts joined), numbers with a
// sign, True/False/None, lists, tuples and mappings; files of NAME = LITERAL statements with
// comments and documentation texts. Nothing is evaluated: any other construct is an error.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <stdexcept>

namespace literalReader {

// Invalid input; message() is the problem with its line ("line 3: function calls are not
// allowed").
class SyntaxError : public std::runtime_error {
public:
    explicit SyntaxError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

// Brackets may nest this deep.
constexpr int kMaxDepth = 100;

// One expression, as ast.literal_eval reads it (leading blanks and tabs allowed).
QVariant parseExpression(const QString &text);

// The assignments of a file, in order (a name assigned twice appears twice).
QList<QPair<QString, QVariant>> parseAssignments(const QString &text);

}  // namespace literalReader
