// The manifest page's decisions without widgets: reading a manifest file, listing links, where each
// manifest is stored, the order of the remote list, the installer version a manifest demands,
// dates, OS keys and the kickstart summary.
#include "stages/manifestRepository.h"
#include "tests/support/tempRoot.h"
#include "utils/core/moduleUtils.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace manifestRepository;

// A manifest that parses comes back with an empty error. An unparsable file gives an error naming
// the file, and a folder gives one saying it is a directory. An empty or missing path gives
// neither a manifest nor an error.
TEST(ManifestRepository, ReadManifestGivesTheManifestOrWhyNot)
{
    QTemporaryDir work;
    const ReadManifest good = readManifest(testsupport::writeFile(
        work, QStringLiteral("good.vmf"), "version = '7.5-1'\nall_components = {'Ubuntu-22.04-amd64': []}\n"));
    ASSERT_TRUE(good.manifest);
    EXPECT_EQ(good.manifest->version(), "7.5-1");
    EXPECT_TRUE(good.error.isEmpty());

    const ReadManifest bad = readManifest(testsupport::writeFile(work, QStringLiteral("bad.vmf"), "version = ("));
    EXPECT_FALSE(bad.manifest);
    EXPECT_TRUE(bad.error.contains("bad.vmf")) << bad.error.toStdString();

    const ReadManifest folder = readManifest(work.path());
    EXPECT_FALSE(folder.manifest);
    EXPECT_TRUE(folder.error.contains("it is a directory")) << folder.error.toStdString();

    for (const QString &nothing : {QString(), QDir(work.path()).filePath(QStringLiteral("missing.vmf"))}) {
        const ReadManifest missing = readManifest(nothing);
        EXPECT_FALSE(missing.manifest);
        EXPECT_TRUE(missing.error.isEmpty()) << missing.error.toStdString();
    }
}

// Only hrefs ending in .vmf or .vmx are kept, in page order, whether double or single quoted and
// whether relative or a full URL. The notes.txt link and the .bak copy are dropped.
TEST(ManifestRepository, ListingLinksOfAPythonDirectoryPage)
{
    const QString listing = QStringLiteral(
        "<ul>\n"
        "<li><a href=\"vexa-7.4-3.vmf\">vexa-7.4-3.vmf</a></li>\n"
        "<li><a href=\"notes.txt\">notes.txt</a></li>\n"
        "<li><a href='vexa-7.5-1.vmx'>vexa-7.5-1.vmx</a></li>\n"
        "<li><a href=\"http://mirror.test/m/vexa-7.5-2.vmf\">x</a></li>\n"
        "<li><a href=\"old.vmf.bak\">old</a></li>\n"
        "</ul>\n");
    EXPECT_EQ(manifestLinks(listing), (QStringList{"vexa-7.4-3.vmf", "vexa-7.5-1.vmx",
                                                   "http://mirror.test/m/vexa-7.5-2.vmf"}));
}

// With two links on one line, the expected result is a single entry. It runs from the first href's
// value to the last matching ending, with the quotes and markup between them included.
TEST(ManifestRepository, TheCaptureReachesTheLastEndingOfALine)
{
    EXPECT_EQ(manifestLinks(QStringLiteral("<a href=\"a.vmf\">a</a> <a href=\"b.vmf\">b</a>")),
              QStringList{"a.vmf\">a</a> <a href=\"b.vmf"});
}

struct DownloadCase {
    const char *name;
    const char *target;
    const char *url;      // empty: no download
    const char *storage;
};

class ManifestDownloadFor : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(ManifestDownloadFor, UrlAndStorageName)
{
    const DownloadCase &c = GetParam();
    // A relative target is appended to the base, which ends in a slash, exactly as written, while
    // an absolute URL is used unchanged.
    const auto download = downloadFor(QString::fromUtf8(c.target), QStringLiteral("http://127.0.0.1:8/m/"));
    // An empty url in a row means no download is expected at all.
    if (!*c.url) {
        EXPECT_FALSE(download.has_value());
        return;
    }
    ASSERT_TRUE(download.has_value());
    EXPECT_EQ(download->url, QString::fromUtf8(c.url));
    EXPECT_EQ(download->storageName, QString::fromUtf8(c.storage));
}

// The storage name is the last path component after percent-decoding, with either slash kind as a
// separator. So "../../../etc/evil.vmf" is stored as evil.vmf, while the URL keeps the climbing
// segments. A target with no final name, such as "sub/" or "..", gives no download.
INSTANTIATE_TEST_SUITE_P(
    Targets, ManifestDownloadFor,
    ::testing::Values(
        DownloadCase{"relative", "vexa-7.5-1.vmf", "http://127.0.0.1:8/m/vexa-7.5-1.vmf", "vexa-7.5-1.vmf"},
        DownloadCase{"absoluteUrl", "https://other.test/a/b/vexa-7.5-2.vmf", "https://other.test/a/b/vexa-7.5-2.vmf",
                     "vexa-7.5-2.vmf"},
        DownloadCase{"percentEncoded", "vexa%207.5-1.vmf", "http://127.0.0.1:8/m/vexa%207.5-1.vmf", "vexa 7.5-1.vmf"},
        DownloadCase{"climbsOut", "../../../etc/evil.vmf", "http://127.0.0.1:8/m/../../../etc/evil.vmf", "evil.vmf"},
        DownloadCase{"backslashes", "..\\..\\evil.vmx", "http://127.0.0.1:8/m/..\\..\\evil.vmx", "evil.vmx"},
        DownloadCase{"noName", "sub/", "", ""},
        DownloadCase{"dotDot", "..", "", ""}),
    [](const ::testing::TestParamInfo<DownloadCase> &info) { return std::string(info.param.name); });

// Pairs a path and version with the version's components from moduleUtils::versionComponents, so
// the ordering test can list entries as plain text.
ListedManifest listed(const QString &path, const QString &version)
{
    return ListedManifest{path, version, moduleUtils::versionComponents(version)};
}

QStringList pathsOf(const QList<ListedManifest> &entries)
{
    QStringList out;
    for (const ListedManifest &e : entries)
        out << e.path;
    return out;
}

// Versions compare numerically per component, so 7.10-0 is newest and comes ahead of 7.5-2. Of the
// two 7.5-1 entries only the later one, e, is kept. The entry d with an empty version is left out,
// and an empty list stays empty.
TEST(ManifestRepository, NewestFirstWithTheLaterOfEqualVersionsAndNoVersionless)
{
    const QList<ListedManifest> in{
        listed("a", "7.4-3"), listed("b", "7.5-1"), listed("c", "7.5-2"), listed("d", ""),
        listed("e", "7.5-1"), listed("f", "7.10-0"),
    };
    EXPECT_EQ(pathsOf(newestFirst(in)), (QStringList{"f", "c", "e", "a"}));
    EXPECT_TRUE(newestFirst({}).isEmpty());
}

struct InstallerCase {
    const char *name;
    QVariant value;
    bool demands;
};

class DemandsNewerInstaller : public ::testing::TestWithParam<InstallerCase> {};

// The installer version is given as three numbers. The manifest value demands a newer installer
// only when it is text of exactly three dot-separated numbers, optionally padded with blanks, that
// compares greater.
TEST_P(DemandsNewerInstaller, AgainstInstaller500)
{
    EXPECT_EQ(demandsNewerInstaller(GetParam().value, {5, 0, 0}), GetParam().demands);
}

// 6.0.0 demands because the major decides first, and 4.99.99 does not despite its larger minor and
// patch. A patch too long for a 64-bit integer still counts as ahead. An integer-typed value or an
// absent one does not demand.
INSTANTIATE_TEST_SUITE_P(
    Versions, DemandsNewerInstaller,
    ::testing::Values(InstallerCase{"patchAhead", QStringLiteral("5.0.1"), true},
                      InstallerCase{"older", QStringLiteral("4.9.9"), false},
                      InstallerCase{"equal", QStringLiteral("5.0.0"), false},
                      InstallerCase{"majorAheadMinorBehind", QStringLiteral("6.0.0"), true},
                      InstallerCase{"minorBehindPatchAhead", QStringLiteral("4.99.99"), false},
                      InstallerCase{"blanksAround", QStringLiteral("  5.1.0 "), true},
                      InstallerCase{"twoParts", QStringLiteral("5.1"), false},
                      InstallerCase{"letters", QStringLiteral("5.1.x"), false},
                      InstallerCase{"fourParts", QStringLiteral("5.1.0.0"), false},
                      InstallerCase{"hugeNumber", QStringLiteral("5.0.99999999999999999999999"), true},
                      InstallerCase{"notText", QVariant(qlonglong(6)), false},
                      InstallerCase{"absent", QVariant(), false}),
    [](const ::testing::TestParamInfo<InstallerCase> &info) { return std::string(info.param.name); });

// An attribute is inserted only for a valid variant, so a default QVariant leaves that attribute
// out of the manifest.
moduleUtils::Manifest datedManifest(const QVariant &epoch, const QVariant &date)
{
    moduleUtils::Manifest manifest;
    if (epoch.isValid())
        manifest.attributes.insert(QStringLiteral("epoch"), epoch);
    if (date.isValid())
        manifest.attributes.insert(QStringLiteral("date"), date);
    return manifest;
}

struct DateCase {
    const char *name;
    QVariant epoch;
    QVariant date;
    EpochForm form;
    const char *shown;  // empty: no date
};

class ManifestDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(ManifestDates, ReadAndShown)
{
    const DateCase &c = GetParam();
    // The time zone is fixed to UTC and applied with tzset, so that seconds map to the same
    // calendar day on every machine.
    qputenv("TZ", "UTC");
    tzset();
    // The form says how epoch is read: Seconds takes seconds given as a number or as text, and
    // Stamp takes a fourteen-digit stamp. When epoch cannot be read in that form, the eight-digit
    // date attribute is used instead. An impossible date, or no attributes at all, gives no value.
    const std::optional<QDateTime> date = manifestDate(datedManifest(c.epoch, c.date), c.form);
    if (!*c.shown) {
        EXPECT_FALSE(date.has_value());
        return;
    }
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(displayDate(*date), QString::fromUtf8(c.shown));
}

// A stamp read with the Seconds form is expected to fall back to the date attribute, rather than
// give some other instant.
INSTANTIATE_TEST_SUITE_P(
    Dates, ManifestDates,
    ::testing::Values(
        DateCase{"secondsNumber", QVariant(qlonglong(1709640000)), QVariant(), EpochForm::Seconds, "Tue 05 Mar 2024"},
        DateCase{"secondsText", QStringLiteral("1709640000"), QVariant(), EpochForm::Seconds, "Tue 05 Mar 2024"},
        DateCase{"stamp", QStringLiteral("20240305121500"), QVariant(), EpochForm::Stamp, "Tue 05 Mar 2024"},
        DateCase{"stampAsNumber", QVariant(qlonglong(20231231235959)), QVariant(), EpochForm::Stamp, "Sun 31 Dec 2023"},
        DateCase{"badStampFallsBackToDate", QStringLiteral("2024-03-05"), QStringLiteral("20240102"), EpochForm::Stamp,
                 "Tue 02 Jan 2024"},
        DateCase{"stampReadAsSecondsFallsBack", QStringLiteral("20240305121500"), QStringLiteral("20240304"),
                 EpochForm::Seconds, "Mon 04 Mar 2024"},
        DateCase{"secondsUnreadableFallsBack", QStringLiteral("soon"), QStringLiteral("20240102"), EpochForm::Seconds,
                 "Tue 02 Jan 2024"},
        DateCase{"impossibleDate", QVariant(), QStringLiteral("20241332"), EpochForm::Stamp, ""},
        DateCase{"nothing", QVariant(), QVariant(), EpochForm::Seconds, ""}),
    [](const ::testing::TestParamInfo<DateCase> &info) { return std::string(info.param.name); });

// Here pageKey is the OS key shown on the page and keys are those a manifest offers; an empty
// found means no key matches.
struct KeyCase {
    const char *name;
    const char *pageKey;
    QStringList keys;
    const char *found;  // empty: none
};

class MatchingOsKey : public ::testing::TestWithParam<KeyCase> {};

// The page key itself is preferred when the manifest has it. Otherwise the CENTOS and RHEL_Server
// forms of the same version and architecture match each other in either direction.
TEST_P(MatchingOsKey, ItselfThenTheRedHatForms)
{
    const KeyCase &c = GetParam();
    const std::optional<QString> key = matchingOsKey(QString::fromUtf8(c.pageKey), c.keys);
    EXPECT_EQ(key.value_or(QString()), QString::fromUtf8(c.found));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MatchingOsKey,
    ::testing::Values(
        KeyCase{"itself", "Ubuntu-22.04-amd64", {"CENTOS-7.9-x86_64", "Ubuntu-22.04-amd64"}, "Ubuntu-22.04-amd64"},
        KeyCase{"centosAsRhel", "CENTOS-7.9-x86_64", {"RHEL_Server-7.9-x86_64"}, "RHEL_Server-7.9-x86_64"},
        KeyCase{"rhelAsCentos", "RHEL_Server-7.9-x86_64", {"CENTOS-7.9-x86_64"}, "CENTOS-7.9-x86_64"},
        KeyCase{"itselfBeforeTheOtherForm", "CENTOS-7.9-x86_64", {"RHEL_Server-7.9-x86_64", "CENTOS-7.9-x86_64"},
                "CENTOS-7.9-x86_64"},
        KeyCase{"none", "Ubuntu-22.04-amd64", {"Ubuntu-20.04-amd64"}, ""}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

struct SummaryCase {
    const char *name;
    Registration registration;
    const char *summary;
};

class KickstartSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(KickstartSummary, TextOfTheTooltip)
{
    EXPECT_EQ(kickstartSummary(GetParam().registration), QString::fromUtf8(GetParam().summary));
}

// The group code picks the first text: u upgrade, n uninstall, d download with a no-installation
// note. For m and c, the install and uninstall lists are Python list literals shown comma-joined,
// and vexa-worker, present in both, appears only under install. Other settings follow under
// "Configuration:", one per line with a leading space, and empty values are skipped. A component
// text that is not a plain list gives empty lists.
INSTANTIATE_TEST_SUITE_P(
    Groups, KickstartSummary,
    ::testing::Values(
        SummaryCase{"upgrade", {{"selected_component_group", "u"}}, "Upgrade all installed components."},
        SummaryCase{"uninstall", {{"selected_component_group", "n"}}, "Uninstall all installed components."},
        SummaryCase{"download",
                    {{"selected_component_group", "d"}},
                    "Download install files for installed components.\nNo installation performed!"},
        SummaryCase{"custom",
                    {{"selected_component_group", "m"},
                     {"install_components", "['vexa-core', 'vexa-worker']"},
                     {"uninstall_components", "['vexa-worker', 'vexa-supervisor']"}},
                    "To be installed: vexa-core, vexa-worker\nTo be uninstalled: vexa-supervisor"},
        SummaryCase{"withSettings",
                    {{"selected_component_group", "u"},
                     {"vx_domain", "farm.test"},
                     {"vx_supervisor", ""},
                     {"worker_cpus", "8"}},
                    "Upgrade all installed components.\n\nConfiguration:\n vx_domain: farm.test\n worker_cpus: 8\n"},
        SummaryCase{"codeIsNeverRun",
                    {{"selected_component_group", "c"}, {"install_components", "__import__('os').system('x')"}},
                    "To be installed: \nTo be uninstalled: "}),
    [](const ::testing::TestParamInfo<SummaryCase> &info) { return std::string(info.param.name); });

// Only the first character stays upper case and the rest is lowered, so "WORKER node" becomes
// "Worker node", and empty text stays empty.
TEST(ManifestRepository, KickstartTypeCapitalisedOnce)
{
    EXPECT_EQ(kickstartTypeText("WORKER node"), "Worker node");
    EXPECT_EQ(kickstartTypeText("UNKNOWN"), "Unknown");
    EXPECT_EQ(kickstartTypeText(""), "");
}

}  // namespace
