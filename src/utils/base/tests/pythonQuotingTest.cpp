// Python-style quoting of a text: the written forms the kickstart lists, the farm's literals and
// the manifest keys shared before they had one writer, and python3 itself as the judge of both
// the form and the reading back.
#include "utils/base/pythonQuoting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using pythonQuoting::repr;

struct ReprCase {
    const char *label;
    QString text;
    QString written;
};

TEST(PythonQuoting, WritesEachTextAsPythonsReprDoes)
{
    const ReprCase cases[] = {
        {"empty", QString(), QStringLiteral("''")},
        {"plain name", QStringLiteral("vexa-core"), QStringLiteral("'vexa-core'")},
        {"single quote takes double quotes", QStringLiteral("it's"), QStringLiteral("\"it's\"")},
        {"double quotes stay bare", QStringLiteral("say \"hi\""), QStringLiteral("'say \"hi\"'")},
        {"both quotes escape the single one", QStringLiteral("o'k \"x\""), QStringLiteral("'o\\'k \"x\"'")},
        {"backslashes doubled", QStringLiteral("C:\\vexa\\"), QStringLiteral("'C:\\\\vexa\\\\'")},
        {"quote and backslash", QStringLiteral("o'k\\"), QStringLiteral("\"o'k\\\\\"")},
        {"line breaks and tab", QStringLiteral("line\nbreak\r\ttab"), QStringLiteral("'line\\nbreak\\r\\ttab'")},
        {"other controls as hex", QStringLiteral("bell\x07" "esc\x1b" "del\x7f"),
         QStringLiteral("'bell\\x07esc\\x1bdel\\x7f'")},
        {"nul", QString(QChar(0)), QStringLiteral("'\\x00'")},
        {"beyond ascii kept", QStringLiteral("caf\u00e9 \u4e16 \U0001F600"),
         QStringLiteral("'caf\u00e9 \u4e16 \U0001F600'")},
        {"space and tilde kept", QStringLiteral(" ~"), QStringLiteral("' ~'")},
    };
    for (const ReprCase &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(repr(c.text), c.written);
    }
}

// Every ASCII character alone and inside texts, quotes in every mix, and printable characters
// beyond ASCII: python3 gives each the same repr and reads the written form back to the text.
TEST(PythonQuoting, Python3AgreesAndReadsEveryWrittenFormBack)
{
    QStringList texts{QString(), QStringLiteral("'\""), QStringLiteral("\"'"), QStringLiteral("''"),
                      QStringLiteral("\\'"), QStringLiteral("a\\nb"), QStringLiteral("caf\u00e9 \u4e16 \U0001F600")};
    for (ushort code = 0; code < 0x80; ++code) {
        texts << QString(QChar(code));
        texts << QStringLiteral("x") + QChar(code) + QStringLiteral("'y");
    }
    QJsonArray pairs;
    for (const QString &text : texts)
        pairs.append(QJsonArray{text, repr(text)});

    const char *script =
        "import ast, json, sys\n"
        "for text, written in json.load(sys.stdin):\n"
        "    if repr(text) != written or ast.literal_eval(written) != text:\n"
        "        print(json.dumps([text, written, repr(text)]))\n";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    ASSERT_TRUE(python.waitForStarted(10000)) << "python3 is needed (scripts/install-deps.sh installs it)";
    python.write(QJsonDocument(pairs).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput(), QByteArray()) << "texts python3 writes or reads otherwise";
}

}  // namespace
