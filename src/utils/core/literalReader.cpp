/*
 * Reads python literal syntax without evaluating anything. A Lexer turns text into name, number,
 * text, operator, newline and end tokens while tracking open brackets and line numbers, and a
 * recursive-descent Parser builds QVariants from those tokens. parseExpression reads one
 * expression list. parseAssignments reads statements of the form name = literal, separated by
 * newlines or semicolons, and also accepts lone texts. Calls, attributes, subscripts, operators
 * other than a leading sign, f-strings, sets, unpacking and any other statement raise SyntaxError
 * with a "line N: ..." message.
 */
#include "utils/core/literalReader.h"

#include "utils/core/pyValue.h"
#include "utils/core/unicodeNames.h"

#include <QLocale>
#include <QSet>
#include <limits>
#include <optional>
#include <vector>

namespace literalReader {

// The longest character name looked up in a \N{...} escape (Unicode's longest is 88 letters).
constexpr int kMaxCharacterName = 256;

namespace {

// One lexed token. value is set only for Number and Text tokens. line is where the token starts,
// and for a text that is the line of its opening quote.
struct Token {
    enum Type { Name, Number, Text, Op, Newline, End } type = End;
    QString text;        // name, number text or operator
    QVariant value;      // texts: QString or QByteArray
    bool isBytes = false;
    int line = 1;
};

// QChar::isLetter accepts any Unicode letter, so non-ASCII names lex as Name. Digits and marks are
// allowed only after the first character.
bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark(); }
bool isAsciiDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Reads src_ once from start to end. pos_ is the next unread character, line_ the current line,
// and tokenLine_ the line where the token being made starts.
class Lexer {
public:
    // Line endings are turned into \n first, so every later check sees one form. In expression
    // mode the leading spaces and tabs are dropped, so " 1" is not an unexpected indent.
    Lexer(const QString &text, bool expressionMode) : src_(text)
    {
        src_.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        src_.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (expressionMode) {
            int i = 0;
            while (i < src_.size() && (src_.at(i) == QLatin1Char(' ') || src_.at(i) == QLatin1Char('\t')))
                ++i;
            src_ = src_.mid(i);
        }
    }

    [[noreturn]] void fail(const QString &problem, int line = -1) const
    {
        throw SyntaxError(QStringLiteral("line %1: %2").arg(line < 0 ? line_ : line).arg(problem));
    }

    Token next();

private:
    // Reading past the end gives a null QChar. That makes lookahead need no bounds check, and a
    // null character matches none of the characters the lexer tests for.
    QChar at(int i) const { return i < src_.size() ? src_.at(i) : QChar(); }
    // Each token made records its type in lastType_. next() uses it to avoid repeated Newline
    // tokens and to add one final Newline before End.
    Token make(Token::Type type, const QString &text = QString())
    {
        Token t;
        t.type = type;
        t.text = text;
        t.line = tokenLine_;
        lastType_ = type;
        return t;
    }
    Token lexNumber();
    Token lexText(bool raw, bool bytes);
    void escape(QString &out, bool bytes);

    QString src_;
    int pos_ = 0;
    int line_ = 1;
    int tokenLine_ = 1;
    // Stays true until the first non-blank character of a logical line; indentation is measured
    // only while it is true.
    bool atLineStart_ = true;
    // Brackets opened and not yet closed. While any are open, a newline is not a token and
    // indentation is not checked.
    std::vector<QChar> brackets_;
    Token::Type lastType_ = Token::Newline;
};

Token Lexer::next()
{
    for (;;) {
        if (atLineStart_ && brackets_.empty()) {
            // The indent is measured as python does: a tab goes to the next multiple of 8 and a
            // form feed starts the count again. Blanks running into the end are a blank line.
            int i = pos_;
            int column = 0;
            for (;; ++i) {
                if (at(i) == QLatin1Char(' '))
                    ++column;
                else if (at(i) == QLatin1Char('\t'))
                    column = (column / 8 + 1) * 8;
                else if (at(i) == QLatin1Char('\f'))
                    column = 0;
                else
                    break;
            }
            const QChar c = at(i);
            const bool blank = i >= src_.size() || c == QLatin1Char('\n') || c == QLatin1Char('#');
            // Only top-level statements exist, so any indent on a non-blank line is an error.
            // Example: "  a = 1" fails with "unexpected indent", while "  # note" counts as a
            // blank line.
            if (!blank && column > 0)
                fail(QStringLiteral("unexpected indent"));
            pos_ = i;
            // On a blank line atLineStart_ stays true, so the next line is measured again.
            if (!blank)
                atLineStart_ = false;
        }
        while (at(pos_) == QLatin1Char(' ') || at(pos_) == QLatin1Char('\t') || at(pos_) == QLatin1Char('\f'))
            ++pos_;
        tokenLine_ = line_;
        if (pos_ >= src_.size()) {
            if (!brackets_.empty())
                fail(QStringLiteral("'%1' was never closed").arg(brackets_.back()));
            // Input that does not end in a newline still yields one Newline before End, so every
            // statement looks terminated to the parser. After End, each further call returns End
            // again.
            if (lastType_ != Token::Newline && lastType_ != Token::End)
                return make(Token::Newline);
            return make(Token::End);
        }
        const QChar c = src_.at(pos_);
        if (c == QLatin1Char('#')) {
            while (pos_ < src_.size() && src_.at(pos_) != QLatin1Char('\n'))
                ++pos_;
            continue;
        }
        if (c == QLatin1Char('\\')) {
            // Only a backslash directly before a newline joins lines; a backslash followed by a
            // space is an error.
            if (at(pos_ + 1) != QLatin1Char('\n'))
                fail(QStringLiteral("unexpected character after line continuation character"));
            pos_ += 2;
            ++line_;
            // A backslash-newline at the very end of the input is refused.
            if (pos_ >= src_.size())
                fail(QStringLiteral("unexpected end of input after line continuation character"));
            // A continued line that has no token yet still starts a statement: no indent allowed.
            if (lastType_ == Token::Newline)
                atLineStart_ = true;
            continue;
        }
        if (c == QLatin1Char('\n')) {
            ++pos_;
            ++line_;
            // Inside brackets a newline is just whitespace, but line_ still counts it for
            // messages.
            if (!brackets_.empty())
                continue;
            atLineStart_ = true;
            // Blank lines produce no token: a Newline is made only when some other token came
            // before it.
            if (lastType_ != Token::Newline)
                return make(Token::Newline);
            continue;
        }
        if (isNameStart(c)) {
            int end = pos_;
            while (end < src_.size() && isNameChar(src_.at(end)))
                ++end;
            const QString word = src_.mid(pos_, end - pos_);
            const QChar after = at(end);
            // A name directly followed by a quote may be a text prefix in any letter case. For
            // example Rb'x' is a raw bytes text, and u gives a plain text.
            if (after == QLatin1Char('\'') || after == QLatin1Char('"')) {
                const QString prefix = word.toLower();
                static const QSet<QString> textPrefixes{QStringLiteral("r"), QStringLiteral("u"),
                    QStringLiteral("b"), QStringLiteral("br"), QStringLiteral("rb")};
                if (textPrefixes.contains(prefix)) {
                    pos_ = end;
                    return lexText(prefix.contains(QLatin1Char('r')), prefix.contains(QLatin1Char('b')));
                }
                if (prefix == QLatin1String("f") || prefix == QLatin1String("fr") || prefix == QLatin1String("rf"))
                    fail(QStringLiteral("formatted texts (f-strings) are not allowed"));
            }
            pos_ = end;
            // Names are NFKC-normalised, as python does for identifiers, so compatibility forms of
            // letters compare equal to their plain forms, including in True, False and None.
            return make(Token::Name, word.normalized(QString::NormalizationForm_KC));
        }
        // ".5" starts a number, but a '.' not followed by a digit is an operator.
        if (isAsciiDigit(c) || (c == QLatin1Char('.') && isAsciiDigit(at(pos_ + 1))))
            return lexNumber();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            return lexText(false, false);
        ++pos_;
        switch (c.unicode()) {
        case '(':
        case '[':
        case '{':
            // Depth is capped at kMaxDepth. Every nested container the parser recurses into opens
            // a bracket, so this cap also bounds that recursion.
            if (int(brackets_.size()) >= kMaxDepth)
                fail(QStringLiteral("nesting deeper than %1 levels").arg(kMaxDepth));
            brackets_.push_back(c);
            return make(Token::Op, QString(c));
        case ')':
        case ']':
        case '}': {
            const QChar open = c == QLatin1Char(')') ? QLatin1Char('(') : c == QLatin1Char(']') ? QLatin1Char('[') : QLatin1Char('{');
            if (brackets_.empty())
                fail(QStringLiteral("unmatched '%1'").arg(c));
            if (brackets_.back() != open)
                fail(QStringLiteral("closing '%1' does not match opening '%2'").arg(c, brackets_.back()));
            brackets_.pop_back();
            return make(Token::Op, QString(c));
        }
        // These characters become tokens so the parser can give a precise message. The parser
        // accepts only ',', ':', '=', ';' and a leading sign among them.
        case ',': case ':': case '=': case ';': case '+': case '-': case '*': case '/': case '.':
        case '%': case '@': case '<': case '>': case '!': case '&': case '|': case '^': case '~':
            return make(Token::Op, QString(c));
        default:
            fail(QStringLiteral("invalid character '%1'").arg(c));
        }
    }
}

Token Lexer::lexNumber()
{
    const int start = pos_;
    // Consumes the digits isDigit accepts, with single underscores between digits, and returns
    // whether it took anything. An underscore is taken only if it is not first and a digit follows
    // it, so "1__0" stops after "1" and the caller then refuses the stray underscore.
    auto digitsWithUnderscores = [&](auto isDigit) {
        // Single underscores may separate digits.
        const int from = pos_;
        while (pos_ < src_.size()) {
            const QChar c = src_.at(pos_);
            if (isDigit(c)) {
                ++pos_;
            } else if (c == QLatin1Char('_') && pos_ > from && isDigit(at(pos_ + 1))) {
                pos_ += 1;
            } else {
                break;
            }
        }
        return pos_ > from;
    };
    auto finish = [&](bool isFloat) {
        const QChar c = at(pos_);
        if (c == QLatin1Char('j') || c == QLatin1Char('J'))
            fail(QStringLiteral("complex numbers are not allowed"));
        // A number running straight into a name character or another dot is refused. Example: in
        // "1.2.3" the second dot fails here, and so does the "a" in "12abc".
        if (isNameChar(c) || c == QLatin1Char('.'))
            fail(QStringLiteral("invalid number '%1'").arg(src_.mid(start, pos_ - start + 1)));
        Token t = make(Token::Number, src_.mid(start, pos_ - start));
        QString digits = t.text;
        // Underscores are removed only for the float conversion. parseIntText gets the token text
        // as written and returns a qlonglong or a big integer; expr and negate handle both.
        digits.remove(QLatin1Char('_'));
        if (isFloat) {
            bool ok = false;
            // Overflow gives an infinity and underflow zero, as in python.
            t.value = QLocale::c().toDouble(digits, &ok);
        } else {
            try {
                t.value = pyvalue::parseIntText(t.text, 0);
            } catch (const std::invalid_argument &e) {
                fail(QStringLiteral("invalid number '%1': %2").arg(t.text, QString::fromUtf8(e.what())));
            }
        }
        return t;
    };
    const QChar p = at(pos_ + 1).toLower();
    // The 0x, 0o and 0b prefixes are accepted in any letter case, and one underscore may follow
    // the prefix, as in 0x_ff.
    if (at(pos_) == QLatin1Char('0') && (p == QLatin1Char('x') || p == QLatin1Char('o') || p == QLatin1Char('b'))) {
        const int base = p == QLatin1Char('x') ? 16 : p == QLatin1Char('o') ? 8 : 2;
        pos_ += 2;
        if (at(pos_) == QLatin1Char('_'))
            ++pos_;
        const bool any = digitsWithUnderscores([base](QChar c) {
            const int d = hexDigit(c);
            return d >= 0 && d < base;
        });
        // Example: "0b102" stops at the 2, a decimal digit outside base 2, and is refused instead
        // of being read as 0b10 followed by 2. A prefix with no digits after it fails too.
        if (!any || isAsciiDigit(at(pos_)) || at(pos_) == QLatin1Char('_'))
            fail(QStringLiteral("invalid number '%1'").arg(src_.mid(start, pos_ - start + 1)));
        return finish(false);
    }
    bool isFloat = false;
    digitsWithUnderscores(isAsciiDigit);
    if (at(pos_) == QLatin1Char('_'))
        fail(QStringLiteral("invalid number '%1'").arg(src_.mid(start, pos_ - start + 1)));
    // A trailing dot makes the token a float even without fraction digits, so "1." is a float
    // token.
    if (at(pos_) == QLatin1Char('.')) {
        isFloat = true;
        ++pos_;
        if (isAsciiDigit(at(pos_)))
            digitsWithUnderscores(isAsciiDigit);
    }
    if (at(pos_) == QLatin1Char('e') || at(pos_) == QLatin1Char('E')) {
        const int save = pos_;
        ++pos_;
        if (at(pos_) == QLatin1Char('+') || at(pos_) == QLatin1Char('-'))
            ++pos_;
        // An 'e' not followed by digits is refused. pos_ is reset so the message shows the text up
        // to and including the 'e': "1e+" reports '1e'.
        if (!digitsWithUnderscores(isAsciiDigit)) {
            pos_ = save;
            fail(QStringLiteral("invalid number '%1'").arg(src_.mid(start, pos_ - start + 1)));
        }
        isFloat = true;
    }
    if (at(pos_) == QLatin1Char('_'))
        fail(QStringLiteral("invalid number '%1'").arg(src_.mid(start, pos_ - start + 1)));
    return finish(isFloat);
}

void Lexer::escape(QString &out, bool bytes)
{
    // pos_ is on the character after the backslash.
    const QChar e = at(pos_);
    ++pos_;
    switch (e.unicode()) {
    // A backslash before a newline continues the text: nothing is added and only the line count
    // moves.
    case '\n': ++line_; return;
    case '\\': out += QLatin1Char('\\'); return;
    case '\'': out += QLatin1Char('\''); return;
    case '"': out += QLatin1Char('"'); return;
    case 'a': out += QChar(7); return;
    case 'b': out += QChar(8); return;
    case 'f': out += QChar(12); return;
    case 'n': out += QChar(10); return;
    case 'r': out += QChar(13); return;
    case 't': out += QChar(9); return;
    case 'v': out += QChar(11); return;
    case 'x': {
        // \x takes exactly two hex digits. The value is added as one character: a code point in a
        // text, or a byte in a bytes text once toLatin1 converts it.
        const int a = hexDigit(at(pos_)), b = hexDigit(at(pos_ + 1));
        if (a < 0 || b < 0)
            fail(QStringLiteral("truncated \\xXX escape"));
        pos_ += 2;
        out += QChar(ushort(a * 16 + b));
        return;
    }
    default: break;
    }
    // Octal takes one to three digits. In bytes the value is cut to 8 bits, so \777 is byte 0xFF,
    // while in a text it stays U+01FF.
    if (e.unicode() >= '0' && e.unicode() <= '7') {
        int v = e.unicode() - '0';
        for (int k = 0; k < 2 && at(pos_).unicode() >= '0' && at(pos_).unicode() <= '7'; ++k)
            v = v * 8 + (src_.at(pos_++).unicode() - '0');
        out += QChar(ushort(bytes ? v & 0xff : v));
        return;
    }
    if (!bytes && (e == QLatin1Char('u') || e == QLatin1Char('U'))) {
        const int count = e == QLatin1Char('u') ? 4 : 8;
        uint cp = 0;
        for (int k = 0; k < count; ++k) {
            const int d = hexDigit(at(pos_));
            if (d < 0)
                fail(QStringLiteral("truncated \\%1 escape").arg(e == QLatin1Char('u') ? QStringLiteral("uXXXX") : QStringLiteral("UXXXXXXXX")));
            cp = cp * 16 + uint(d);
            ++pos_;
        }
        if (cp > 0x10FFFF)
            fail(QStringLiteral("illegal Unicode character in \\U escape"));
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(ushort(cp));
        }
        return;
    }
    if (!bytes && e == QLatin1Char('N')) {
        // Names are short, so the closing brace is looked for only a little way ahead.
        const int found = QStringView(src_).mid(pos_, kMaxCharacterName + 2).indexOf(QLatin1Char('}'));
        const int close = found < 0 ? -1 : pos_ + found;
        if (at(pos_) != QLatin1Char('{') || close < 0 || close == pos_ + 1)
            fail(QStringLiteral("malformed \\N character escape"));
        const QString name = src_.mid(pos_ + 1, close - pos_ - 1);
        if (name.contains(QLatin1Char('\n')))
            fail(QStringLiteral("malformed \\N character escape"));
        const std::optional<char32_t> code = unicodeNames::characterFromName(name);
        if (!code)
            fail(QStringLiteral("unknown Unicode character name '%1'").arg(name));
        const char32_t cp = *code;
        out += QString::fromUcs4(&cp, 1);
        pos_ = close + 1;
        return;
    }
    // Unknown escapes keep their backslash.
    out += QLatin1Char('\\');
    if (!e.isNull())
        out += e;
    if (e == QLatin1Char('\n'))
        ++line_;
}

Token Lexer::lexText(bool raw, bool bytes)
{
    const int startLine = line_;
    const QChar quote = src_.at(pos_);
    // Triple quotes are recognised from the next two characters. '' is an empty single-quoted
    // text, because the third character is not a quote.
    const bool triple = at(pos_ + 1) == quote && at(pos_ + 2) == quote;
    pos_ += triple ? 3 : 1;
    QString out;
    for (;;) {
        if (pos_ >= src_.size())
            fail(triple ? QStringLiteral("unterminated triple-quoted string literal")
                        : QStringLiteral("unterminated string literal"), startLine);
        const QChar c = src_.at(pos_);
        if (c == quote && (!triple || (at(pos_ + 1) == quote && at(pos_ + 2) == quote))) {
            pos_ += triple ? 3 : 1;
            break;
        }
        if (c == QLatin1Char('\n')) {
            if (!triple)
                fail(QStringLiteral("unterminated string literal"), startLine);
            ++line_;
        }
        // Bytes literals must be written in ASCII; other byte values come only from escapes.
        if (bytes && c.unicode() > 127)
            fail(QStringLiteral("bytes can only contain ASCII literal characters"));
        if (c == QLatin1Char('\\')) {
            ++pos_;
            if (raw) {
                // A raw text keeps the backslash; it still protects the next character.
                out += c;
                if (pos_ < src_.size()) {
                    if (src_.at(pos_) == QLatin1Char('\n'))
                        ++line_;
                    if (bytes && src_.at(pos_).unicode() > 127)
                        fail(QStringLiteral("bytes can only contain ASCII literal characters"));
                    out += src_.at(pos_++);
                }
            } else {
                escape(out, bytes);
            }
            continue;
        }
        out += c;
        ++pos_;
    }
    Token t = make(Token::Text);
    t.line = startLine;
    t.isBytes = bytes;
    // Bytes texts become a QByteArray through toLatin1 and plain texts stay QString. atom relies
    // on these types when it joins adjacent texts.
    t.value = bytes ? QVariant(out.toLatin1()) : QVariant(out);
    return t;
}

// Recursive-descent parser with one token of lookahead in tok_. Each method leaves tok_ on the
// first token it did not consume.
class Parser {
public:
    // Reads the first token at once, so tok_ always holds the next unconsumed token.
    Parser(const QString &text, bool expressionMode) : lex_(text, expressionMode) { advance(); }

    QVariant expression()
    {
        bool signedExpr = false;
        const QVariant v = exprList(&signedExpr);
        // Trailing newlines are allowed, but End must follow them. In "1\n2" the 2 fails as an
        // unexpected number.
        while (tok_.type == Token::Newline)
            advance();
        expectEnd();
        return v;
    }

    QList<QPair<QString, QVariant>> assignments()
    {
        // Kept in source order. A name assigned twice appears twice; nothing is merged.
        QList<QPair<QString, QVariant>> out;
        while (tok_.type != Token::End) {
            if (tok_.type == Token::Newline) {
                advance();
                continue;
            }
            statement(out);
            while (isOp(QStringLiteral(";"))) {
                advance();
                // A ';' at the end of a line is accepted, as in "a = 1;".
                if (tok_.type == Token::Newline || tok_.type == Token::End)
                    break;
                statement(out);
            }
            if (tok_.type != Token::Newline && tok_.type != Token::End)
                unexpected();
        }
        return out;
    }

private:
    [[noreturn]] void fail(const QString &problem) const { lex_.fail(problem, tok_.line); }

    [[noreturn]] void unexpected() const
    {
        switch (tok_.type) {
        case Token::Newline: fail(QStringLiteral("unexpected end of line"));
        case Token::End: fail(QStringLiteral("unexpected end of input"));
        case Token::Text: fail(QStringLiteral("unexpected text"));
        case Token::Number: fail(QStringLiteral("unexpected number '%1'").arg(tok_.text));
        case Token::Name: fail(QStringLiteral("unexpected name '%1'").arg(tok_.text));
        case Token::Op:
            if (tok_.text == QLatin1String("("))
                fail(QStringLiteral("function calls are not allowed"));
            if (tok_.text == QLatin1String("."))
                fail(QStringLiteral("attribute access is not allowed"));
            if (tok_.text == QLatin1String("["))
                fail(QStringLiteral("subscripts are not allowed"));
            fail(QStringLiteral("unexpected '%1'").arg(tok_.text));
        }
        fail(QStringLiteral("invalid syntax"));
    }

    void advance() { tok_ = lex_.next(); }
    bool isOp(const QString &op) const { return tok_.type == Token::Op && tok_.text == op; }
    void expectOp(const QString &op)
    {
        if (!isOp(op))
            unexpected();
        advance();
    }
    void expectEnd()
    {
        if (tok_.type != Token::End)
            unexpected();
    }
    bool startsExpression() const
    {
        if (tok_.type == Token::Number || tok_.type == Token::Text || tok_.type == Token::Name)
            return true;
        return isOp(QStringLiteral("(")) || isOp(QStringLiteral("[")) || isOp(QStringLiteral("{"))
               || isOp(QStringLiteral("-")) || isOp(QStringLiteral("+"));
    }

    void statement(QList<QPair<QString, QVariant>> &out)
    {
        static const QSet<QString> keywords{
            QStringLiteral("False"), QStringLiteral("None"), QStringLiteral("True"), QStringLiteral("and"),
            QStringLiteral("as"), QStringLiteral("assert"), QStringLiteral("async"), QStringLiteral("await"),
            QStringLiteral("break"), QStringLiteral("class"), QStringLiteral("continue"), QStringLiteral("def"),
            QStringLiteral("del"), QStringLiteral("elif"), QStringLiteral("else"), QStringLiteral("except"),
            QStringLiteral("finally"), QStringLiteral("for"), QStringLiteral("from"), QStringLiteral("global"),
            QStringLiteral("if"), QStringLiteral("import"), QStringLiteral("in"), QStringLiteral("is"),
            QStringLiteral("lambda"), QStringLiteral("nonlocal"), QStringLiteral("not"), QStringLiteral("or"),
            QStringLiteral("pass"), QStringLiteral("raise"), QStringLiteral("return"), QStringLiteral("try"),
            QStringLiteral("while"), QStringLiteral("with"), QStringLiteral("yield")};
        // import and from are keywords too, so they get their own message before the general
        // keyword check.
        if (tok_.type == Token::Name && (tok_.text == QLatin1String("import") || tok_.text == QLatin1String("from")))
            fail(QStringLiteral("import statements are not allowed"));
        if (tok_.type == Token::Name && !keywords.contains(tok_.text)) {
            const QString name = tok_.text;
            advance();
            if (!isOp(QStringLiteral("=")))
                unexpected();
            advance();
            bool signedExpr = false;
            const QVariant value = exprList(&signedExpr);
            // Example: "a = 1 = 2" fails here after reading 1. "a = b = 1" fails earlier, because
            // b is not a literal.
            if (isOp(QStringLiteral("=")))
                fail(QStringLiteral("only one name may be assigned per statement"));
            out.append({name, value});
            return;
        }
        // True, False and None fall through and are read as an expression statement. "True" alone
        // is then refused for not being a text, and "True = 1" with "only a name may be assigned
        // to".
        if (tok_.type == Token::Name && keywords.contains(tok_.text)
            && tok_.text != QLatin1String("True") && tok_.text != QLatin1String("False")
            && tok_.text != QLatin1String("None"))
            fail(QStringLiteral("'%1' statements are not allowed").arg(tok_.text));
        // Anything else must be a lone text: documentation.
        bool signedExpr = false;
        const QVariant value = exprList(&signedExpr);
        if (isOp(QStringLiteral("=")))
            fail(QStringLiteral("only a name may be assigned to"));
        // Only a lone text, such as documentation, is allowed as a statement; adjacent texts join
        // into one. A bytes text or a tuple of texts is refused.
        if (value.userType() != QMetaType::QString)
            fail(QStringLiteral("a statement must assign a literal to a name"));
    }

    // expression ("," expression)* [","]: a tuple when there is a comma.
    QVariant exprList(bool *signedExpr)
    {
        QVariant first = expr(signedExpr);
        if (!isOp(QStringLiteral(",")))
            return first;
        *signedExpr = false;
        QVariantList items{first};
        while (isOp(QStringLiteral(","))) {
            advance();
            // A trailing comma ends the tuple, so "1," is a one-item tuple. The loop stops when
            // the next token cannot start an expression.
            if (!startsExpression())
                break;
            bool ignored = false;
            items.append(expr(&ignored));
        }
        return pyvalue::tuple(items);
    }

    QVariant expr(bool *signedExpr)
    {
        *signedExpr = false;
        if (isOp(QStringLiteral("-")) || isOp(QStringLiteral("+"))) {
            const bool negative = tok_.text == QLatin1String("-");
            advance();
            if (isOp(QStringLiteral("-")) || isOp(QStringLiteral("+")))
                fail(QStringLiteral("a sign may only stand before a number"));
            bool innerSigned = false;
            // innerSigned passes through parentheses, so "-(-1)" is refused just as "--1" is,
            // while "-(1)" gives -1.
            const QVariant operand = atom(&innerSigned);
            const int type = operand.userType();
            const bool number = type == QMetaType::LongLong || type == QMetaType::Double || pyvalue::isBigInt(operand);
            if (!number || innerSigned)
                fail(QStringLiteral("a sign may only stand before a number"));
            *signedExpr = true;
            return negative ? negate(operand) : operand;
        }
        return atom(signedExpr);
    }

    static QVariant negate(const QVariant &v)
    {
        if (v.userType() == QMetaType::Double)
            return -v.toDouble();
        if (v.userType() == QMetaType::LongLong)
            return -v.toLongLong();  // literals are never negative, so this cannot overflow
        const QString decimal = v.value<pyvalue::BigInt>().decimal;
        // The one big-integer literal whose negation fits a qlonglong, so -9223372036854775808
        // stays a plain integer instead of a big integer.
        if (decimal == QLatin1String("9223372036854775808"))
            return std::numeric_limits<qlonglong>::min();
        return pyvalue::bigInt(QLatin1Char('-') + decimal);
    }

    QVariant atom(bool *signedExpr)
    {
        *signedExpr = false;
        switch (tok_.type) {
        case Token::Number: {
            const QVariant v = tok_.value;
            advance();
            return postfixCheck(v);
        }
        case Token::Text: {
            QVariant v = tok_.value;
            const bool bytes = tok_.isBytes;
            advance();
            // Adjacent texts are joined, so 'a' 'b' is 'ab', also across lines inside brackets. A
            // text and a bytes text cannot be mixed.
            while (tok_.type == Token::Text) {
                if (tok_.isBytes != bytes)
                    fail(QStringLiteral("cannot mix bytes and nonbytes literals"));
                if (bytes)
                    v = v.toByteArray() + tok_.value.toByteArray();
                else
                    v = v.toString() + tok_.value.toString();
                advance();
            }
            return postfixCheck(v);
        }
        case Token::Name: {
            // None leaves v as a null QVariant.
            QVariant v;
            if (tok_.text == QLatin1String("True"))
                v = true;
            else if (tok_.text == QLatin1String("False"))
                v = false;
            else if (tok_.text != QLatin1String("None"))
                fail(QStringLiteral("name '%1' is not a literal").arg(tok_.text));
            advance();
            return postfixCheck(v);
        }
        case Token::Op:
            if (isOp(QStringLiteral("("))) {
                advance();
                // () is the empty tuple. (x) without a comma is just x, and (x,) is a one-item
                // tuple built by exprList.
                if (isOp(QStringLiteral(")"))) {
                    advance();
                    return postfixCheck(pyvalue::tuple({}));
                }
                const QVariant v = exprList(signedExpr);
                expectOp(QStringLiteral(")"));
                return postfixCheck(v);
            }
            if (isOp(QStringLiteral("["))) {
                advance();
                QVariantList items;
                // Items are single expressions separated by commas, and a trailing comma is
                // allowed, so [1, 2,] is a two-item list.
                while (!isOp(QStringLiteral("]"))) {
                    bool ignored = false;
                    items.append(expr(&ignored));
                    if (!isOp(QStringLiteral(",")))
                        break;
                    advance();
                }
                expectOp(QStringLiteral("]"));
                return postfixCheck(items);
            }
            if (isOp(QStringLiteral("{"))) {
                advance();
                pyvalue::MappingBuilder builder;
                while (!isOp(QStringLiteral("}"))) {
                    bool ignored = false;
                    const int keyLine = tok_.line;
                    const QVariant key = expr(&ignored);
                    // {} is an empty mapping, while {1} or {1, 2} is refused as a set.
                    if (isOp(QStringLiteral(",")) || isOp(QStringLiteral("}")))
                        fail(QStringLiteral("sets are not allowed"));
                    expectOp(QStringLiteral(":"));
                    const QVariant value = expr(&ignored);
                    // The key is checked only after its value is read, but the error reports the
                    // key's line.
                    if (!pyvalue::isHashable(key))
                        lex_.fail(QStringLiteral("unhashable mapping key"), keyLine);
                    builder.set(key, value);
                    if (!isOp(QStringLiteral(",")))
                        break;
                    advance();
                }
                expectOp(QStringLiteral("}"));
                return postfixCheck(pyvalue::mapping(builder.take()));
            }
            if (isOp(QStringLiteral("*")))
                fail(QStringLiteral("unpacking is not allowed"));
            if (isOp(QStringLiteral(".")))
                fail(QStringLiteral("unexpected '.'"));
            break;
        default: break;
        }
        // Any other token where a value is needed, such as ')' or ',', ends in unexpected(), which
        // names it.
        unexpected();
    }

    // A literal followed by "(", "[" or "." would be a call, subscript or attribute.
    QVariant postfixCheck(const QVariant &v)
    {
        if (isOp(QStringLiteral("(")) || isOp(QStringLiteral("[")) || isOp(QStringLiteral(".")))
            unexpected();
        return v;
    }

    Lexer lex_;
    Token tok_;
};

}  // namespace

QVariant parseExpression(const QString &text)
{
    pyvalue::registerTypes();
    // Expression mode: leading blanks of the input are skipped, and the whole input must be one
    // expression list.
    Parser parser(text, true);
    return parser.expression();
}

QList<QPair<QString, QVariant>> parseAssignments(const QString &text)
{
    pyvalue::registerTypes();
    // Statement mode: any indent on a non-blank line is an error.
    Parser parser(text, false);
    return parser.assignments();
}

}  // namespace literalReader
