// Choosing the manifest key for this machine, and the fallback when the manifest has none for it.
#include "stages/genericBase.h"
#include "tests/support/tempRoot.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/core/moduleUtils.h"

#include <gtest/gtest.h>

namespace {

// Builds a manifest with only an all_components mapping, each given key mapped to an empty
// component list and kept in the given order.
moduleUtils::Manifest manifestWithKeys(const QStringList &keys)
{
    moduleUtils::Mapping all;
    for (const QString &key : keys)
        all.items.append({QVariant(key), QVariant(QVariantList())});
    moduleUtils::Manifest manifest;
    manifest.attributes.insert(QStringLiteral("all_components"), QVariant::fromValue(all));
    return manifest;
}

// One row of the selection table: the os-release text for the host, the keys the manifest offers,
// and the key expected back. The expected key is "invalid" when none fits, and label names the
// generated test.
struct KeyCase {
    const char *label;
    const char *osRelease;
    QStringList manifestKeys;
    const char *expected;
};

class ManifestKeySelection : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ManifestKeySelection, PicksKeyOrInvalid)
{
    // The table's keys carry 64-bit architecture suffixes, so the cases are skipped in a 32-bit
    // program.
    if (!platform::is64BitProgram())
        GTEST_SKIP() << "the table is written for a 64-bit program";
    const KeyCase &c = GetParam();
    QTemporaryDir root;
    // Both scoped objects last until the end of the test body. The platform override makes the
    // host Linux, and the os-release text is written under the temporary root set here.
    osPaths::ScopedRoot scoped(root.path());
    platform::ScopedOverride onLinux(platform::Os::Linux);
    testsupport::writeFile(root, QStringLiteral("etc/os-release"), c.osRelease);
    // The support address is set in the environment only around the call, because it is expected
    // inside the unsupported-OS message.
    qputenv("VEXA_SUPPORT_EMAIL", "help@farm.test");
    vlog::Capture capture;
    const QString key = GenericBase::determineSelectedManifestOSKey(manifestWithKeys(c.manifestKeys));
    qunsetenv("VEXA_SUPPORT_EMAIL");
    EXPECT_EQ(key, QString::fromUtf8(c.expected));
    // Exactly one of two log lines is expected: the unsupported-OS message when the answer is
    // "invalid", otherwise the line naming the chosen key.
    const bool invalid = key == QLatin1String("invalid");
    EXPECT_EQ(capture.contains(QStringLiteral(
                  "Unsupported OS w/o possible recovery. Contact help@farm.test for support.")),
              invalid);
    if (!invalid) {
        EXPECT_TRUE(capture.contains(
            QStringLiteral("manifest os selection determined to be: %1").arg(key)));
    }
}

const char *const kCentOs7 = "NAME=\"CentOS Linux\"\nVERSION_ID=\"7\"\n";
const char *const kRhel92 = "NAME=\"Red Hat Enterprise Linux\"\nVERSION_ID=\"9.2\"\n";

INSTANTIATE_TEST_SUITE_P(
    Keys, ManifestKeySelection,
    ::testing::Values(
        KeyCase{"ExactKey", kCentOs7, {"RHEL_Server-7-x86_64", "CENTOS-7-x86_64"}, "CENTOS-7-x86_64"},
        KeyCase{"CentOsTakesRhelServer", kCentOs7, {"RHEL_Server-7-x86_64", "Ubuntu-22.04-amd64"},
                "RHEL_Server-7-x86_64"},
        KeyCase{"RedHatFindsNoMatch", kRhel92, {"RHEL_Server-9.2-x86_64", "CENTOS-9.2-x86_64"},
                "invalid"},
        KeyCase{"RedHatExactCapitalKey", kRhel92, {"RHEL_SERVER-9.2-x86_64"}, "RHEL_SERVER-9.2-x86_64"},
        KeyCase{"NoKeyForHost", "NAME=Ubuntu\nVERSION_ID=24.04\n", {"Ubuntu-22.04-amd64"}, "invalid"},
        KeyCase{"DebianKey", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
                {"Ubuntu-22.04-amd64", "Debian-12-amd64"}, "Debian-12-amd64"},
        KeyCase{"EmptyManifest", kCentOs7, {}, "invalid"}),
    [](const auto &info) { return std::string(info.param.label); });

// Without the choice flag, a key that cannot fit the host gives status "invalid", no choices, and
// exactly one log message, which is the unsupported-OS line.
TEST(HandleMismatchedOS, WithoutChoiceLogsSupportAndIsInvalid)
{
    vlog::Capture capture;
    const GenericBase::MismatchedOs answer =
        GenericBase::handleMismatchedOS(manifestWithKeys({QStringLiteral("WIN32-5.0-x64")}));
    EXPECT_EQ(answer.status, QStringLiteral("invalid"));
    EXPECT_TRUE(answer.choices.isEmpty());
    EXPECT_EQ(capture.messages().size(), 1);
    EXPECT_TRUE(capture.messages().value(0).startsWith(
        QStringLiteral("Unsupported OS w/o possible recovery. Contact ")));
}

// With the choice flag, the status is "warn" and no unsupported-OS message is logged. The choices
// start with the "Select alternate..." entry, followed by the keys.
TEST(HandleMismatchedOS, ChoiceOffersEveryKeyInCodeOrder)
{
    platform::ScopedOverride mac(platform::Os::MacOS);
    vlog::Capture capture;
    const GenericBase::MismatchedOs single =
        GenericBase::handleMismatchedOS(manifestWithKeys({QStringLiteral("WIN32-5.0-x64")}), true);
    EXPECT_EQ(single.status, QStringLiteral("warn"));
    EXPECT_EQ(single.choices, (QStringList{"Select alternate...", "WIN32-5.0-x64"}));
    EXPECT_EQ(single.chosen, 1) << "a single key is selected";
    EXPECT_TRUE(capture.messages().filter(QStringLiteral("Unsupported OS")).isEmpty());

    const GenericBase::MismatchedOs several = GenericBase::handleMismatchedOS(
        manifestWithKeys({QStringLiteral("b-1-x"), QStringLiteral("Ubuntu-22.04-amd64"),
                          QStringLiteral("CENTOS-7-x86_64"), QStringLiteral("a-1-x")}),
        true);
    EXPECT_EQ(several.status, QStringLiteral("warn"));
    // The keys are listed in plain code-point order, whatever their order in the manifest. So the
    // uppercase CENTOS and Ubuntu keys come before the lowercase a-1-x and b-1-x.
    EXPECT_EQ(several.choices, (QStringList{"Select alternate...", "CENTOS-7-x86_64", "Ubuntu-22.04-amd64",
                                            "a-1-x", "b-1-x"}));
    // A lone key is preselected at index 1, while with several keys the index stays 0 on the
    // "Select alternate..." entry.
    EXPECT_EQ(several.chosen, 0) << "with several keys none is chosen for the user";
}

}  // namespace
