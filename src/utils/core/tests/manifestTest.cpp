// Manifest files: statements, documentation and comments, refused statements, loading from disk,
// the version sort key and the accessors later code reads components and groups through.
#include "tests/support/tempRoot.h"
#include "utils/base/log.h"
#include "utils/core/moduleUtils.h"

#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using moduleUtils::Manifest;
using moduleUtils::ManifestError;

// Has a docstring, a comment and a blank line before the assignments. installer_version keeps its
// spaces, the second component has md5 None, a tuple grouping and no display, and group 's' has
// only an identifier. The last line assigns date again after ';' and adds epoch_note, so it tests
// both later assignments and two statements on one line.
const char *kSample = R"("""Vexa 7.5-1 release manifest."""
# Comments and blank lines are allowed.

version = '7.5-1'
date = '20260101'
installer_version = ' 5.0.0 '
all_components = {
    'Ubuntu-22.04-amd64': [
        {'name': 'vexa-core', 'display': 'Core', 'version': '7.5-1',
         'url': 'http://dl.example/7.5-1/vexa-core_7.5-1_amd64.deb',
         'md5': '0123456789abcdef0123456789abcdef', 'grouping': ['w', 's']},
        {'name': 'vexa-worker', 'version': '7.5-1', 'url': 'http://dl.example/w.deb',
         'md5': None, 'grouping': ('w',), 'exclusion': ['s'], 'dependencies': ['vexa-core']},
    ],
    'CENTOS-7-x86_64': [],
    'MACOS-14-universal': [],
}
component_groups = [
    {'identifier': 'w', 'display': 'Worker', 'name': 'worker'},
    {'identifier': 's'},
]
date = '20260102'; epoch_note = "two statements on a line"
)";

// A later assignment replaces an earlier one, so date reads 20260102, and text() returns values
// untrimmed. attribute() throws ManifestError for a name never assigned, while has() just answers
// false.
TEST(Manifest, ParsesStatementsAndKeepsTheLastAssignment)
{
    const auto m = moduleUtils::parseManifest(QString::fromUtf8(kSample), QStringLiteral("farm.vmf"));
    EXPECT_EQ(m->text(QStringLiteral("version")), QStringLiteral("7.5-1"));
    EXPECT_EQ(m->text(QStringLiteral("date")), QStringLiteral("20260102"));
    EXPECT_EQ(m->text(QStringLiteral("installer_version")), QStringLiteral(" 5.0.0 "));
    EXPECT_TRUE(m->has(QStringLiteral("epoch_note")));
    EXPECT_FALSE(m->has(QStringLiteral("epoch")));
    try {
        m->attribute(QStringLiteral("epoch"));
        ADD_FAILURE() << "no error for a missing attribute";
    } catch (const ManifestError &e) {
        EXPECT_STREQ(e.what(), "manifest has no attribute 'epoch'");
    }
    // "7.5-1" splits into major 7, minor 5, release 1 and an empty remainder.
    EXPECT_EQ(m->versionComponents(), (QVariantList{7LL, 5LL, 1LL, QString()}));
}

// Checks the defaults applied to components and groups: display falls back to "Unknown", md5 None
// gives an empty text, and a tuple grouping becomes a list. A group without a name takes its
// identifier as name.
TEST(Manifest, ComponentsAndGroupsWithTheirDefaults)
{
    const auto m = moduleUtils::parseManifest(QString::fromUtf8(kSample), QStringLiteral("farm.vmf"));
    // The keys come back sorted, not in file order: the file lists Ubuntu first, yet C and M sort
    // before U.
    EXPECT_EQ(m->osKeys(), (QStringList{QStringLiteral("CENTOS-7-x86_64"), QStringLiteral("MACOS-14-universal"),
                                        QStringLiteral("Ubuntu-22.04-amd64")}));
    const QList<moduleUtils::Component> components = m->componentRecords(QStringLiteral("Ubuntu-22.04-amd64"));
    ASSERT_EQ(components.size(), 2);
    EXPECT_EQ(components[0].name, QStringLiteral("vexa-core"));
    EXPECT_EQ(components[0].display, QStringLiteral("Core"));
    EXPECT_EQ(components[0].md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(components[0].grouping, (QStringList{QStringLiteral("w"), QStringLiteral("s")}));
    EXPECT_EQ(components[1].display, QStringLiteral("Unknown"));
    EXPECT_TRUE(components[1].md5.isEmpty());
    EXPECT_EQ(components[1].grouping, QStringList{QStringLiteral("w")});
    EXPECT_EQ(components[1].exclusion, QStringList{QStringLiteral("s")});
    EXPECT_EQ(components[1].dependencies, QStringList{QStringLiteral("vexa-core")});
    // An OS key absent from all_components gives an empty list rather than an error.
    EXPECT_TRUE(m->components(QStringLiteral("WIN32-5.0-x64")).isEmpty());

    const QList<moduleUtils::Group> groups = m->groups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].name, QStringLiteral("worker"));
    EXPECT_EQ(groups[1].identifier, QStringLiteral("s"));
    EXPECT_EQ(groups[1].display, QStringLiteral("Unknown"));
    EXPECT_EQ(groups[1].name, QStringLiteral("s"));
}

TEST(Manifest, RefusesStatementsThatAreNotAssignmentsOfLiterals)
{
    struct Bad {
        const char *source;
        const char *error;
    };
    const std::vector<Bad> cases = {
        {"import os\n", "line 1: import statements are not allowed"},
        {"version = '1'\nfrom os import system\n", "line 2: import statements are not allowed"},
        {"x = __import__('os')\n", "name '__import__' is not a literal"},
        {"os.system('rm -rf /')\n", "attribute access is not allowed"},
        {"print('hi')\n", "function calls are not allowed"},
        {"x = open('/etc/passwd').read()\n", "is not a literal"},
        {"x = [1,\n  2,\n  y]\n", "line 3: name 'y' is not a literal"},
        {"def f(): pass\n", "'def' statements are not allowed"},
        {"x = 1\n  y = 2\n", "line 2: unexpected indent"},
        {"a = b = 1\n", "name 'b' is not a literal"},
        {"x += 1\n", "unexpected '+'"},
        {"x: int = 1\n", "unexpected ':'"},
        {"a, b = 1, 2\n", "unexpected ','"},
        {"42\n", "a statement must assign a literal to a name"},
        {"True = 1\n", "only a name may be assigned to"},
        {"x = 1 y = 2\n", "unexpected name 'y'"},
        {"x = (1,\n", "'(' was never closed"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.source);
        try {
            moduleUtils::parseManifest(QString::fromUtf8(c.source), QStringLiteral("/srv/m/bad.vmf"));
            ADD_FAILURE() << "accepted";
        } catch (const ManifestError &e) {
            const std::string message = e.what();
            // rfind from position 0 returning 0 is a prefix test: the message must begin with this
            // text.
            EXPECT_EQ(message.rfind("'/srv/m/bad.vmf' is not a valid manifest, line ", 0), 0u) << message;
            EXPECT_NE(message.find(c.error), std::string::npos) << message;
        }
    }
}

// A manifest with one component carrying the given sha256 literal.
QString manifestWithSha256(const QString &literal)
{
    // The literal is pasted in as source text, so callers pass quoted text, None, a number or a
    // bytes literal.
    return QStringLiteral("all_components = {'Ubuntu-22.04-amd64': [\n"
                          "    {'name': 'vexa-core', 'url': 'http://dl.example/c.deb',\n"
                          "     'md5': '0123456789abcdef0123456789abcdef', 'sha256': %1},\n"
                          "]}\n")
        .arg(literal);
}

// The digest is stored in lower case, whatever case the manifest uses. None and a missing sha256
// key both leave it empty, meaning no check.
TEST(Manifest, ComponentSha256IsReadInLowerCase)
{
    const QString digest = QStringLiteral("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08");
    const auto m = moduleUtils::parseManifest(manifestWithSha256("'" + digest + "'"), QStringLiteral("m.vmf"));
    const auto components = m->componentRecords(QStringLiteral("Ubuntu-22.04-amd64"));
    ASSERT_EQ(components.size(), 1);
    EXPECT_EQ(components[0].sha256, digest.toLower());
    EXPECT_EQ(components[0].md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
    // None means no SHA-256 check, as for md5.
    const auto without = moduleUtils::parseManifest(manifestWithSha256("None"), QStringLiteral("m.vmf"));
    EXPECT_TRUE(without->componentRecords(QStringLiteral("Ubuntu-22.04-amd64"))[0].sha256.isEmpty());
    // A manifest without the key reads as before.
    const auto sample = moduleUtils::parseManifest(QString::fromUtf8(kSample), QStringLiteral("farm.vmf"));
    for (const auto &component : sample->componentRecords(QStringLiteral("Ubuntu-22.04-amd64")))
        EXPECT_TRUE(component.sha256.isEmpty());
}

// A text sha256 must be exactly 64 hex digits: 63, 65, a non-hex letter or a trailing space are
// refused, and the message quotes the bad value. A number or bytes literal gets a separate message
// asking for text. Errors name the component rather than a line.
TEST(Manifest, MalformedSha256IsRefusedWithTheComponentNamed)
{
    const QString hex63(63, QLatin1Char('a'));
    const std::vector<std::pair<QString, const char *>> cases = {
        {"'" + hex63 + "'", "sha256 must be 64 hexadecimal digits, got 'aaa"},
        {"'" + hex63 + "aa'", "sha256 must be 64 hexadecimal digits"},
        {"'" + hex63 + "g'", "sha256 must be 64 hexadecimal digits"},
        {"'" + hex63 + " '", "sha256 must be 64 hexadecimal digits"},
        {"''", "sha256 must be 64 hexadecimal digits, got ''"},
        {"0", "sha256 must be a text of 64 hexadecimal digits"},
        {"b'" + QString(64, QLatin1Char('a')) + "'", "sha256 must be a text of 64 hexadecimal digits"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        try {
            moduleUtils::parseManifest(manifestWithSha256(c.first), QStringLiteral("/srv/m/bad.vmf"));
            ADD_FAILURE() << "accepted";
        } catch (const ManifestError &e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("'/srv/m/bad.vmf' is not a valid manifest, component 'vexa-core': ", 0), 0u)
                << message;
            EXPECT_NE(message.find(c.second), std::string::npos) << message;
        }
    }
}

// Accepts string expressions as documentation (including concatenated strings), an indented
// comment line, a backslash continuation, and a blank line inside brackets. A lone ';' on its own
// line is refused.
TEST(Manifest, AllowsWhatPythonAllowsAroundStatements)
{
    const char *source = "'''doc'''\n\"more\" 'doc'\n\n  # indented comment\nx = \\\n  1\ny = [\n\n 2,  # c\n]\n;\n";
    // A lone ';' is not a statement in python either.
    EXPECT_THROW(moduleUtils::parseManifest(QString::fromUtf8(source), QStringLiteral("m")), ManifestError);
    // Removing ";\n" drops only the final line, since no other ';' ends a line here.
    const auto m = moduleUtils::parseManifest(QString::fromUtf8(source).remove(QStringLiteral(";\n")), QStringLiteral("m"));
    EXPECT_EQ(m->attribute(QStringLiteral("x")), QVariant(1LL));
    EXPECT_EQ(m->attribute(QStringLiteral("y")).toList(), QVariantList{2LL});
    // The count includes version_components, which appears even though this source assigns no
    // version.
    EXPECT_EQ(m->attributes.size(), 3);  // x, y and version_components
}

// A missing file or an empty path gives nullptr, while a directory path throws. A UTF-8 byte-order
// mark is skipped, loading logs the path, and a load error names the file.
TEST(Manifest, LoadModuleReadsFilesAndLogs)
{
    QTemporaryDir dir;
    EXPECT_EQ(moduleUtils::loadModule(dir.filePath(QStringLiteral("missing.vmf"))), nullptr);
    EXPECT_EQ(moduleUtils::loadModule(QString()), nullptr);
    EXPECT_THROW(moduleUtils::loadModule(dir.path()), ManifestError);

    const QString path = testsupport::writeFile(dir, QStringLiteral("m.vmf"),
                                                QByteArray("\xef\xbb\xbfversion = '7.10-0'\nall_components = {}\n"));
    vlog::Capture capture;
    const auto m = moduleUtils::loadModule(path);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(capture.contains(QStringLiteral("Loading module from file '%1'").arg(path)));
    EXPECT_EQ(m->version(), QStringLiteral("7.10-0"));
    EXPECT_EQ(m->path(), path);

    // Text is read as the locale's encoding (UTF-8 here) unless a byte-order mark says otherwise.
    const QString utf8 = testsupport::writeFile(dir, QStringLiteral("utf8.vmf"), "name = 'Vexa \xe2\x80\x93 \xc3\xa9'\n");
    EXPECT_EQ(moduleUtils::loadModule(utf8)->text(QStringLiteral("name")), QStringLiteral("Vexa \u2013 \u00e9"));
    const QString source = QStringLiteral("name = '\u20ac'\n");
    // The FF FE mark announces UTF-16 little-endian text.
    QByteArray utf16("\xff\xfe", 2);
    // Appends the string's UTF-16 code units as raw bytes, two per unit.
    utf16.append(reinterpret_cast<const char *>(source.utf16()), source.size() * 2);
    const QString utf16Path = testsupport::writeFile(dir, QStringLiteral("utf16.vmf"), utf16);
    EXPECT_EQ(moduleUtils::loadModule(utf16Path)->text(QStringLiteral("name")), QStringLiteral("\u20ac"));

    const QString bad = testsupport::writeFile(dir, QStringLiteral("bad.vmf"), "import os\n");
    try {
        moduleUtils::loadModule(bad);
        ADD_FAILURE() << "accepted";
    } catch (const ManifestError &e) {
        EXPECT_NE(std::string(e.what()).find(bad.toStdString()), std::string::npos) << e.what();
    }
}

// A version matches only with the shape major.minor-release, and whatever follows becomes the text
// remainder. Leading text is skipped, so "vexa-7.5-12 beta" gives 7, 5, 12 and " beta". "latest",
// "7.5" and empty text give an empty list, and so does a non-text value.
TEST(VersionComponents, FollowThePattern)
{
    struct Case {
        QString version;
        QVariantList expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("7.5-1"), {7LL, 5LL, 1LL, QString()}},
        {QStringLiteral("6.10-2a"), {6LL, 10LL, 2LL, QStringLiteral("a")}},
        {QStringLiteral("7.5-1.3"), {7LL, 5LL, 1LL, QStringLiteral(".3")}},
        {QStringLiteral("vexa-7.5-12 beta"), {7LL, 5LL, 12LL, QStringLiteral(" beta")}},
        {QStringLiteral("latest"), {}},
        {QStringLiteral("7.5"), {}},
        {QString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        EXPECT_EQ(moduleUtils::versionComponents(c.version), c.expected);
    }
    EXPECT_EQ(moduleUtils::versionComponents(QVariant(7LL)), QVariantList());
}

TEST(VersionComponents, SortNewestFirstWithTheEmptyTupleLowest)
{
    QStringList versions{QStringLiteral("7.5-1"), QStringLiteral("latest"), QStringLiteral("7.10-0"),
                         QStringLiteral("6.10-2a"), QStringLiteral("6.10-2"), QStringLiteral("7.5-1.3")};
    // Returning true when a compares above b sorts newest first. Numbers compare as integers (7.10
    // over 7.5), and a remainder such as ".3" or "a" ranks above an empty one.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) {
        return moduleUtils::compareVersionComponents(moduleUtils::versionComponents(a),
                                                     moduleUtils::versionComponents(b)) > 0;
    });
    EXPECT_EQ(versions, (QStringList{QStringLiteral("7.10-0"), QStringLiteral("7.5-1.3"), QStringLiteral("7.5-1"),
                                     QStringLiteral("6.10-2a"), QStringLiteral("6.10-2"), QStringLiteral("latest")}));
    EXPECT_EQ(moduleUtils::compareVersionComponents({}, {}), 0);
    // The empty list from an unparsable version ranks below even 0.0-0, so such versions sort
    // last.
    EXPECT_LT(moduleUtils::compareVersionComponents({}, moduleUtils::versionComponents(QStringLiteral("0.0-0"))), 0);
}

}  // namespace
