// boundedFile::read on what an input path may name: a regular file (directly or through a link),
// a device, a FIFO without a writer, a folder, a file past the cap, nothing at all.
#include "utils/base/boundedFile.h"

#include "tests/support/tempRoot.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

constexpr qint64 kCap = 1024;

struct InputCase {
    const char *label;
    // Makes the input in the folder; returns its path.
    std::function<QString(const QTemporaryDir &)> make;
    QByteArray expected;  // when read
    const char *error;    // when refused: the reason
};

QString fifo(const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

QString link(const QTemporaryDir &dir, const QString &target, const QString &name)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(QFile::link(target, path));
    return path;
}

class BoundedFileTest : public ::testing::TestWithParam<InputCase> {
};

TEST_P(BoundedFileTest, ReadsOnlyRegularFilesWithinTheCap)
{
    QTemporaryDir dir;
    const QString path = GetParam().make(dir);
    if (!GetParam().error) {
        EXPECT_EQ(boundedFile::read(path, kCap), GetParam().expected);
        return;
    }
    try {
        boundedFile::read(path, kCap);
        ADD_FAILURE() << "read " << path.toStdString();
    } catch (const boundedFile::Error &error) {
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BoundedFileTest,
    ::testing::Values(
        InputCase{"goodFile", [](const QTemporaryDir &d) { return testsupport::writeFile(d, "m.vmf", "version = '7.5-1'\n"); },
                  "version = '7.5-1'\n", nullptr},
        InputCase{"emptyFile", [](const QTemporaryDir &d) { return testsupport::writeFile(d, "m.vmf", ""); }, "", nullptr},
        InputCase{"exactlyTheCap", [](const QTemporaryDir &d) { return testsupport::writeFile(d, "m.vmf", QByteArray(kCap, 'x')); },
                  QByteArray(kCap, 'x'), nullptr},
        // A link is followed, as opening by name does; what it leads to must pass.
        InputCase{"linkToARegularFile",
                  [](const QTemporaryDir &d) { return link(d, testsupport::writeFile(d, "real.vmf", "x = 1\n"), "m.vmf"); },
                  "x = 1\n", nullptr},
        InputCase{"oneByteOverTheCap",
                  [](const QTemporaryDir &d) { return testsupport::writeFile(d, "m.vmf", QByteArray(kCap + 1, 'x')); },
                  {}, "it is larger than 1024 bytes"},
        InputCase{"deviceWithoutEnd", [](const QTemporaryDir &) { return QStringLiteral("/dev/zero"); }, {},
                  "it is not a regular file"},
        InputCase{"linkToADevice", [](const QTemporaryDir &d) { return link(d, "/dev/zero", "m.vmf"); }, {},
                  "it is not a regular file"},
        // No writer: opening it for reading would wait for ever.
        InputCase{"fifo", [](const QTemporaryDir &d) { return fifo(d, "m.vmf"); }, {}, "it is not a regular file"},
        InputCase{"folder", [](const QTemporaryDir &d) { return d.path(); }, {}, "it is a directory"},
        InputCase{"missing", [](const QTemporaryDir &d) { return d.filePath("missing.vmf"); }, {},
                  "cannot open it: No such file or directory"},
        InputCase{"danglingLink", [](const QTemporaryDir &d) { return link(d, d.filePath("gone"), "m.vmf"); }, {},
                  "cannot open it: No such file or directory"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
