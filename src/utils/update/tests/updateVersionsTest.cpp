// Reading the download area: the listing's link pattern, the newest version compared as text, the
// up-to-date decision and the choice of the file for a host.
#include "utils/update/updateVersions.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using namespace updateVersions;

// What HttpWorker::getHrefUrls does with a pattern: the first group of every match, in page order.
QStringList hrefs(const QString &page, const QString &pattern = listingHrefPattern)
{
    // Group 1 of each match is the link target. A line with several links yields one greedy
    // capture.
    QStringList out;
    auto matches = QRegularExpression(pattern).globalMatch(page);
    while (matches.hasNext())
        out << matches.next().captured(1);
    return out;
}

// A listing as python's http.server writes it.
QString listing(const QStringList &names)
{
    // One link per line keeps each capture to its own target, because the pattern's ".*" cannot
    // cross a line break.
    QString page = QStringLiteral("<html><body><ul>\n");
    for (const QString &name : names)
        page += QStringLiteral("<li><a href=\"%1\">%1</a></li>\n").arg(name);
    return page + QStringLiteral("</ul></body></html>\n");
}

// name becomes the test name; entries are the listed targets; newest and upToDate are the expected
// results for the running version.
struct NewestCase {
    const char *name;
    QStringList entries;
    QString running;
    QString newest;
    bool upToDate;
};

class NewestVersion : public ::testing::TestWithParam<NewestCase> {};

TEST_P(NewestVersion, FromListing)
{
    const NewestCase &c = GetParam();
    const QString newest = newestVersion(hrefs(listing(c.entries)));
    EXPECT_EQ(newest, c.newest);
    EXPECT_EQ(isUpToDate(c.running, newest), c.upToDate);
}

// Traces: "5.0-1" > "4.9-9" as text, and "5.0-0" >= "5.0-1" is false, so the run is not up to
// date. The empty listing leaves "0", and "5.0-0" >= "0" holds. "5.x/" never matches the pattern
// because it needs a digit after the full stop.
INSTANTIATE_TEST_SUITE_P(
    Listings, NewestVersion,
    ::testing::Values(
        NewestCase{"NewerPatch", {"4.9-9/", "5.0-1/"}, "5.0-0", "5.0-1", false},
        NewestCase{"SameVersion", {"5.0-0/"}, "5.0-0", "5.0-0", true},
        NewestCase{"EmptyListing", {}, "5.0-0", "0", true},
        // A target must begin with one digit and a full stop: 10.0-0 is not seen at all.
        NewestCase{"TwoDigitMajorIsNotAVersion", {"10.0-0/", "4.9-1/"}, "5.0-0", "4.9-1", true},
        // Text comparison, character by character: 5.0-10 sorts before 5.0-9.
        NewestCase{"TextNotNumbers", {"5.0-10/", "5.0-9/"}, "5.0-0", "5.0-9", false},
        NewestCase{"OtherLinksIgnored", {"README.txt", "../", "latest/", "5.1-0/"}, "5.0-0", "5.1-0", false},
        NewestCase{"TargetWithoutVersionSkipped", {"5.x/", "5.0-2/"}, "5.0-0", "5.0-2", false},
        NewestCase{"OlderOnly", {"4.0-3/"}, "5.0-0", "4.0-3", true}),
    [](const ::testing::TestParamInfo<NewestCase> &info) { return std::string(info.param.name); });

// Each of the three characters ' " , opens and closes a target.
TEST(ListingPattern, QuoteKindsAndGreedyCaptureToLastQuoteOnTheLine)
{
    EXPECT_EQ(hrefs(QStringLiteral("<a href='5.0-1/'>x</a>")), QStringList{"5.0-1/"});
    EXPECT_EQ(hrefs(QStringLiteral("<a href=,5.0-1/,>")), QStringList{"5.0-1/"});
    // The capture reaches the last quote-like character of the line.
    EXPECT_EQ(hrefs(QStringLiteral("<a href=\"5.0-1/\">5.0-1/</a>, <a href=\"6.0-0/\">")),
              QStringList{"5.0-1/\">5.0-1/</a>, <a href=\"6.0-0/"});
    // versionOf keeps the last version in the capture, so the greedy capture yields the later
    // link's version.
    EXPECT_EQ(versionOf(QStringLiteral("5.0-1/\">5.0-1/</a>, <a href=\"6.0-0/")), "6.0-0");
    // Without a quote-like character after "href=" there is no match. A leading "v" also fails the
    // digit-dot-digit start.
    EXPECT_TRUE(hrefs(QStringLiteral("<a href=5.0-1/>")).isEmpty());
    EXPECT_TRUE(hrefs(QStringLiteral("<a href=\"v5.0-1/\">")).isEmpty());
}

TEST(VersionDirectory, UrlAlwaysEndsWithSlash)
{
    EXPECT_EQ(versionDirectoryUrl("http://h/pub/", "5.0-1"), "http://h/pub/5.0-1/");
    // A version that already ends with "/" gets no second slash.
    EXPECT_EQ(versionDirectoryUrl("http://h/pub/", "5.0-1/"), "http://h/pub/5.0-1/");
}

// acceptable lists every answer the case allows, because several files may suit equally.
struct ChoiceCase {
    const char *name;
    QStringList files;
    HostOs host;
    QStringList acceptable;  // empty: no file
};

class ChooseUpdateFile : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseUpdateFile, ForHost)
{
    const ChoiceCase &c = GetParam();
    // An empty acceptable list demands an empty result, and otherwise any listed file will do.
    const QString chosen = chooseUpdateFile(c.files, c.host);
    if (c.acceptable.isEmpty()) {
        EXPECT_TRUE(chosen.isEmpty()) << chosen.toStdString();
    } else {
        EXPECT_TRUE(c.acceptable.contains(chosen)) << chosen.toStdString();
    }
}

// For an Ubuntu host two files contain the name, so the version decides. A CENTOS host finds
// neither "CENTOS" nor "RHEL_SERVER" in these names and gets nothing.
const QStringList kLinuxFiles{"vexaInstaller-5.0-1-Ubuntu-22.04-amd64.tar.gz",
                              "vexaInstaller-5.0-1-Ubuntu-20.04-amd64.tar.gz",
                              "vexaInstaller-5.0-1-MACOS.dmg", "vexaInstaller-5.0-1-WIN32.zip",
                              "README.txt"};
const QStringList kRhelFiles{"vexaInstaller-5.0-1-RHEL_Server-7.tar.gz", "vexaInstaller-5.0-1-RHEL_Server-8.tar.gz"};

// Traces: for "24.04" both Ubuntu files stay candidates, but neither contains the version, so the
// result is empty. For RHEL_SERVER the first pass finds nothing, and mapping CENTOS onto
// RHEL_SERVER changes nothing. Only the reverse mapping then finds "CENTOS".
INSTANTIATE_TEST_SUITE_P(
    Hosts, ChooseUpdateFile,
    ::testing::Values(
        ChoiceCase{"UbuntuByVersion", kLinuxFiles, {"Ubuntu", "22.04"}, {"vexaInstaller-5.0-1-Ubuntu-22.04-amd64.tar.gz"}},
        ChoiceCase{"UbuntuOtherVersion", kLinuxFiles, {"Ubuntu", "20.04"}, {"vexaInstaller-5.0-1-Ubuntu-20.04-amd64.tar.gz"}},
        ChoiceCase{"UbuntuUnknownVersion", kLinuxFiles, {"Ubuntu", "24.04"}, {}},
        ChoiceCase{"OnlyOneCandidateWhateverItsVersion", kLinuxFiles, {"MACOS", "14"}, {"vexaInstaller-5.0-1-MACOS.dmg"}},
        ChoiceCase{"NameIgnoresCase", {"installer-win32.zip"}, {"WIN32", "5.0"}, {"installer-win32.zip"}},
        ChoiceCase{"NoFileForHost", kLinuxFiles, {"CENTOS", "7.9"}, {}},
        // A CentOS host takes the RHEL_Server builds, the one with its two-part version.
        ChoiceCase{"CentosSecondPassSeveral", kRhelFiles, {"CENTOS", "7"}, {"vexaInstaller-5.0-1-RHEL_Server-7.tar.gz"}},
        ChoiceCase{"CentosSecondPassOne", {"i-5.0-1-RHEL_Server-8.tgz"}, {"CENTOS", "8"}, {"i-5.0-1-RHEL_Server-8.tgz"}},
        ChoiceCase{"RhelTakesCentosBuilds", {"i-5.0-1-CENTOS-7.tgz"}, {"RHEL_SERVER", "7"}, {"i-5.0-1-CENTOS-7.tgz"}},
        // The version's full stop stands for any character.
        ChoiceCase{"VersionDotIsAnyCharacter", {"i-Ubuntu-22_04.tgz", "i-Ubuntu-20_04.tgz"}, {"Ubuntu", "22.04"},
                   {"i-Ubuntu-22_04.tgz"}},
        ChoiceCase{"SeveralMatchingVersionAnyOne", {"a-Ubuntu-22.04.tgz", "b-Ubuntu-22.04.tgz"}, {"Ubuntu", "22.04"},
                   {"a-Ubuntu-22.04.tgz", "b-Ubuntu-22.04.tgz"}},
        ChoiceCase{"EmptyDirectory", {}, {"Ubuntu", "22.04"}, {}}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

TEST(TwoPartVersion, CutsToTwoParts)
{
    // "22.04.3" splits into three parts and keeps two. Fewer parts stay as they are.
    EXPECT_EQ(twoPartVersion("22.04.3"), "22.04");
    EXPECT_EQ(twoPartVersion("7"), "7");
    EXPECT_EQ(twoPartVersion("5.0"), "5.0");
}

}  // namespace
