// The manifest literal reader: literal expressions, the statements of a manifest file, and what
// must be refused (calls, imports, names, anything that is not data).
#include "utils/core/tests/pyCanonical.h"
#include "utils/core/moduleUtils.h"
#include "utils/core/pyValue.h"
#include "utils/core/registration.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

using testsupport::canonical;

// Builds the canonical form of a text: 's' followed by the hex of the given UTF-8 bytes, so
// s("ab") is "s6162". The expectations below also use 'b' plus hex for bytes, 'i' plus decimal for
// integers, and 'f' plus the 16 hex digits of the double's bits for floats, so 1.5 is
// f3ff8000000000000.
QString s(const char *utf8) { return QStringLiteral("s") + QString::fromLatin1(QByteArray(utf8).toHex()); }

// A source text and the canonical string its parsed value must produce.
struct Case {
    const char *source;
    QString expected;
};

// Covers quoting and raw strings, implicit concatenation, escapes, integers with underscores and
// beyond 64 bits, and floats. 1e999 overflows to the bit pattern of positive infinity. In dicts a
// repeated key keeps its last value, and 1, True and 1.0 are one key: the first key is kept with
// the last value, hence {i1:s(z)}. Doubled parentheses without a comma are no tuple, so ((1)) is
// i1. In bytes, \N is no escape and stays as written, and \777 exceeds one byte and is kept as its
// low byte, ff.
TEST(LiteralReader, ReadsLiteralsAsPythonDoes)
{
    const std::vector<Case> cases = {
        {"'abc'", s("abc")},
        {"\"it's\"", s("it's")},
        {"'''a\n\"b\"'''", s("a\n\"b\"")},
        {"r'\\d\\''", s("\\d\\'")},
        {"u'x' \"y\" '''z'''", s("xyz")},
        {"'\\n\\t\\\\\\'\\\"\\a\\b\\f\\v\\r'", s("\n\t\\'\"\a\b\f\v\r")},
        {"'\\101\\x41\\u20ac\\U0001F600\\q'", s("AA\xe2\x82\xac\xf0\x9f\x98\x80\\q")},
        {"'a\\\nb'", s("ab")},
        {"'\\N{BULLET}\\N{latin small letter e with acute}'", s("\xe2\x80\xa2\xc3\xa9")},
        {"'\\N{LATIN CAPITAL LETTER GHA}\\N{HANGUL SYLLABLE GA}'", s("\xc6\xa2\xea\xb0\x80")},
        {"'\\N{GRINNING FACE}\\N{CJK UNIFIED IDEOGRAPH-4E00}'", s("\xf0\x9f\x98\x80\xe4\xb8\x80")},
        {"b'\\N{BULLET}' rb'\\N'", "b5c4e7b42554c4c45547d5c4e"},
        {"b'\\x00\\xff\\777'", "b00ffff"},
        {"rb'\\x'", "b5c78"},
        {"42", "i42"},
        {"-42", "i-42"},
        {"+ 7", "i7"},
        {"-(1)", "i-1"},
        {"0x_Ff", "i255"},
        {"0o17", "i15"},
        {"0b1_0", "i2"},
        {"1_000", "i1000"},
        {"00", "i0"},
        {"123456789012345678901234567890", "i123456789012345678901234567890"},
        {"-9223372036854775808", "i-9223372036854775808"},
        {"1.5", "f3ff8000000000000"},
        {"-.5e1", "fc014000000000000"},
        {"1.", "f3ff0000000000000"},
        {"1e999", "f7ff0000000000000"},
        {"True", "T"},
        {"False", "F"},
        {"None", "N"},
        {"[1, 'a', [None]]", "[i1," + s("a") + ",[N]]"},
        {"[1, 2,]", "[i1,i2]"},
        {"()", "()"},
        {"(1,)", "(i1)"},
        {"((1))", "i1"},
        {"1, 2", "(i1,i2)"},
        {"{'a': 1, 'b': (2, 3)}", "{" + s("a") + ":i1," + s("b") + ":(i2,i3)}"},
        {"{'a': 1, 'a': 2}", "{" + s("a") + ":i2}"},
        {"{1: 'x', True: 'y', 1.0: 'z'}", "{i1:" + s("z") + "}"},
        {"{(1, 'k'): None}", "{(i1," + s("k") + "):N}"},
        {"[1, # comment\n  2\n]", "[i1,i2]"},
        {"  [1]  # trailing comment\n", "[i1]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        QVariant value;
        // parseLiteral reports refusals by throwing ManifestError; in this table every row must
        // parse.
        try {
            value = moduleUtils::parseLiteral(QString::fromUtf8(c.source));
        } catch (const moduleUtils::ManifestError &e) {
            // A refusal fails only this row, and continue skips comparing the value that was never
            // set.
            ADD_FAILURE() << e.what();
            continue;
        }
        // Comparing canonical strings checks type and value together, so an integer 1 and a float
        // 1.0 would not match.
        EXPECT_EQ(canonical(value), c.expected);
    }
}

// A source that must be refused and a fragment its error message must contain.
struct Bad {
    const char *source;
    const char *error;
};

// Each row must throw ManifestError whose message contains the fragment. Names, calls, attribute
// access, subscripts, operators, sets, complex numbers, f-strings and unpacking are all refused.
// Lowercase \N names work for ordinary characters (see the accepted table), but not for the CJK
// ideograph form. Underscores must sit between digits, and leading zeros are refused except in 00.
// A mapping key holding a list is refused as unhashable, even when the list is nested in a tuple.
TEST(LiteralReader, RefusesWhatIsNotALiteral)
{
    const std::vector<Bad> cases = {
        {"print(1)", "name 'print' is not a literal"},
        {"__import__('os').system('id')", "is not a literal"},
        {"'a'.upper()", "attribute access is not allowed"},
        {"[1](2)", "function calls are not allowed"},
        {"[1][0]", "subscripts are not allowed"},
        {"1 + 2", "unexpected '+'"},
        {"--1", "a sign may only stand before a number"},
        {"-True", "a sign may only stand before a number"},
        {"-'a'", "a sign may only stand before a number"},
        {"1j", "complex numbers are not allowed"},
        {"{1, 2}", "sets are not allowed"},
        {"'\\N{NO SUCH NAME}'", "unknown Unicode character name 'NO SUCH NAME'"},
        {"'\\N{<control-000A>}'", "unknown Unicode character name"},
        {"'\\N{cjk unified ideograph-4e00}'", "unknown Unicode character name"},
        {"'\\N{LINE FEED}'", "unknown Unicode character name"},
        {"'\\N{BULLET'", "malformed \\N character escape"},
        {"'\\N{}'", "malformed \\N character escape"},
        {"'\\N'", "malformed \\N character escape"},
        {"f'x'", "f-strings"},
        {"b'a' 'b'", "cannot mix bytes and nonbytes"},
        {"b'\xc3\xa9'", "bytes can only contain ASCII"},
        {"'abc", "unterminated string literal"},
        {"'''abc", "unterminated triple-quoted"},
        {"'a\nb'", "unterminated string literal"},
        {"'\\x4'", "truncated \\xXX escape"},
        {"'\\u12'", "truncated \\uXXXX escape"},
        {"'\\U00110000'", "illegal Unicode character"},
        {"0123", "leading zeros"},
        {"1__0", "invalid number"},
        {"1_", "invalid number"},
        {"0x", "invalid number"},
        {"0b2", "invalid number"},
        {"1e", "invalid number"},
        {"[1, 2", "'[' was never closed"},
        {"[1)", "does not match"},
        {"]", "unmatched ']'"},
        {"{[1]: 2}", "unhashable mapping key"},
        {"{(1, [2]): 3}", "unhashable mapping key"},
        {"(,)", "unexpected ','"},
        {"1 2", "unexpected number '2'"},
        {"x = 1", "name 'x' is not a literal"},
        {"$", "invalid character '$'"},
        {"", "unexpected end of input"},
        {"...", "unexpected '.'"},
        {"[*a]", "unpacking is not allowed"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.source);
        try {
            // Any row that parses is a failure, and its canonical value is printed to show what
            // was accepted.
            const QVariant v = moduleUtils::parseLiteral(QString::fromUtf8(c.source));
            ADD_FAILURE() << "accepted as " << canonical(v).toStdString();
        } catch (const moduleUtils::ManifestError &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// The limit is 100 levels: 100 passes and 101 is refused. 500000 checks that a depth far past any
// recursion the stack could hold still ends in the same ManifestError rather than a crash.
TEST(LiteralReader, NestingIsLimitedWithoutExhaustingTheStack)
{
    for (int depth : {100, 101, 500000}) {
        SCOPED_TRACE(depth);
        // Opening brackets followed by as many closing ones; depth 2 gives "[[]]".
        const QString source = QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
        // Only depth 100 reaches this branch, the deepest nesting allowed.
        if (depth <= 100) {
            EXPECT_NO_THROW(moduleUtils::parseLiteral(source));
            continue;
        }
        try {
            moduleUtils::parseLiteral(source);
            ADD_FAILURE() << "accepted";
        } catch (const moduleUtils::ManifestError &e) {
            EXPECT_NE(std::string(e.what()).find("nesting deeper than 100 levels"), std::string::npos) << e.what();
        }
    }
}

// The integer limit sits at Python's default of 4300 decimal digits: 4300 sevens are read and 4301
// are refused.
TEST(LiteralReader, IntegersBeyondPythonsDigitLimitAreRefused)
{
    EXPECT_NO_THROW(moduleUtils::parseLiteral(QString(4300, QLatin1Char('7'))));
    EXPECT_THROW(moduleUtils::parseLiteral(QString(4301, QLatin1Char('7'))), moduleUtils::ManifestError);
}

// componentNames accepts text that parses as a list or tuple of texts, or a real list, tuple or
// QStringList holding only texts. Empty, blank or missing values give an empty list. Anything else
// gives nothing: a lone quoted name, a number inside, bytes, nesting, unparsable text or bare
// words.
TEST(Registration, ComponentListsReadBackAsNames)
{
    struct ListCase {
        const char *name;
        QVariant value;
        // When nothing is expected, componentList must still give an empty list, as checked below.
        std::optional<QStringList> names;  // nothing: not a component list
    };
    const QStringList core{QStringLiteral("vexa-core")};
    const std::vector<ListCase> cases = {
        {"list text", QStringLiteral("['vexa-core', 'vexa-worker']"), QStringList{QStringLiteral("vexa-core"), QStringLiteral("vexa-worker")}},
        {"tuple text", QStringLiteral("('vexa-core',)"), core},
        {"empty list text", QStringLiteral("[]"), QStringList()},
        {"empty text", QString(), QStringList()},
        {"blank text", QStringLiteral("  "), QStringList()},
        {"missing", QVariant(), QStringList()},
        {"real list", QVariantList{QStringLiteral("vexa-core")}, core},
        {"real tuple", pyvalue::tuple({QStringLiteral("vexa-core")}), core},
        {"real empty list", QVariantList(), QStringList()},
        {"string list", core, core},
        {"list text holding a number", QStringLiteral("[1]"), std::nullopt},
        {"single name text", QStringLiteral("'vexa-core'"), std::nullopt},
        {"call", QStringLiteral("__import__('os')"), std::nullopt},
        {"unparsable text", QStringLiteral("['vexa-core'"), std::nullopt},
        {"bare words", QStringLiteral("vexa-core, vexa-worker"), std::nullopt},
        {"real list holding a number", QVariantList{QStringLiteral("vexa-core"), 1}, std::nullopt},
        {"real list holding bytes", QVariantList{QByteArray("vexa-core")}, std::nullopt},
        {"real list holding a list", QVariantList{QVariant(QVariantList{QStringLiteral("a")})}, std::nullopt},
        {"number", 7, std::nullopt},
        {"bool", true, std::nullopt},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registration::componentNames(c.value), c.names);
        // The same value stored under install_components must come back through componentList as
        // the names, or as an empty list where componentNames refuses it.
        const Registration reg{{QStringLiteral("install_components"), c.value}};
        EXPECT_EQ(registration::componentList(reg, QStringLiteral("install_components")),
                  c.names.value_or(QStringList()));
    }
}

// Writing a list with componentListText and reading it back with componentNames must give the same
// names, even for quotes, backslashes and control characters.
TEST(Registration, WrittenComponentListsReadBackUnchanged)
{
    const std::vector<QStringList> lists = {
        {},
        {QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("it's"), QStringLiteral("say \"hi\"")},
        {QStringLiteral("C:\\vexa\\"), QStringLiteral("\\'")},
        {QStringLiteral("line\nbreak\r\ttab"), QStringLiteral("bell\x07" "del\x7f"), QStringLiteral("caf\u00e9 \u4e16")},
    };
    for (const QStringList &names : lists) {
        const QString text = registration::componentListText(names);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(registration::componentNames(text), names);
    }
    // Texts are single-quoted and separated by ", ".
    EXPECT_EQ(registration::componentListText({QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("['a', 'b']"));
    EXPECT_EQ(registration::componentListText({QStringLiteral("o'k\\")}), QStringLiteral("[\"o'k\\\\\"]"));
    // When a text holds both quote kinds, it stays single-quoted and its single quote is escaped.
    EXPECT_EQ(registration::componentListText({QStringLiteral("o'k \"x\"")}), QStringLiteral("['o\\'k \"x\"']"));
    EXPECT_EQ(registration::componentListText({QStringLiteral("two\nlines")}), QStringLiteral("['two\\nlines']"))
        << "a line break is written as its escape, so the list stays one line";
    // An empty list is written as "[]", which componentNames reads back as empty.
    EXPECT_EQ(registration::componentListText({}), QStringLiteral("[]"));
}

}  // namespace
