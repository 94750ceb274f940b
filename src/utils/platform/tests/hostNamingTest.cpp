// Naming the host and choosing its manifest key, against distribution files under a temporary root.
#include "tests/support/tempRoot.h"
#include "utils/platform/commonUtils.h"
#include "utils/platform/hostNaming.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"

#include <gtest/gtest.h>

namespace {

// One row of the distribution table: the release files to write under the temporary root, where
// nullptr leaves a file out, and the name, version and manifest key that detection must give back.
struct HostCase {
    const char *label;
    const char *lsbRelease;  // nullptr: no such file
    const char *osRelease;   // nullptr: no such file
    const char *name;
    const char *version;
    // The key joins the name, the version cut to two dot parts, and an architecture suffix; the
    // rows show amd64 only where the name comes out as Ubuntu or Debian, so Raspbian with
    // ID_LIKE=debian still gets x86_64.
    const char *key;  // for a 64-bit program
};

const HostCase kHosts[] = {
    {"UbuntuFromLsb",
     "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"
     "DISTRIB_DESCRIPTION=\"Ubuntu 22.04.3 LTS\"\n",
     "NAME=\"Something Else\"\nVERSION_ID=\"1\"\n", "Ubuntu", "22.04", "Ubuntu-22.04-amd64"},
    {"UbuntuLsbBlanksAndCase", "distrib_id = Ubuntu  \nDISTRIB_RELEASE =  20.04\nDistrib_Codename=focal\n",
     nullptr, "Ubuntu", "20.04", "Ubuntu-20.04-amd64"},
    {"UbuntuFromOsRelease", nullptr,
     "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nVERSION_CODENAME=jammy\nID=ubuntu\n", "Ubuntu", "22.04",
     "Ubuntu-22.04-amd64"},
    {"CentOS7", nullptr, "NAME=\"CentOS Linux\"\nVERSION=\"7 (Core)\"\nID=\"centos\"\nVERSION_ID=\"7\"\n",
     "CENTOS", "7", "CENTOS-7-x86_64"},
    {"RedHat92", nullptr,
     "NAME=\"Red Hat Enterprise Linux\"\nVERSION_ID=\"9.2\"\nID=\"rhel\"\n", "RHEL_SERVER", "9.2",
     "RHEL_SERVER-9.2-x86_64"},
    {"Rocky93", nullptr, "NAME=\"Rocky Linux\"\nVERSION_ID=\"9.3\"\nID=\"rocky\"\n", "ROCKY", "9.3",
     "ROCKY-9.3-x86_64"},
    {"OpenSuseLeap", nullptr, "NAME=\"openSUSE Leap\"\nVERSION_ID=\"15.5\"\nID=\"opensuse-leap\"\n",
     "OPENSUSE LEAP", "15.5", "OPENSUSE LEAP-15.5-x86_64"},
    {"OpenSuseBare", nullptr, "NAME=openSUSE\nVERSION_ID=42.3.1\n", "SUSE", "42.3.1", "SUSE-42.3-x86_64"},
    {"Debian12", nullptr,
     "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
     "VERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n",
     "Debian", "12", "Debian-12-amd64"},
    {"SingleQuotedValues", nullptr, "NAME='Rocky Linux'\nVERSION_ID='8.9'\n", "ROCKY", "8.9",
     "ROCKY-8.9-x86_64"},
    {"LsbWithoutCodenameFallsBack", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\n",
     "NAME=\"Rocky Linux\"\nVERSION_ID=\"9.3\"\n", "ROCKY", "9.3", "ROCKY-9.3-x86_64"},
    {"LsbWithEmptyCodenameFallsBack", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=\n",
     "NAME=\"CentOS Linux\"\nVERSION_ID=\"7\"\n", "CENTOS", "7", "CENTOS-7-x86_64"},
    {"NoFilesAtAll", nullptr, nullptr, "", "", "--x86_64"},
    {"Raspbian11", nullptr,
     "PRETTY_NAME=\"Raspbian GNU/Linux 11 (bullseye)\"\nNAME=\"Raspbian GNU/Linux\"\nVERSION_ID=\"11\"\n"
     "ID=raspbian\nID_LIKE=debian\n",
     "Raspbian", "11", "Raspbian-11-x86_64"},
    {"KaliLowerCaseSuffix", nullptr, "NAME=\"Kali gnu/linux\"\nVERSION_ID=\"2024.1\"\nID=kali\n", "Kali",
     "2024.1", "Kali-2024.1-x86_64"},
    {"SlashesInNameAndVersion", nullptr, "NAME=\"Acme/OS\"\nVERSION_ID=\"bookworm/sid\"\n", "ACME/OS",
     "bookworm/sid", "ACME_OS-bookworm_sid-x86_64"},
};

// Each parameterised test gets a fresh temporary root. All path lookups are redirected into that
// root, and the platform is forced to Linux, so detection reads only the files that SetUp writes.
class HostNaming : public ::testing::TestWithParam<HostCase> {
protected:
    // Only the files that the row names are written. A missing file is how a row exercises the
    // fallback from lsb-release to os-release, or the case with no files at all.
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before any file is written if the temporary directory
        // could not be created.
        ASSERT_TRUE(root_.isValid());
        const HostCase &c = GetParam();
        if (c.lsbRelease)
            testsupport::writeFile(root_, QStringLiteral("etc/lsb-release"), c.lsbRelease);
        if (c.osRelease)
            testsupport::writeFile(root_, QStringLiteral("etc/os-release"), c.osRelease);
    }

    QTemporaryDir root_;
    // Members are built in declaration order, so root_ exists before its path is handed to the
    // scoped root. They are destroyed in reverse order, so the path and platform overrides end
    // before the directory is removed.
    osPaths::ScopedRoot scopedRoot_{root_.path()};
    platform::ScopedOverride onLinux_{platform::Os::Linux};
};

TEST_P(HostNaming, NameVersionAndKey)
{
    // Every key in the table ends in a 64-bit architecture suffix, so on a 32-bit build the
    // comparisons would fail for reasons unrelated to detection.
    if (!platform::is64BitProgram())
        GTEST_SKIP() << "the table is written for a 64-bit program";
    const HostCase &c = GetParam();
    // On Linux the optional is expected to hold a value even when neither release file exists; see
    // the NoFilesAtAll row.
    const std::optional<generalUtils::HostTriple> host = generalUtils::getOSNameAndVersion();
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->name, QString::fromUtf8(c.name));
    EXPECT_EQ(host->version, QString::fromUtf8(c.version));
    EXPECT_EQ(generalUtils::manifestOsKey(*host), QString::fromUtf8(c.key));
    // The key built from the explicit triple and the key for the current host must agree, so
    // currentManifestOsKey has to derive from the same detection.
    EXPECT_EQ(generalUtils::currentManifestOsKey(), QString::fromUtf8(c.key));
}

TEST(ManifestOsKey, NeverHoldsAPathSeparator)
{
    // Trace: both kinds of slash become underscores in every field. The version "1\2.3/4.5" splits
    // on dots into "1\2", "3/4" and "5". It keeps "1\2.3/4" and becomes "1_2.3_4", and "x/64"
    // becomes "x_64".
    const generalUtils::HostTriple host{QStringLiteral("A\\B/C"), QStringLiteral("1\\2.3/4.5"), QStringLiteral("x/64")};
    EXPECT_EQ(generalUtils::manifestOsKey(host), QStringLiteral("A_B_C-1_2.3_4-x_64"));
}

// Each row's label becomes the suffix of its test name, so labels must be unique and usable as
// gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Distributions, HostNaming, ::testing::ValuesIn(kHosts),
                         [](const auto &info) { return std::string(info.param.label); });

// First only os-release exists. Its line with leading blanks is trimmed, the comment line is
// skipped, and with no VERSION_CODENAME the third field falls back to ID, giving centos. Writing
// an lsb-release that has a code name then makes it win.
TEST(LinuxDistribution, ReadsCodenameOrFallsBackToId)
{
    QTemporaryDir root;
    osPaths::ScopedRoot scoped(root.path());
    testsupport::writeFile(root, QStringLiteral("etc/os-release"),
                           "  NAME=\"CentOS Linux\"  \n# comment line\nID=\"centos\"\nVERSION_ID=\"7\"\n");
    EXPECT_EQ(commonUtils::linux_distribution(),
              (commonUtils::Distribution{QStringLiteral("CentOS Linux"), QStringLiteral("7"),
                                         QStringLiteral("centos")}));

    testsupport::writeFile(root, QStringLiteral("etc/lsb-release"),
                           "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n");
    EXPECT_EQ(commonUtils::linux_distribution(),
              (commonUtils::Distribution{QStringLiteral("Ubuntu"), QStringLiteral("22.04"),
                                         QStringLiteral("jammy")}));
}

// Each line is split at its first '=' only, so later equals signs stay in the value, as in a=b and
// x=y.
TEST(LinuxDistribution, ValueKeepsLaterEqualsSigns)
{
    QTemporaryDir root;
    osPaths::ScopedRoot scoped(root.path());
    testsupport::writeFile(root, QStringLiteral("etc/os-release"),
                           "NAME=\"a=b\"\nVERSION_ID=1\nVERSION_CODENAME=x=y\n");
    EXPECT_EQ(commonUtils::linux_distribution(),
              (commonUtils::Distribution{QStringLiteral("a=b"), QStringLiteral("1"),
                                         QStringLiteral("x=y")}));
}

// The parsers work on lines, not files. parseOsRelease trims the whole line and strips quotes. It
// keeps "=no key" under an empty key and drops lines with no '='. It does not trim around the '=',
// so the key "distrib_id " and the value " Rocky" keep their blanks.
TEST(LinuxDistribution, ParsersTakeTheLinesTheFileReadersRead)
{
    const QStringList lines{QStringLiteral("  NAME='Rocky Linux'  "), QStringLiteral("=no key"),
                            QStringLiteral("no equals"), QStringLiteral("ID=\"rocky\""),
                            QStringLiteral("distrib_id = Rocky "), QStringLiteral("DISTRIB_RELEASE=9.3"),
                            QStringLiteral("DISTRIB_CODENAME=Blue Onyx")};
    const QMap<QString, QString> expected{
        {QStringLiteral("NAME"), QStringLiteral("Rocky Linux")}, {QString(), QStringLiteral("no key")},
        {QStringLiteral("ID"), QStringLiteral("rocky")}, {QStringLiteral("distrib_id "), QStringLiteral(" Rocky")},
        {QStringLiteral("DISTRIB_RELEASE"), QStringLiteral("9.3")},
        {QStringLiteral("DISTRIB_CODENAME"), QStringLiteral("Blue Onyx")}};
    EXPECT_EQ(commonUtils::parseOsRelease(lines), expected);
    // parseLsbRelease, unlike parseOsRelease, matches its keys without regard to case or
    // surrounding blanks, so the line "distrib_id = Rocky " yields the name Rocky.
    EXPECT_EQ(commonUtils::parseLsbRelease(lines),
              (commonUtils::Distribution{QStringLiteral("Rocky"), QStringLiteral("9.3"), QStringLiteral("Blue Onyx")}));
    // The first six lines stop before DISTRIB_CODENAME, and without a code name the lsb parse
    // gives no result at all.
    EXPECT_EQ(commonUtils::parseLsbRelease(lines.mid(0, 6)), std::nullopt) << "no code name";

    QTemporaryDir root;
    osPaths::ScopedRoot scoped(root.path());
    // os-release is joined with CRLF and lsb-release with LF, so the file readers must drop the
    // carriage returns to match the line-level results above.
    testsupport::writeFile(root, QStringLiteral("etc/os-release"), lines.join(QStringLiteral("\r\n")).toUtf8());
    testsupport::writeFile(root, QStringLiteral("etc/lsb-release"), lines.join(QLatin1Char('\n')).toUtf8());
    EXPECT_EQ(commonUtils::readOsRelease(), expected);
    EXPECT_EQ(commonUtils::linux_distribution(), *commonUtils::parseLsbRelease(lines));
}

// Rows for the name mapping. An exact "Ubuntu" is kept, while "ubuntu" is upper-cased. Both words
// "Linux" are dropped from "Arch Linux Linux". An ID of DEBIAN in any case gives Debian whatever
// the name is.
TEST(LinuxNameMapping, Table)
{
    const struct {
        const char *name;
        const char *id;
        const char *mapped;
    } cases[] = {
        {"Ubuntu", "", "Ubuntu"},
        {"ubuntu", "", "UBUNTU"},
        {"Red Hat Enterprise Linux Server", "", "RHEL_SERVER"},
        {"openSUSE", "", "SUSE"},
        {"openSUSE Tumbleweed", "", "OPENSUSE TUMBLEWEED"},
        {"CentOS Linux", "centos", "CENTOS"},
        {"Linux Mint", "", "LINUX MINT"},
        {"Arch Linux Linux", "", "ARCH"},
        {"Debian GNU/Linux", "debian", "Debian"},
        {"Debian", "", "Debian"},
        {"Something", "DEBIAN", "Debian"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(commonUtils::mapLinuxName(QString::fromUtf8(c.name), QString::fromUtf8(c.id)),
                  QString::fromUtf8(c.mapped))
            << c.name;
    }
}

// One root serves three platforms. On macOS the key keeps only the major version, 15, and uses the
// suffix universal. The tab before <string> must not stop the plist from being read.
TEST(HostNamingOtherPlatforms, MacOsWindowsAndOther)
{
    QTemporaryDir root;
    osPaths::ScopedRoot scoped(root.path());
    testsupport::writeFile(root, QStringLiteral("System/Library/CoreServices/SystemVersion.plist"),
                           "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                           "<key>ProductName</key>\n<string>macOS</string>\n"
                           "<key>ProductVersion</key>\n\t<string>15.1</string>\n</dict></plist>\n");
    {
        platform::ScopedOverride mac(platform::Os::MacOS);
        EXPECT_EQ(generalUtils::currentManifestOsKey(), QStringLiteral("MACOS-15-universal"));
    }
    // Once the plist is removed, macOS detection still returns a host, but with an empty version.
    QFile::remove(root.filePath(QStringLiteral("System/Library/CoreServices/SystemVersion.plist")));
    {
        platform::ScopedOverride mac(platform::Os::MacOS);
        EXPECT_EQ(generalUtils::getOSNameAndVersion()->version, QString());
    }
    {
        platform::ScopedOverride windows(platform::Os::Windows);
        // The Windows key is fixed at WIN32-5.0, with only the architecture suffix following the
        // program's bitness.
        EXPECT_EQ(generalUtils::currentManifestOsKey(),
                  platform::is64BitProgram() ? QStringLiteral("WIN32-5.0-x64")
                                             : QStringLiteral("WIN32-5.0-x86"));
    }
    {
        // On another platform there is no host triple at all, and dpkg is never reported.
        platform::ScopedOverride other(platform::Os::Other);
        EXPECT_FALSE(generalUtils::getOSNameAndVersion().has_value());
        EXPECT_FALSE(commonUtils::usesDpkg());
    }
}

// dpkg use is judged from os-release alone. The file is rewritten for each case in the same root,
// so each check sees only that case's contents.
TEST(HostNaming, UsesDpkgOnUbuntuAndDebianOnly)
{
    QTemporaryDir root;
    osPaths::ScopedRoot scoped(root.path());
    platform::ScopedOverride onLinux(platform::Os::Linux);
    const struct {
        const char *osRelease;
        bool dpkg;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", true},
        {"NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nID=ubuntu\n", true},
        {"NAME=\"Rocky Linux\"\nVERSION_ID=\"9.3\"\nID=rocky\n", false},
        {"NAME=\"CentOS Linux\"\nVERSION_ID=\"7\"\nID=centos\n", false},
    };
    for (const auto &c : cases) {
        testsupport::writeFile(root, QStringLiteral("etc/os-release"), c.osRelease);
        EXPECT_EQ(commonUtils::usesDpkg(), c.dpkg) << c.osRelease;
    }
}

// The version keeps at most its first two dot-separated parts. "7" and "" pass through unchanged,
// and "a.b.c.d" becomes "a.b".
TEST(ManifestOsKey, VersionKeepsTwoParts)
{
    const struct {
        const char *version;
        const char *key;
    } cases[] = {{"9.2.1", "N-9.2-a"}, {"7", "N-7-a"}, {"", "N--a"}, {"1.2", "N-1.2-a"}, {"a.b.c.d", "N-a.b-a"}};
    for (const auto &c : cases) {
        EXPECT_EQ(generalUtils::manifestOsKey({QStringLiteral("N"), QString::fromUtf8(c.version),
                                               QStringLiteral("a")}),
                  QString::fromUtf8(c.key));
    }
}

}  // namespace
