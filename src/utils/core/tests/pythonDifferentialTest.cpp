// Differential tests against python3 itself: what python's pickle writes, the kickstart reader
// reads to the same values; what the kickstart writer writes is byte for byte python's
// pickle.dumps(d, protocol=5); literals that ast.literal_eval accepts read to the same values and
// the ones it refuses are refused. The corpora come from the scripts in src/tests/support.
#include "utils/core/tests/pyCanonical.h"
#include "utils/core/kickstart.h"
#include "utils/core/literalReader.h"
#include "utils/core/moduleUtils.h"
#include "utils/core/pyValue.h"

#include <gtest/gtest.h>

namespace {

using testsupport::canonical;

// The whole byte array as UTF-8 (QString::fromUtf8(QByteArray) would stop at a NUL byte).
QString utf8(const QByteArray &bytes)
{
    // Passing the size decodes every byte, NULs included.
    return QString::fromUtf8(bytes.constData(), bytes.size());
}
using testsupport::runPythonSupport;

// Texts of the writer corpus, which may hold lone surrogates.
QString surrogatePassText(const QByteArray &bytes)
{
    QString text;
    // A failed decode records a test failure naming the bytes in hex, but the function still
    // returns whatever text it got.
    EXPECT_TRUE(pyvalue::decodeUtf8(bytes, &text, true)) << bytes.toHex().toStdString();
    return text;
}

QList<QByteArray> corpusLines(const QString &script, const QStringList &arguments)
{
    // The output ends with a newline, so the split leaves an empty last element; dropping trailing
    // empties keeps it from being read as a corpus entry.
    QList<QByteArray> lines = runPythonSupport(script, arguments).split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

TEST(PythonDifferential, ReaderReadsWhatPythonPicklesWithEveryProtocol)
{
    // Each "read" line is three space-separated fields: the protocol number, the pickle stream in
    // hex and its canonical text.
    const QList<QByteArray> lines = corpusLines(QStringLiteral("pickleCorpus.py"), {QStringLiteral("read")});
    // A lower bound on the corpus size makes a script that prints little or nothing fail, instead
    // of passing vacuously.
    ASSERT_GT(lines.size(), 1000);
    int perProtocol[6] = {};
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        ASSERT_EQ(fields.size(), 3) << line.left(80).toStdString();
        const int protocol = fields[0].toInt();
        const QByteArray stream = QByteArray::fromHex(fields[1]);
        SCOPED_TRACE("protocol " + std::to_string(protocol) + ": " + fields[1].left(120).toStdString());
        try {
            EXPECT_EQ(canonical(kickstart::loadPickle(stream)), QString::fromLatin1(fields[2]));
            // Only streams that loaded without throwing are counted toward their protocol.
            ++perProtocol[protocol];
        } catch (const kickstart::Error &e) {
            ADD_FAILURE() << e.what();
        }
    }
    // Each protocol from 0 to 5 must have more than 100 successful reads, so a corpus that drops a
    // protocol fails here.
    for (int protocol = 0; protocol <= 5; ++protocol)
        EXPECT_GT(perProtocol[protocol], 100) << "protocol " << protocol;
}

TEST(PythonDifferential, WriterWritesPythonsProtocol5Bytes)
{
    const QList<QByteArray> lines = corpusLines(QStringLiteral("pickleCorpus.py"), {QStringLiteral("write")});
    ASSERT_GT(lines.size(), 40);
    for (const QByteArray &line : lines) {
        // A "write" line holds the expected pickle in hex, a space, then comma-separated key:value
        // pairs of hex UTF-8 texts; empty pairs are skipped, so a dictionary with no items gives
        // an empty list.
        const int space = line.indexOf(' ');
        const QByteArray expected = QByteArray::fromHex(line.left(space));
        QList<QPair<QString, QString>> items;
        for (const QByteArray &pair : line.mid(space + 1).split(',')) {
            if (pair.isEmpty())
                continue;
            const QList<QByteArray> kv = pair.split(':');
            items.append({surrogatePassText(QByteArray::fromHex(kv[0])),
                          surrogatePassText(QByteArray::fromHex(kv[1]))});
        }
        SCOPED_TRACE(line.left(120).toStdString());
        const QByteArray written = kickstart::dumpPickle(items);
        // The size check gives a short message on its own; the byte comparison below prints the
        // first 200 bytes of both sides in hex.
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << "ours:   " << written.left(200).toHex().toStdString()
                                         << "\npython: " << expected.left(200).toHex().toStdString();
    }
}

TEST(PythonDifferential, LiteralsAgreeWithAstLiteralEval)
{
    const QList<QByteArray> lines = corpusLines(QStringLiteral("literalCorpus.py"), {});
    ASSERT_GT(lines.size(), 1000);
    int accepted = 0, refused = 0;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // value(1) returns an empty array for a line with one field instead of indexing past the
        // end.
        const QString source = utf8(QByteArray::fromHex(fields.value(1)));
        SCOPED_TRACE(source.left(200).toStdString());
        // "OK" lines carry the canonical value in the third field; every other first field marks a
        // literal that python refuses.
        if (fields[0] == "OK") {
            ++accepted;
            try {
                EXPECT_EQ(canonical(moduleUtils::parseLiteral(source)), QString::fromLatin1(fields.value(2)));
            } catch (const moduleUtils::ManifestError &e) {
                ADD_FAILURE() << "refused what python accepts: " << e.what();
            }
        } else {
            ++refused;
            try {
                // Only ManifestError counts as a refusal; any other exception type escapes and
                // fails the test.
                const QVariant v = moduleUtils::parseLiteral(source);
                ADD_FAILURE() << "accepted what python refuses, as " << canonical(v).toStdString();
            } catch (const moduleUtils::ManifestError &) {
            }
        }
    }
    // Both totals must exceed 500, so the corpus exercises accepting and refusing alike.
    EXPECT_GT(accepted, 500);
    EXPECT_GT(refused, 500);
}

// Manifest files as python's module syntax reads them: blank lines, blanks at the end, form feeds
// and tabs in indents, comments, continuations and named characters.
TEST(PythonDifferential, ManifestFilesAgreeWithPythonsModuleSyntax)
{
    const QList<QByteArray> lines = corpusLines(QStringLiteral("moduleCorpus.py"), {});
    ASSERT_GT(lines.size(), 300);
    int accepted = 0, refused = 0;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const QString source = utf8(QByteArray::fromHex(fields.value(1)));
        SCOPED_TRACE(source.toStdString());
        if (fields[0] == "OK") {
            ++accepted;
            try {
                QVariantList pairs;
                // Each name and value pair becomes a two-item tuple, so the list's text has the
                // form [(name,value),...] and matches the corpus.
                for (const auto &assignment : literalReader::parseAssignments(source))
                    pairs << pyvalue::tuple({assignment.first, assignment.second});
                EXPECT_EQ(canonical(pairs), QString::fromLatin1(fields.value(2)));
            } catch (const literalReader::SyntaxError &e) {
                ADD_FAILURE() << "refused what python accepts: " << e.what();
            }
        } else {
            ++refused;
            EXPECT_THROW(literalReader::parseAssignments(source), literalReader::SyntaxError);
        }
    }
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
