// The interpreter check: supported versions read from the API folder, the version an interpreter
// prints, the formatting of version sets and the warnings.
#include "stages/interpreterCheck.h"
#include "tests/support/tempRoot.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using interpreterCheck::Version;
using interpreterCheck::Versions;

// The versions are sorted first. Each run of consecutive minors within one major becomes
// "first-last", and runs are joined by ", ". A gap in minors or a change of major starts a new
// run, so 2.7 and 3.0 stay apart and 5.26 and 5.42 are listed separately.
TEST(InterpreterCheck, VersionSetsAreWrittenAsRuns)
{
    EXPECT_EQ(interpreterCheck::formatVersions(interpreterCheck::pythonFallback()), "3.6-3.14");
    EXPECT_EQ(interpreterCheck::formatVersions({{3, 13}, {3, 6}, {3, 8}, {3, 7}}), "3.6-3.8, 3.13");
    EXPECT_EQ(interpreterCheck::formatVersions(interpreterCheck::perlFallback()), "5.26, 5.42");
    EXPECT_EQ(interpreterCheck::formatVersions({{2, 7}, {3, 0}, {3, 1}}), "2.7, 3.0-3.1");
    EXPECT_EQ(interpreterCheck::formatVersions({}), "");
}

TEST(InterpreterCheck, SupportedVersionsComeFromTheApiFolderElseTheFallbacks)
{
    QTemporaryDir api;
    // Only the _vx<digits>.pyd files under python/vx are expected to count: _vx313 gives 3.13 and
    // _vx36 gives 3.6. The _vx27 file, the .bak copy, vx.py and the non-numeric perl folder 5x are
    // all expected to be left out, while the folder perl/542 gives 5.42.
    for (const char *file : {"python/vx/_vx313.pyd", "python/vx/_vx36.pyd", "python/vx/_vx27.pyd",
                             "python/vx/_vx313.pyd.bak", "python/vx/vx.py", "perl/542/x", "perl/5x/y"})
        testsupport::writeFile(api, QString::fromLatin1(file), "");
    const interpreterCheck::Supported found = interpreterCheck::supportedVersions(api.path());
    Versions python = found.python;
    // The order of the found versions is not fixed, so they are sorted before comparing.
    std::sort(python.begin(), python.end());
    EXPECT_EQ(python, (Versions{{3, 6}, {3, 13}}));
    EXPECT_EQ(found.perl, (Versions{{5, 42}}));

    QTemporaryDir onlyPython;
    testsupport::writeFile(onlyPython, QStringLiteral("python/vx/_vx312.pyd"), "");
    // Each language falls back on its own. A folder holding only Python modules still gives the
    // Perl fallback, and an empty path gives the Python fallback.
    EXPECT_EQ(interpreterCheck::supportedVersions(onlyPython.path()).perl, interpreterCheck::perlFallback());
    EXPECT_EQ(interpreterCheck::supportedVersions(QString()).python, interpreterCheck::pythonFallback());
}

TEST(InterpreterCheck, PrintedVersionsAreReadFromTheStart)
{
    // Leading blanks are skipped and anything after major.minor is ignored, so "5.42.0" reads as
    // 5.42. Any text before the number, as in "Python 3.12", gives no version.
    EXPECT_EQ(interpreterCheck::parseVersion("3.12\n"), Version(3, 12));
    EXPECT_EQ(interpreterCheck::parseVersion("  5.42.0"), Version(5, 42));
    EXPECT_FALSE(interpreterCheck::parseVersion("Python 3.12").has_value());
    EXPECT_FALSE(interpreterCheck::parseVersion("").has_value());
}

TEST(InterpreterCheck, WarningsForMissingAndIncompatibleInterpreters)
{
    QTemporaryDir api;
    testsupport::writeFile(api, QStringLiteral("python/vx/_vx313.pyd"), "");
    const interpreterCheck::Supported supported = interpreterCheck::supportedVersions(api.path());
    QStringList asked;
    // The runner is expected to be asked for python and then perl, and a nullopt answer means the
    // program was not found.
    const auto warnings = interpreterCheck::check(supported, [&asked](const QString &program, const QStringList &) {
        asked << program;
        return program == QLatin1String("python") ? std::optional<QString>(QStringLiteral("3.12\n")) : std::nullopt;
    });
    EXPECT_EQ(asked, (QStringList{"python", "perl"}));
    // Python printing 3.12 against the supported 3.13 is reported as incompatible, and Perl's
    // missing answer as not found. The text is the second member of each warning pair.
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings.at(0).second,
              "WARNING! Incompatible Python v3.12 in $PATH. Jobtypes that rely on Python will not function properly. "
              "Supported Python versions are: 3.13.");
    EXPECT_EQ(warnings.at(1).second,
              "WARNING! Perl not found in $PATH. Jobtypes that rely on Perl may not function properly.");
    // Perl is checked against its fallback because the folder holds no perl entry. The version
    // 5.42.1 matches 5.42 on major and minor, so no warning is made.
    const auto none = interpreterCheck::check(supported, [](const QString &program, const QStringList &) {
        return std::optional<QString>(program == QLatin1String("python") ? QStringLiteral("3.13") : QStringLiteral("5.42.1"));
    });
    EXPECT_TRUE(none.isEmpty());
}
