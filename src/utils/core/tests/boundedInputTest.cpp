// The kickstart and manifest readers on what a path may name: both read a regular file (also
// through a link) and refuse devices, FIFOs, folders and files past their cap with the reason,
// before anything is read.
#include "tests/support/tempRoot.h"
#include "utils/core/kickstart.h"
#include "utils/core/moduleUtils.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Each enumerator is one kind of path handed to both readers. Good and LinkToGood must be read;
// the rest must be refused.
enum class Input { Good, LinkToGood, DevZero, Fifo, Folder, Oversize };

// One parameter row. label becomes the instance name, and a null refusal means the read must
// succeed.
struct InputCase {
    const char *label;
    Input input;
    const char *refusal;  // nothing when read; %1 is the reader's cap
};

class BoundedInputTest : public ::testing::TestWithParam<InputCase> {
protected:
    // The input for a reader: good content is a kickstart or a manifest; oversize is one byte
    // past the reader's cap.
    QString make(const QByteArray &good, qint64 cap)
    {
        // Files are made inside the fixture's own temporary folder, so every parameter run reuses
        // the name "input" without clashes.
        switch (GetParam().input) {
        case Input::Good: return testsupport::writeFile(dir, "input", good);
        case Input::LinkToGood: {
            const QString target = testsupport::writeFile(dir, "target", good);
            // The link points at a regular file, so the reader has to follow it and read the
            // target's content.
            EXPECT_TRUE(QFile::link(target, dir.filePath("input")));
            return dir.filePath("input");
        }
        case Input::DevZero: return QStringLiteral("/dev/zero");
        case Input::Fifo: {
            const QString path = dir.filePath("input");
            // No writer ever opens this FIFO. Opening it to read would block, so the reader has to
            // refuse it by file type before opening it.
            EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            return path;
        }
        // The temporary folder itself is the directory case.
        case Input::Folder: return dir.path();
        // This is exactly one byte over the cap, the smallest size that has to be refused.
        case Input::Oversize: return testsupport::writeFile(dir, "input", QByteArray(cap + 1, ' '));
        }
        // Not reached for the listed enumerators; it gives every path a return value.
        return QString();
    }
    static std::string refusal(qint64 cap)
    {
        // Puts the cap into the expected reason: "it is larger than %1 bytes" with cap 1048576
        // becomes "it is larger than 1048576 bytes".
        return QString::fromUtf8(GetParam().refusal).replace(QLatin1String("%1"), QString::number(cap)).toStdString();
    }
    QTemporaryDir dir;
};

TEST_P(BoundedInputTest, ManifestReader)
{
    // A minimal manifest with a version and an empty component table. kMaxManifestBytes is passed
    // so that Oversize goes one byte past the manifest reader's limit.
    const QString path = make("version = '7.5-1'\nall_components = {}\n", moduleUtils::kMaxManifestBytes);
    if (!GetParam().refusal) {
        const auto manifest = moduleUtils::loadModule(path);
        ASSERT_NE(manifest, nullptr);
        EXPECT_EQ(manifest->version(), QStringLiteral("7.5-1"));
        return;
    }
    try {
        moduleUtils::loadModule(path);
        // Getting here means a refused input was read. The catch below checks the whole message,
        // which puts the path before the reason.
        ADD_FAILURE() << "read " << path.toStdString();
    } catch (const moduleUtils::ManifestError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot read manifest '" + path.toStdString() + "': " + refusal(moduleUtils::kMaxManifestBytes));
    }
}

TEST_P(BoundedInputTest, KickstartReader)
{
    const Registration reg{{QStringLiteral("install_components"), QStringLiteral("['vexa-core']")}};
    // The content comes from the writer itself, so the good cases also check that dumpPickle
    // output reads back. 1 << 20 is the kickstart cap the test expects.
    const QString path = make(kickstart::dumpPickle(kickstart::kickstartItems(reg)), 1 << 20);
    if (!GetParam().refusal) {
        EXPECT_EQ(kickstart::readRegistration(path).value(QStringLiteral("install_components")),
                  QStringLiteral("['vexa-core']"));
        return;
    }
    try {
        kickstart::readRegistration(path);
        ADD_FAILURE() << "read " << path.toStdString();
    } catch (const kickstart::Error &error) {
        // Only kickstart::Error is caught; any other exception fails the test.
        EXPECT_EQ(std::string(error.what()), "the kickstart file cannot be used: " + refusal(1 << 20));
    }
}

// The lambda names each instance after its label, e.g.
// Inputs/BoundedInputTest.ManifestReader/devZero.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BoundedInputTest,
    ::testing::Values(InputCase{"goodFile", Input::Good, nullptr},
                      InputCase{"linkToAGoodFileIsFollowed", Input::LinkToGood, nullptr},
                      InputCase{"devZero", Input::DevZero, "it is not a regular file"},
                      InputCase{"fifoWithoutAWriter", Input::Fifo, "it is not a regular file"},
                      InputCase{"folder", Input::Folder, "it is a directory"},
                      InputCase{"oneBytePastTheCap", Input::Oversize, "it is larger than %1 bytes"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
