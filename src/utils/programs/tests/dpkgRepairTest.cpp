// dpkgRepair with recorded commands and dpkg's own texts: the interrupted-dpkg check, the audit,
// and the dependencies named from dpkg's output.
#include "utils/programs/dpkgRepair.h"

#include "programTestFixture.h"

namespace {

// What dpkg 1.21 prints, word for word, for a package whose dependencies are missing or too old.
const QString kConfigureOutput =
    "Selecting previously unselected package vexa-gui.\n"
    "(Reading database ... 167281 files and directories currently installed.)\n"
    "Preparing to unpack vexa-gui_1.0_all.deb ...\n"
    "Unpacking vexa-gui (1.0) ...\n"
    "dpkg: dependency problems prevent configuration of vexa-gui:\n"
    " vexa-gui depends on libfoo (>= 2.1); however:\n"
    "  Package libfoo is not installed.\n"
    " vexa-gui depends on libbar | libbaz; however:\n"
    "  Package libbar is not installed.\n"
    "  Package libbaz is not installed.\n"
    " vexa-gui depends on vexa-core (>= 2); however:\n"
    "  Version of vexa-core on system is 1.0.\n"
    "\n"
    "dpkg: error processing package vexa-gui (--install):\n"
    " dependency problems - leaving unconfigured\n"
    "Errors were encountered while processing:\n"
    " vexa-gui\n";

// dpkg words a pre-dependency failure differently. The line says "pre-depends on" with no ";
// however:", and the reason lacks the "Package " prefix. The parser is expected to read both forms
// alike.
const QString kPreDependsOutput =
    "dpkg: regarding /tmp/vexa-gui.deb containing vexa-gui, pre-dependency problem:\n"
    " vexa-gui pre-depends on libfoo (>= 3)\n"
    "  libfoo is not installed.\n"
    "\n"
    "dpkg: error processing archive /tmp/vexa-gui.deb (--install):\n"
    " pre-dependency problem - not installing vexa-gui\n";

// One parsed output: label names the test instance, output is dpkg's text, and described holds the
// describe() texts expected, in order.
struct DependencyCase {
    const char *label;
    QString output;
    QStringList described;
};

class MissingDependencyTest : public ::testing::TestWithParam<DependencyCase> {
};

// Every dependency found is described and the whole list compared, so the count and order matter
// as much as the wording.
TEST_P(MissingDependencyTest, NamedFromDpkgsOutput)
{
    QStringList described;
    for (const dpkgRepair::MissingDependency &missing : dpkgRepair::missingDependencies(GetParam().output))
        described.append(dpkgRepair::describe(missing));
    EXPECT_EQ(described, GetParam().described);
}

// "configure" covers three shapes: a missing package, alternatives with one reason per
// alternative, and a version too old, whose "Version of ... on system is 1.0." becomes "which is
// at version 1.0". An architecture qualifier such as ":amd64" stays part of the name.
INSTANTIATE_TEST_SUITE_P(
    Outputs, MissingDependencyTest,
    ::testing::Values(
        DependencyCase{"configure", kConfigureOutput,
                       {"vexa-gui needs libfoo (>= 2.1), which is not installed",
                        "vexa-gui needs libbar | libbaz: libbar is not installed, libbaz is not installed",
                        "vexa-gui needs vexa-core (>= 2), which is at version 1.0"}},
        DependencyCase{"preDepends", kPreDependsOutput, {"vexa-gui needs libfoo (>= 3), which is not installed"}},
        DependencyCase{"notConfiguredYet",
                       " vexa-gui depends on libfoo; however:\n  Package libfoo is not configured yet.\n",
                       {"vexa-gui needs libfoo, which is not configured yet"}},
        DependencyCase{"architectureQualified",
                       " vexa-gui depends on libfoo:amd64 (>= 2.1); however:\n  Package libfoo:amd64 is not installed.\n",
                       {"vexa-gui needs libfoo:amd64 (>= 2.1), which is not installed"}},
        DependencyCase{"successfulInstall", "Unpacking vexa-gui (1.0) ...\nSetting up vexa-gui (1.0) ...\n", {}},
        // A later line that is not indented ends the list of reasons.
        DependencyCase{"reasonsEndAtTheNextMessage",
                       " vexa-gui depends on libfoo; however:\n  Package libfoo is not installed.\n"
                       "dpkg: error processing package vexa-gui (--configure):\n"
                       "  not a reason\n",
                       {"vexa-gui needs libfoo, which is not installed"}}),
    [](const auto &info) { return std::string(info.param.label); });

// Checks the raw fields behind describe(). Alternatives stay one dependency text, as written. Each
// reason is a pair of package name and reworded reason, without "Package " and the full stop.
TEST(MissingDependency, KeepsTheParts)
{
    const QList<dpkgRepair::MissingDependency> found = dpkgRepair::missingDependencies(kConfigureOutput);
    // ASSERT rather than EXPECT, so at(1) and at(2) below are in range.
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found.at(1).package, "vexa-gui");
    EXPECT_EQ(found.at(1).dependency, "libbar | libbaz");
    EXPECT_EQ(found.at(1).reasons, (QList<QPair<QString, QString>>{{"libbar", "is not installed"},
                                                                    {"libbaz", "is not installed"}}));
    EXPECT_EQ(found.at(2).reasons, (QList<QPair<QString, QString>>{{"vexa-core", "is at version 1.0"}}));
}

// --- The audit: dpkg's journal and dpkg --audit.

const QString kAuditReport =
    "The following packages are only half configured, probably due to problems\n"
    "configuring them the first time.  The configuration should be retried using\n"
    "dpkg --configure <package> or the configure menu option in dselect:\n"
    " vexa-worker          render-farm worker\n";

// entries are the journal names audit() must report, and clean is what clean() must answer.
struct AuditCase {
    const char *label;
    QStringList journal;  // files laid in /var/lib/dpkg/updates
    QString report;       // what dpkg --audit prints
    QStringList entries;
    bool clean;
};

class DpkgAuditTest : public ProgramTest, public ::testing::WithParamInterface<AuditCase> {
};

TEST_P(DpkgAuditTest, JournalAndAuditDecide)
{
    const AuditCase &c = GetParam();
    // Each name becomes a file in dpkg's updates folder holding the same half-configured stanza,
    // so the expected entries differ only by name.
    for (const QString &entry : c.journal)
        makeFile("/var/lib/dpkg/updates/" + entry, "Package: vexa-worker\nStatus: install ok half-configured\n");
    runner.answer(QStringList{"/usr/bin/dpkg", "--audit"}, CommandResult{0, c.report, {}});
    const dpkgRepair::Audit audit = dpkgRepair::audit();
    EXPECT_EQ(audit.journalEntries, c.entries);
    // interrupted() follows the journal alone: in "halfConfigured" the report makes the audit
    // unclean while interrupted() stays false.
    EXPECT_EQ(audit.interrupted(), !c.entries.isEmpty());
    EXPECT_EQ(audit.report, c.report);
    EXPECT_EQ(audit.clean(), c.clean);
    // Exactly one command runs, dpkg --audit, and it must carry LC_ALL=C.UTF-8, which keeps dpkg's
    // messages untranslated. A request with no environment reads as an empty value and fails.
    ASSERT_EQ(runner.requests().size(), 1);
    EXPECT_EQ(runner.requests().first().env.value_or(QProcessEnvironment()).value("LC_ALL"), "C.UTF-8");
}

// "killedDpkg" expects the entries "0000" and "0001" but not "tmp.i"; "both" combines a journal
// entry with a report.
INSTANTIATE_TEST_SUITE_P(
    Machines, DpkgAuditTest,
    ::testing::Values(
        AuditCase{"clean", {}, "", {}, true},
        // dpkg's own scratch file is no journal entry (apt looks for names of digits only).
        AuditCase{"scratchFileOnly", {"tmp.i"}, "", {}, true},
        AuditCase{"killedDpkg", {"0000", "0001", "tmp.i"}, "", {"0000", "0001"}, false},
        AuditCase{"halfConfigured", {}, kAuditReport, {}, false},
        AuditCase{"both", {"0000"}, kAuditReport, {"0000"}, false}),
    [](const auto &info) { return std::string(info.param.label); });

// configurePending runs "dpkg --configure -a" and no other command, and hands back its result
// unchanged; here that is a failure with dpkg's error text.
TEST_F(ProgramTest, PendingPackagesAreConfiguredAsDpkgSays)
{
    runner.answer(QStringList{"/usr/bin/dpkg", "--configure", "-a"}, CommandResult{1, "", "dpkg: error processing"});
    EXPECT_EQ(dpkgRepair::configurePending(), (CommandResult{1, "", "dpkg: error processing"}));
    EXPECT_EQ(runner.commands(), (QList<QStringList>{{"/usr/bin/dpkg", "--configure", "-a"}}));
}

}  // namespace
