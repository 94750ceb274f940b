/*
 * Checks the vlog logger: the line layout of each style, which levels each style lets through to a
 * sink, that a Capture sees debug lines the style hides, the form of the running line, and lines
 * held back from standard error until the hold ends. Style and sink are global, so each test that
 * changes them sets Default and an empty sink again before it ends.
 */
#include "utils/base/log.h"

#include <QFile>
#include <QPair>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// One parameterized case: the style and level handed to formatLine, and a regex the formatted line
// must fit from start to end; name becomes the case's test suffix.
struct LayoutCase {
    const char *name;
    vlog::Style style;
    vlog::Level level;
    const char *pattern;  // the whole line must match
};

class LogLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LogLayout, FormatsTheLineOfItsStyle)
{
    const LayoutCase &c = GetParam();
    const QString line = vlog::formatLine(c.style, c.level, "/src/utils/moduleUtils.cpp",
                                          "loadModule", QStringLiteral("hello world"));
    // anchoredPattern makes a match span the whole line, so any extra text before or after it
    // fails the case.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(QString::fromUtf8(c.pattern)));
    EXPECT_TRUE(pattern.match(line).hasMatch()) << line.toStdString();
}

// The Debug case expects the path cut down to 'moduleUtils' with the function and thread named;
// the Quiet case expects a date, a time and milliseconds before the level.
INSTANTIATE_TEST_SUITE_P(
    Styles, LogLayout,
    ::testing::Values(
        LayoutCase{"default", vlog::Style::Default, vlog::Level::Info, R"(INFO: hello world)"},
        LayoutCase{"debug", vlog::Style::Debug, vlog::Level::Warning,
                   R"(WARNING \(moduleUtils:loadModule\): hello world \(MainThread\))"},
        LayoutCase{"quiet", vlog::Style::Quiet, vlog::Level::Critical,
                   R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} CRITICAL: hello world)"}),
    [](const auto &info) { return std::string(info.param.name); });

// Quiet hides Info but passes Warning, and Default hides Debug but passes Info, so two of the four
// lines arrive; the Quiet line starts with a timestamp, so it is checked with endsWith rather than
// equality.
TEST(Log, LowestLevelFollowsTheStyle)
{
    QStringList written;
    vlog::setSink([&](vlog::Level, const QString &line) { written << line; });
    vlog::configure(vlog::Style::Quiet);
    VLOG_INFO(QStringLiteral("hidden"));
    VLOG_WARNING(QStringLiteral("shown"));
    vlog::configure(vlog::Style::Default);
    VLOG_DEBUG(QStringLiteral("hidden too"));
    VLOG_INFO(QStringLiteral("info shown"));
    vlog::setSink({});
    EXPECT_EQ(written.size(), 2);
    EXPECT_TRUE(written.value(0).endsWith(QStringLiteral("WARNING: shown")));
    EXPECT_EQ(written.value(1), QStringLiteral("INFO: info shown"));
}

TEST(Log, CaptureSeesEveryLevel)
{
    vlog::configure(vlog::Style::Quiet);
    vlog::Capture capture;
    VLOG_DEBUG(QStringLiteral("a debug line"));
    vlog::configure(vlog::Style::Default);
    EXPECT_TRUE(capture.contains(QStringLiteral("a debug line")));
}

// Two arguments give 'owner running operation.'; a third, even an empty one, is added in
// parentheses, as 'users ()' shows. The caller shows as logTest:TestBody, the function the TEST
// macro defines for the body.
TEST(Log, RunningLineNamesOwnerOperationAndCallerAtDebug)
{
    QList<QPair<vlog::Level, QString>> written;
    vlog::setSink([&](vlog::Level level, const QString &line) { written.append({level, line}); });
    vlog::configure(vlog::Style::Debug);
    VLOG_RUNNING(QStringLiteral("X"), QStringLiteral("y"));
    VLOG_RUNNING(QStringLiteral("Program (staticmethod)"), QStringLiteral("install"), QStringLiteral("a b.deb"));
    VLOG_RUNNING(QStringLiteral("User (staticmethod)"), QStringLiteral("users"), QString());
    // Placeholders inside the values stay as they are.
    VLOG_RUNNING(QStringLiteral("%2"), QStringLiteral("%1"), QStringLiteral("%3 done"));
    vlog::configure(vlog::Style::Default);
    // Running lines are Debug level, so at Default this one is dropped and the sink holds only the
    // four expected lines.
    VLOG_RUNNING(QStringLiteral("Hidden"), QStringLiteral("belowInfo"));
    vlog::setSink({});

    const QStringList expected = {
        QStringLiteral("DEBUG (logTest:TestBody): X running y. (MainThread)"),
        QStringLiteral("DEBUG (logTest:TestBody): Program (staticmethod) running install (a b.deb). (MainThread)"),
        QStringLiteral("DEBUG (logTest:TestBody): User (staticmethod) running users (). (MainThread)"),
        QStringLiteral("DEBUG (logTest:TestBody): %2 running %1 (%3 done). (MainThread)"),
    };
    ASSERT_EQ(written.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(written[i].first, vlog::Level::Debug) << i;
        EXPECT_EQ(written[i].second, expected[i]);
    }
}

// Standard error pointed at a file while it lives, so a test can read what reached it.
class StderrToFile {
public:
    // Flushes first so output buffered before the swap still reaches the real stderr; dup keeps
    // the original descriptor, and once dup2 points descriptor 2 at the file the extra descriptor
    // is closed.
    explicit StderrToFile(const QString &path)
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile()
    {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

// Flushes stdio before reading so nothing still buffered is missed; a file that cannot be opened
// reads as empty.
QByteArray contents(const QString &path)
{
    std::fflush(stderr);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Log, HeldLinesReachTheTerminalOnlyWhenTheHoldEndsAndInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stderr"));
    vlog::configure(vlog::Style::Default);
    StderrToFile redirect(path);

    // While the hold is on, lines are kept back; ending it writes them in their order, and later
    // lines go straight out.
    vlog::holdTerminalLines(true);
    VLOG_ERROR(QStringLiteral("first failure"));
    VLOG_INFO(QStringLiteral("then this"));
    EXPECT_EQ(contents(path), QByteArray());
    vlog::holdTerminalLines(false);
    EXPECT_EQ(contents(path), QByteArray("ERROR: first failure\nINFO: then this\n"));

    VLOG_WARNING(QStringLiteral("not held"));
    EXPECT_EQ(contents(path), QByteArray("ERROR: first failure\nINFO: then this\nWARNING: not held\n"));
}

}  // namespace
