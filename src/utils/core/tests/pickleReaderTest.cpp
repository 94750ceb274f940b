// The kickstart pickle reader: every plain-data opcode reads to the right value, and everything
// else (object construction, calls, broken or hostile streams) is refused with a clear error.
#include "utils/core/tests/pyCanonical.h"
#include "utils/core/kickstart.h"

#include <gtest/gtest.h>

namespace {

using testsupport::canonical;

// Wraps raw data with an explicit size so embedded NUL bytes, as in "\x00\x00\x00" of BININT, stay
// in the stream; a QByteArray built from a bare char pointer would stop at the first NUL.
QByteArray bytes(const char *data, int size) { return QByteArray(data, size); }
// Takes the literal's sizeof minus one to drop the terminating NUL, so B("N.") is two bytes and
// B("J\xff\xff\xff\xff.") is six.
#define B(literal) bytes(literal, int(sizeof(literal) - 1))

// Builds the canonical form of a text value, "s" and the lowercase hex of its UTF-8 bytes:
// text("hi") is "s6869", the same form canonical() gives a QString.
QString text(const char *utf8) { return QStringLiteral("s") + QString::fromLatin1(QByteArray(utf8).toHex()); }

// One stream that must load: name labels any failure through SCOPED_TRACE, and expected is
// compared with canonical() of what loadPickle returns.
struct Accepted {
    const char *name;
    QByteArray stream;
    QString expected;  // canonical value
};

TEST(PickleReader, ReadsEveryPlainDataOpcode)
{
    const QString one = QStringLiteral("i1");
    // Several cases pin sign and width rules: BININT1 and BININT2 read unsigned (0xff is 255)
    // while BININT is signed (four 0xff bytes are -1). LONG1 and LONG4 are little-endian two's
    // complement, so nine bytes ending 0x80 0x00 give 2**63 and eight ending 0x80 give -2**63. The
    // memoised-list case appends to the list after MEMOIZE and still reads [1] through BINGET, so
    // the memo holds the same list, not a snapshot.
    const std::vector<Accepted> cases = {
        {"protocol 0 dict with PUT", B("(dp0\nVkey\np1\nVvalue\np2\ns."), "{" + text("key") + ":" + text("value") + "}"},
        {"DICT from mark", B("(VA\nI1\nVB\nI2\nd."), "{" + text("A") + ":i1," + text("B") + ":i2}"},
        {"I01 is True", B("I01\n."), "T"},
        {"I00 is False", B("I00\n."), "F"},
        {"INT", B("I-42\n."), "i-42"},
        {"INT beyond 64 bits", B("I123456789012345678901234567890\n."), "i123456789012345678901234567890"},
        {"LONG with L", B("L-99999999999999999999L\n."), "i-99999999999999999999"},
        {"FLOAT", B("F1.5\n."), "f3ff8000000000000"},
        {"FLOAT inf", B("Finf\n."), "f7ff0000000000000"},
        {"BINFLOAT", B("G\xc0\x02\x00\x00\x00\x00\x00\x00."), "fc002000000000000"},
        {"STRING with escapes", B("S'a\\nb\\x41\\101\\\\'\n."), text("a\nbAA\\")},
        {"STRING in double quotes", B("S\"it's\"\n."), text("it's")},
        {"BINSTRING", B("T\x03\x00\x00\x00" "abc."), text("abc")},
        {"SHORT_BINSTRING", B("U\x02hi."), text("hi")},
        {"UNICODE raw escapes", B("V\\u20ac\\U0001f600\\\\u\xe9\n."), text("\xe2\x82\xac\xf0\x9f\x98\x80\\\\u\xc3\xa9")},
        {"BINUNICODE", B("X\x02\x00\x00\x00\xc3\xa9."), text("\xc3\xa9")},
        {"SHORT_BINUNICODE", B("\x8c\x01x."), text("x")},
        {"BINUNICODE8", B("\x8d\x01\x00\x00\x00\x00\x00\x00\x00y."), text("y")},
        {"BINBYTES", B("B\x02\x00\x00\x00\x00\xff."), "b00ff"},
        {"SHORT_BINBYTES", B("C\x01z."), "b7a"},
        {"BINBYTES8", B("\x8e\x01\x00\x00\x00\x00\x00\x00\x00z."), "b7a"},
        {"BYTEARRAY8 as bytes", B("\x96\x01\x00\x00\x00\x00\x00\x00\x00z."), "b7a"},
        {"NONE", B("N."), "N"},
        {"NEWTRUE", B("\x88."), "T"},
        {"NEWFALSE", B("\x89."), "F"},
        {"BININT", B("J\xff\xff\xff\xff."), "i-1"},
        {"BININT1", B("K\xff."), "i255"},
        {"BININT2", B("M\xff\xff."), "i65535"},
        {"LONG1 negative", B("\x8a\x01\xff."), "i-1"},
        {"LONG1 zero length", B("\x8a\x00."), "i0"},
        {"LONG1 2**63", B("\x8a\x09\x00\x00\x00\x00\x00\x00\x00\x80\x00."), "i9223372036854775808"},
        {"LONG1 -2**63", B("\x8a\x08\x00\x00\x00\x00\x00\x00\x00\x80."), "i-9223372036854775808"},
        {"LONG4 -2**64", B("\x8b\x09\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff."), "i-18446744073709551616"},
        {"TUPLE1 TUPLE2 TUPLE3", B("K\x01\x85K\x01K\x02\x86K\x01K\x02K\x03\x87\x87."), "((i1),(i1,i2),(i1,i2,i3))"},
        {"EMPTY_TUPLE and MARK TUPLE", B("(K\x01)t."), "(i1,())"},
        {"LIST and APPENDS", B("(K\x01l(K\x02K\x03" "e."), "[i1,i2,i3]"},
        {"APPEND", B("]K\x07" "a."), "[i7]"},
        {"SETITEM", B("}\x8c\x01kK\x01s."), "{" + text("k") + ":i1}"},
        {"memoised list filled after being shared", B("\x80\x02}q\x00(X\x01\x00\x00\x00" "a]q\x01K\x01" "aX\x01\x00\x00\x00" "bh\x01u."),
         "{" + text("a") + ":[i1]," + text("b") + ":[i1]}"},
        {"LONG_BINPUT and LONG_BINGET", B("(\x8c\x01xr\x05\x00\x00\x00j\x05\x00\x00\x00t."), "(" + text("x") + "," + text("x") + ")"},
        {"GET by text", B("(Vq\np7\ng7\nt."), "(" + text("q") + "," + text("q") + ")"},
        {"FRAME", B("\x80\x05\x95\x03\x00\x00\x00\x00\x00\x00\x00\x8c\x00."), text("")},
        {"mapping with a non-text key", B("}K\x01K\x02s."), "{i1:i2}"},
        {"repeated key keeps the last value", B("}(\x8c\x01kK\x01\x8c\x01kK\x02u."), "{" + text("k") + ":i2}"},
        {"bytes after STOP are ignored", B("N.garbage"), "N"},
    };
    // ASSERT_NO_THROW returns from the whole test body, so a case that throws stops the loop and
    // the later cases are not run.
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.name);
        QVariant value;
        ASSERT_NO_THROW(value = kickstart::loadPickle(c.stream));
        // Comparing canonical texts also catches a wrong type, since an integer, a float and a
        // text with the same digits get different leading letters.
        EXPECT_EQ(canonical(value), c.expected);
    }
}

// One stream that must be refused; error only has to occur somewhere in the message, which may
// carry more, such as the byte position.
struct Rejected {
    const char *name;
    QByteArray stream;
    const char *error;  // part of the message
};

TEST(PickleReader, RejectsWhatIsNotPlainData)
{
    // The groups are: object-building opcodes, truncation (including lengths far beyond the data,
    // which must report truncation and not try to allocate), bad lengths and encodings, stack and
    // MARK misuse, keys that cannot be hashed, and memo errors. "LONG4 too long" asks for 0x10000
    // bytes, which is refused by size before the missing data matters.
    const std::vector<Rejected> cases = {
        {"GLOBAL and REDUCE (os.system)", B("cos\nsystem\n(S'echo hi'\ntR."), "opcode GLOBAL (0x63) is not allowed"},
        {"REDUCE", B("N)R."), "opcode REDUCE"},
        {"STACK_GLOBAL", B("\x80\x04\x8c\x02os\x8c\x06system\x93."), "opcode STACK_GLOBAL"},
        {"BUILD", B("}}b."), "opcode BUILD"},
        {"INST", B("(ios\nsystem\n."), "opcode INST"},
        {"OBJ", B("(N)o."), "opcode OBJ"},
        {"NEWOBJ", B("N)\x81."), "opcode NEWOBJ"},
        {"NEWOBJ_EX", B("N)}\x92."), "opcode NEWOBJ_EX"},
        {"PERSID", B("Pid\n."), "opcode PERSID"},
        {"BINPERSID", B("NQ."), "opcode BINPERSID"},
        {"EXT1", B("\x82\x01."), "opcode EXT1"},
        {"EXT2", B("\x83\x01\x00."), "opcode EXT2"},
        {"EXT4", B("\x84\x01\x00\x00\x00."), "opcode EXT4"},
        {"EMPTY_SET", B("\x8f."), "opcode EMPTY_SET"},
        {"FROZENSET", B("(\x91."), "opcode FROZENSET"},
        {"NEXT_BUFFER", B("\x97."), "opcode NEXT_BUFFER"},
        {"POP", B("NN0."), "opcode POP"},
        {"unknown opcode", B("\xff."), "unknown opcode 0xff"},
        {"empty input", QByteArray(), "truncated"},
        {"no STOP", B("N"), "truncated"},
        {"truncated text", B("\x80\x05\x8c\x05" "ab"), "truncated"},
        {"huge BINUNICODE8 length", B("\x8d\xff\xff\xff\xff\xff\xff\xff\xff."), "truncated"},
        {"huge BINBYTES length", B("B\xff\xff\xff\xff."), "truncated"},
        {"frame longer than the data", B("\x80\x05\x95\xff\x00\x00\x00\x00\x00\x00\x00N."), "truncated"},
        {"line without end", B("I12"), "truncated"},
        {"protocol 6", B("\x80\x06N."), "unsupported pickle protocol: 6"},
        {"BINSTRING negative length", B("T\xff\xff\xff\xff."), "negative byte count"},
        {"LONG4 negative length", B("\x8b\xff\xff\xff\xff."), "negative byte count"},
        {"LONG4 too long", B("\x8b\x00\x00\x01\x00."), "too large"},
        {"STRING byte above 127", B("S'\xe9'\n."), "not ASCII"},
        {"STRING escape above 127", B("S'\\xe9'\n."), "not ASCII"},
        {"BINSTRING byte above 127", B("U\x01\x80."), "not ASCII"},
        {"STRING without quotes", B("Sabc\n."), "must be quoted"},
        {"STRING bad \\x", B("S'\\x4'\n."), "invalid \\x escape"},
        {"UNICODE truncated \\u", B("V\\u12\n."), "truncated \\uXXXX"},
        {"BINUNICODE not UTF-8", B("\x8c\x02\xc3\x28."), "not valid UTF-8"},
        {"overlong UTF-8", B("\x8c\x02\xc0\xaf."), "not valid UTF-8"},
        {"INT not a number", B("Iabc\n."), "INT is not a whole number"},
        {"FLOAT not a number", B("F1.5x\n."), "FLOAT is not a number"},
        {"FLOAT overflow", B("F1e999\n."), "out of range"},
        {"stack underflow at STOP", B("."), "stack underflow"},
        {"APPEND without list", B("K\x01" "a."), "stack underflow"},
        {"SETITEM needs three", B("}K\x01s."), "stack underflow"},
        {"TUPLE3 needs three", B("K\x01K\x02\x87."), "stack underflow"},
        {"items below a mark are out of reach", B("K\x01(\x85."), "stack underflow"},
        {"APPENDS without mark", B("]e."), "could not find MARK"},
        {"SETITEMS without mark", B("}u."), "could not find MARK"},
        {"TUPLE without mark", B("t."), "could not find MARK"},
        {"APPENDS with nothing below the mark", B("(K\x01" "e."), "stack underflow"},
        {"odd SETITEMS", B("}(K\x01u."), "odd number of items"},
        {"odd DICT", B("(K\x01" "d."), "odd number of items"},
        {"APPEND to a mapping", B("}K\x01" "a."), "not a list"},
        {"SETITEM on a list", B("]K\x01K\x02s."), "not a mapping"},
        {"list as mapping key", B("}]K\x01s."), "unhashable"},
        {"tuple holding a list as key", B("}]\x85K\x01s."), "unhashable"},
        {"memo index not stored", B("h\x05."), "memo value not found"},
        {"memo put on empty stack", B("\x94."), "stack underflow"},
        {"negative PUT", B("Np-1\n."), "PUT"},
        {"list containing itself", B("]\x94h\x00" "a."), "recursive structure"},
    };
    // A stream that loads without throwing adds a failure and the loop goes on; an exception of
    // any other type than kickstart::Error leaves the loop and fails the test.
    for (const Rejected &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            kickstart::loadPickle(c.stream);
            ADD_FAILURE() << "accepted";
        } catch (const kickstart::Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// PROTO takes bytes 0 and 1, EMPTY_DICT byte 2 and MEMOIZE byte 3, so the 'c' of GLOBAL sits at
// byte 4, the offset the message must name.
TEST(PickleReader, ErrorsSayWhereInTheStream)
{
    try {
        kickstart::loadPickle(B("\x80\x05}\x94" "cos\nsystem\n."));
        FAIL() << "accepted";
    } catch (const kickstart::Error &e) {
        EXPECT_STREQ(e.what(), "opcode GLOBAL (0x63) is not allowed in a kickstart file (at byte 4)");
    }
}

TEST(PickleReader, NestingIsLimitedWithoutExhaustingTheStack)
{
    // 100 is the deepest nesting that must load, 101 is one past the limit, and 200000 checks that
    // a very deep stream ends in a kickstart::Error and not a crash.
    for (int depth : {100, 101, 200000}) {
        SCOPED_TRACE(depth);
        // MARK ... LIST nested depth times around one text.
        const QByteArray stream = QByteArray(depth, '(') + "\x8c\x01x" + QByteArray(depth, 'l') + ".";
        // Each 'l' closes the innermost open MARK into a list, so the result is depth lists, each
        // holding only the next, with "x" at the bottom.
        if (depth <= 100) {
            QVariant v = kickstart::loadPickle(stream);
            for (int i = 0; i < depth; ++i)
                v = v.toList().value(0);
            EXPECT_EQ(v.toString(), QStringLiteral("x"));
        } else {
            try {
                kickstart::loadPickle(stream);
                ADD_FAILURE() << "accepted";
            } catch (const kickstart::Error &e) {
                EXPECT_NE(std::string(e.what()).find("nesting deeper than 100 levels"), std::string::npos) << e.what();
            }
        }
    }
}

// Level 0 is "x" memoised at index 0. Each level pushes MARK, ten BINGETs of the previous level's
// memo index, then LIST and MEMOIZE, which stores it at index level.
TEST(PickleReader, SharedReferencesCannotExpandWithoutBound)
{
    // Each level is a list holding the previous level ten times: 10^8 elements once expanded.
    QByteArray stream = B("\x8c\x01x\x94");
    for (int level = 1; level <= 8; ++level) {
        stream += '(';
        for (int i = 0; i < 10; ++i)
            stream += QByteArray("h") + char(level - 1);
        stream += "l\x94";
    }
    stream += '.';
    // The inner catch checks the message and rethrows, so EXPECT_THROW verifies the type while the
    // message is also checked.
    EXPECT_THROW(
        {
            try {
                kickstart::loadPickle(stream);
            } catch (const kickstart::Error &e) {
                EXPECT_NE(std::string(e.what()).find("too many shared references"), std::string::npos) << e.what();
                throw;
            }
        },
        kickstart::Error);
}

TEST(PickleReader, RefusesDataLargerThanAKickstartCanBe)
{
    // The eight length bytes are little-endian 0x200000, and exactly that many 'a' follow, then
    // STOP. The stream is therefore complete, and the refusal must come from the size limit and
    // not from truncation.
    const QByteArray big = B("\x8d") + QByteArray("\x00\x00\x20\x00\x00\x00\x00\x00", 8) + QByteArray(0x200000, 'a') + ".";
    EXPECT_THROW(kickstart::loadPickle(big), kickstart::Error);
}

}  // namespace
