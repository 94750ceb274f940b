// What the next run does first with what a killed run left, on a recorded Debian machine: an
// interrupted dpkg is folded in, a half-done package configured, reinstalled from the journal's
// verified package or removed, and each journal step finished and taken off the journal; and which
// components the install stage holds back when a package is not in hand.
#include "stages/heldBack.h"
#include "stages/runRecovery.h"

#include "utils/programs/keptPackages.h"
#include "utils/services/tests/serviceTestSupport.h"

#include <QCryptographicHash>
#include <QMutex>

using platform::Os;

namespace {

const QString kWorker = QStringLiteral("vexa-worker");
const QString kCore = QStringLiteral("vexa-core");

// dpkg's database for the two components: Status word and version, changed by the repairs.
class RecordedDpkg {
public:
    // Each name maps to a Status word and a version; dpkg-query answers "install ok <status>
    // <version>".
    QMap<QString, QPair<QString, QString>> packages;  // name -> (status, version)
    bool configureFails = false;

    // Answers the dpkg-query and dpkg forms listed below and returns nullopt for any other
    // command.
    std::optional<CommandResult> answer(const CommandRequest &request)
    {
        const QStringList &args = request.command.args;
        // The lock is held for the whole answer, so concurrent calls read and change the map one
        // at a time.
        QMutexLocker lock(&mutex_);
        if (args.value(0) == QLatin1String("/usr/bin/dpkg-query")) {
            // The name is the query's last argument; an unknown name gets exit 1 and a "no
            // packages found" message.
            const QString name = args.last();
            if (!packages.contains(name))
                return CommandResult{1, {}, "dpkg-query: no packages found matching " + name};
            return CommandResult{0, QStringLiteral("install ok %1 %2\n").arg(packages[name].first, packages[name].second), {}};
        }
        if (args.value(0) != QLatin1String("/usr/bin/dpkg"))
            return std::nullopt;
        // --audit always reports a clean database.
        if (args.value(1) == QLatin1String("--audit"))
            return CommandResult{0, {}, {}};
        // --configure marks every known package installed, whatever name it was given.
        if (args.value(1) == QLatin1String("--configure")) {
            if (configureFails)
                return CommandResult{1, {}, "dpkg: error processing package"};
            for (auto &package : packages)
                package.first = QStringLiteral("installed");
            return CommandResult{0, {}, {}};
        }
        if (args.value(1) == QLatin1String("-i")) {
            // The package name and version come from the file name: vexa-worker_7.5-1.deb gives
            // the base name vexa-worker_7.5-1, then the name vexa-worker and the version 7.5-1,
            // recorded as installed.
            const QString base = QFileInfo(args.at(2)).completeBaseName();
            packages.insert(base.section(QLatin1Char('_'), 0, 0), {QStringLiteral("installed"), base.section(QLatin1Char('_'), 1, 1)});
            return CommandResult{0, {}, {}};
        }
        if (args.value(1) == QLatin1String("-r")) {
            // The name is the last argument, so "-r --force-depends vexa-worker" removes
            // vexa-worker.
            packages.remove(args.last());
            return CommandResult{0, {}, {}};
        }
        return std::nullopt;
    }

private:
    QMutex mutex_;
};

class RunRecoveryTest : public servicetest::ServiceFixture {
protected:
    // A Debian 12 machine whose commands all go to the recorded dpkg, with the state folder
    // already made.
    RunRecoveryTest()
    {
        onPlatform(Os::Linux);
        distribution(QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
        runner.answer([this](const CommandRequest &request) { return dpkg.answer(request); });
        QDir().mkpath(stateFolder());
    }

    QString stateFolder() const { return rootPath() + QStringLiteral("/state"); }

    // Records with only a name, the core first and then the worker.
    QList<moduleUtils::Component> components() const
    {
        moduleUtils::Component core;
        core.name = kCore;
        moduleUtils::Component worker;
        worker.name = kWorker;
        return {core, worker};
    }

    // A verified package in the storage folder, and its journal digest.
    QString storedPackage(const QString &name, const QString &version, QString *digest)
    {
        // The bytes differ for each name and version, so each stored package has its own md5,
        // returned as "md5:" plus hex.
        const QByteArray bytes = "deb of " + name.toUtf8() + ' ' + version.toUtf8();
        *digest = QStringLiteral("md5:") + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        return writeAt(QStringLiteral("/storage/%1_%2.deb").arg(name, version), bytes);
    }

    // Always a worker step; an empty before leaves versionBefore unset, as for a component not
    // installed before.
    runJournal::Step step(const QString &phase, const QString &before, const QString &after, const QString &package,
                          const QString &digest)
    {
        runJournal::Step s;
        s.component = kWorker;
        s.phase = phase;
        if (!before.isEmpty())
            s.versionBefore = before;
        s.versionAfter = after;
        s.package = package;
        s.digest = digest;
        s.startedAt = QDateTime::currentDateTimeUtc();
        return s;
    }

    // The commands that act, without dpkg-query and the plain audit, and with the root path
    // removed, so expected lines read /storage/... and /state/....
    QStringList acting() const
    {
        QStringList commands;
        // text is a copy, so replace does not change what the runner recorded.
        for (QString text : runner.texts()) {
            if (!text.contains(QLatin1String("dpkg-query")) && text != QLatin1String("/usr/bin/dpkg --audit"))
                commands << text.replace(rootPath(), QString());
        }
        return commands;
    }

    RecordedDpkg dpkg;
};

TEST_F(RunRecoveryTest, AJournalThatCannotBeTrustedStopsBeforeAnythingIsTouched)
{
    writeAt(QStringLiteral("/state/run-journal.json"), "not a journal");
    // Owner-only modes on the file and folder, so the content is the only thing wrong.
    QFile::setPermissions(stateFolder() + QStringLiteral("/run-journal.json"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::setPermissions(stateFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A half-done worker is present, yet nothing may be run while the journal is untrusted.
    dpkg.packages.insert(kWorker, {QStringLiteral("unpacked"), QStringLiteral("7.5-1")});
    runJournal::Journal journal(stateFolder());

    const runRecovery::Outcome outcome = runRecovery::finishInterruptedRun(journal, components(), stateFolder());

    ASSERT_TRUE(outcome.untrusted);
    EXPECT_TRUE(outcome.untrusted->contains(QStringLiteral("is not a run journal"))) << outcome.untrusted->toStdString();
    // Not even dpkg-query or --audit runs: the journal is judged before dpkg is asked anything.
    EXPECT_TRUE(runner.texts().isEmpty()) << runner.texts().join(QLatin1Char('\n')).toStdString();
}

struct RecoveryCase {
    const char *label;
    const char *workerStatus;  // dpkg's Status word for the worker now, "" when absent
    const char *workerVersion;
    const char *phase;         // the journal's step for the worker, "" for none
    const char *versionBefore;
    const char *versionAfter;
    const char *package;       // "good", "tampered" or "none"
    bool keptOldPackage;
    bool configureFails;
    QStringList expectedRepairs;  // "component | found | done | ok"
    QStringList expectedActing;
    const char *workerAfter;      // "installed 7.5-1", or "" when absent
};

void PrintTo(const RecoveryCase &c, std::ostream *os) { *os << c.label; }

class Recovery : public RunRecoveryTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recovery, FinishesWhatTheKilledRunLeftHalfDone)
{
    const RecoveryCase &c = GetParam();
    dpkg.configureFails = c.configureFails;
    // An empty status leaves the worker out of dpkg's database, as after a removal.
    if (*c.workerStatus)
        dpkg.packages.insert(kWorker, {QString::fromUtf8(c.workerStatus), QString::fromUtf8(c.workerVersion)});
    // The core is always installed at 7.5-1, so only the worker's state varies.
    dpkg.packages.insert(kCore, {QStringLiteral("installed"), QStringLiteral("7.5-1")});
    if (c.keptOldPackage) {
        QString unused;
        // The old package is written to storage, then kept in the store under state/packages; keep
        // returns an error when it fails, hence ASSERT_FALSE.
        const QString old = storedPackage(kWorker, QStringLiteral("7.4-2"), &unused);
        ASSERT_FALSE(keptPackages::Store(stateFolder() + QStringLiteral("/packages")).keep(kWorker, QStringLiteral("7.4-2"), old));
    }
    runJournal::Journal journal(stateFolder());
    if (*c.phase) {
        QString digest;
        // The digest is taken from the good bytes first; "tampered" rewrites the file afterwards
        // so its md5 no longer matches, and "none" drops the path but keeps the digest.
        QString package = storedPackage(kWorker, QStringLiteral("7.5-1"), &digest);
        if (QLatin1String(c.package) == QLatin1String("tampered"))
            writeAt(QStringLiteral("/storage/vexa-worker_7.5-1.deb"), "other bytes");
        if (QLatin1String(c.package) == QLatin1String("none"))
            package.clear();
        ASSERT_FALSE(journal.begin(step(QString::fromUtf8(c.phase), QString::fromUtf8(c.versionBefore),
                                        QString::fromUtf8(c.versionAfter), package, digest)));
    }
    // Clears what was recorded during setup, so acting() sees only what recovery runs.
    runner.clear();

    // A fresh Journal reads the file the way the next run would.
    runJournal::Journal next(stateFolder());
    // The kept-package store is passed here, where the fallback to a kept old package looks.
    const runRecovery::Outcome outcome = runRecovery::finishInterruptedRun(next, components(), stateFolder() + QStringLiteral("/packages"));

    ASSERT_FALSE(outcome.untrusted);
    QStringList repairs;
    for (const runRecovery::Repair &repair : outcome.repairs)
        repairs << QStringLiteral("%1 | %2 | %3 | %4").arg(repair.component, repair.found, QString(repair.done).replace(rootPath(), QString()),
                                                           repair.ok ? QStringLiteral("ok") : QStringLiteral("failed"));
    EXPECT_EQ(repairs, c.expectedRepairs);
    EXPECT_EQ(acting(), c.expectedActing);
    const QString after = dpkg.packages.contains(kWorker)
                              ? dpkg.packages[kWorker].first + QLatin1Char(' ') + dpkg.packages[kWorker].second
                              : QString();
    EXPECT_EQ(after, QString::fromUtf8(c.workerAfter));
    // Every row, the failing one included, must leave the journal empty.
    runJournal::Journal reread(stateFolder());
    ASSERT_FALSE(reread.load());
    EXPECT_TRUE(reread.steps().isEmpty()) << "every step is finished";
}

// In the reinstall row --configure fails, so recovery installs from the journal's package, which
// -i records as installed 7.5-1; in the tampered row with a kept package, -i of
// vexa-worker_7.4-2.deb records 7.4-2.
INSTANTIATE_TEST_SUITE_P(
    KilledRuns, Recovery,
    ::testing::Values(
        RecoveryCase{"nothingHalfDone", "installed", "7.5-1", "", "", "", "none", false, false, {}, {},
                     "installed 7.5-1"},
        RecoveryCase{"unpackedIsConfigured", "unpacked", "7.5-1", "", "", "", "none", false, false,
                     {"vexa-worker | unpacked 7.5-1 | configured it | ok"},
                     {"/usr/bin/dpkg --configure vexa-worker"}, "installed 7.5-1"},
        RecoveryCase{"unconfigurableIsReinstalledFromTheJournalsPackage", "half-configured", "7.5-1", "installing",
                     "7.4-2", "7.5-1", "good", false, true,
                     {"vexa-worker | half-configured 7.5-1 | configuring it failed; installed 7.5-1 from "
                      "/storage/vexa-worker_7.5-1.deb | ok"},
                     {"/usr/bin/dpkg --configure vexa-worker", "/usr/bin/dpkg -i /storage/vexa-worker_7.5-1.deb"},
                     "installed 7.5-1"},
        RecoveryCase{"unconfigurableWithoutAPackageIsRemoved", "half-installed", "7.5-1", "", "", "", "none", false,
                     false, {"vexa-worker | half-installed 7.5-1 | removed it | ok"},
                     {"/usr/bin/dpkg -r --force-depends vexa-worker"}, ""},
        RecoveryCase{"killedBetweenUninstallAndInstall", "", "", "uninstalling", "7.4-2", "7.5-1", "good", false,
                     false,
                     {"vexa-worker | removed for its upgrade to 7.5-1, which never ran | installed 7.5-1 from "
                      "/storage/vexa-worker_7.5-1.deb | ok"},
                     {"/usr/bin/dpkg -i /storage/vexa-worker_7.5-1.deb"}, "installed 7.5-1"},
        RecoveryCase{"tamperedPackageFallsBackToTheKeptOldOne", "", "", "uninstalling", "7.4-2", "7.5-1", "tampered",
                     true, false,
                     {"vexa-worker | removed for its upgrade to 7.5-1, which never ran | not installed from "
                      "/storage/vexa-worker_7.5-1.deb: its md5 differs from the journal's; put 7.4-2 back from its "
                      "kept package | ok"},
                     {"/usr/bin/dpkg -i /state/packages/vexa-worker/vexa-worker_7.4-2.deb"}, "installed 7.4-2"},
        RecoveryCase{"tamperedPackageWithNothingKeptIsAFailure", "", "", "installing", "", "7.5-1", "tampered", false,
                     false,
                     {"vexa-worker | its install of 7.5-1 was interrupted | not installed from "
                      "/storage/vexa-worker_7.5-1.deb: its md5 differs from the journal's | failed"},
                     {}, ""},
        RecoveryCase{"installDoneBeforeTheKillLeftOnlyItsEntry", "installed", "7.5-1", "installing", "7.4-2", "7.5-1",
                     "good", false, false, {}, {}, "installed 7.5-1"},
        RecoveryCase{"interruptedRemovalIsCompleted", "installed", "7.4-2", "uninstalling", "7.4-2", "", "none", false,
                     false, {"vexa-worker | its removal was interrupted | completed its removal | ok"},
                     {"/usr/bin/dpkg -r --force-depends vexa-worker"}, ""}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(RunRecoveryTest, AnInterruptedDpkgIsFoldedInFirst)
{
    // An entry under dpkg's updates folder in the root is what marks dpkg as interrupted here.
    writeAt(QStringLiteral("/var/lib/dpkg/updates/0003"), "Package: vexa-worker\n");
    runJournal::Journal journal(stateFolder());

    const runRecovery::Outcome outcome = runRecovery::finishInterruptedRun(journal, components(), stateFolder());

    ASSERT_EQ(outcome.repairs.size(), 1);
    EXPECT_EQ(outcome.repairs.first().component, QStringLiteral("dpkg"));
    EXPECT_EQ(outcome.repairs.first().found, QStringLiteral("dpkg was interrupted"));
    EXPECT_EQ(outcome.repairs.first().done, QStringLiteral("ran dpkg --configure -a"));
    EXPECT_TRUE(outcome.repairs.first().ok);
    EXPECT_EQ(acting(), QStringList{QStringLiteral("/usr/bin/dpkg --configure -a")});
    // The log line is the fixed prefix, then "component: found; done".
    EXPECT_EQ(runRecovery::logLine(outcome.repairs.first()),
              QStringLiteral("Finishing what an interrupted run left half done: dpkg: dpkg was interrupted; "
                             "ran dpkg --configure -a"));
}

// An upgrade removes last-first: killed after removing the worker and then the core, its journal
// holds the worker's step before the core's. The core must be back before the worker is installed
// on it, else dpkg refuses the worker for its missing dependency.
TEST_F(RunRecoveryTest, AKilledUpgradesStepsAreFinishedDependenciesFirst)
{
    runJournal::Journal journal(stateFolder());
    // The loop begins the worker's step first, so the journal lists worker then core, while the
    // expected commands install the core first.
    for (const QString &name : {kWorker, kCore}) {
        QString digest;
        runJournal::Step removed = step(QStringLiteral("uninstalling"), QStringLiteral("7.4-2"), QStringLiteral("7.5-1"),
                                        storedPackage(name, QStringLiteral("7.5-1"), &digest), digest);
        removed.component = name;
        ASSERT_FALSE(journal.begin(removed));
    }

    runJournal::Journal next(stateFolder());
    const runRecovery::Outcome outcome = runRecovery::finishInterruptedRun(next, components(), stateFolder());

    EXPECT_EQ(acting(), (QStringList{QStringLiteral("/usr/bin/dpkg -i /storage/vexa-core_7.5-1.deb"),
                                     QStringLiteral("/usr/bin/dpkg -i /storage/vexa-worker_7.5-1.deb")}));
    ASSERT_EQ(outcome.repairs.size(), 2);
    EXPECT_TRUE(outcome.repairs.at(0).ok && outcome.repairs.at(1).ok);
}

// --- Which components are held back for a package not in hand

struct HoldCase {
    const char *label;
    QStringList uninstalls;
    QStringList installs;
    // Names whose package is not in hand, each given the reason "failed to download".
    QStringList missing;
    QStringList expectedUninstalls;
    QStringList expectedInstalls;
    QStringList expectedReasons;
};

void PrintTo(const HoldCase &c, std::ostream *os) { *os << c.label; }

class HeldBack : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HeldBack, KeepsWhatCannotBeReplacedAndWhatDependsOnIt)
{
    const HoldCase &c = GetParam();
    // The sample farm's dependencies: supervisor and worker on core, a gui on the worker.
    const QMap<QString, QStringList> dependencies{{QStringLiteral("vexa-supervisor"), {kCore}},
                                                  {kWorker, {kCore}},
                                                  {QStringLiteral("vexa-gui"), {kWorker}}};
    const auto records = [&](const QStringList &names) {
        QList<moduleUtils::Component> list;
        for (const QString &name : names) {
            moduleUtils::Component component;
            component.name = name;
            component.dependencies = dependencies.value(name);
            list << component;
        }
        return list;
    };
    QMap<QString, QString> missing;
    for (const QString &name : c.missing)
        missing.insert(name, QStringLiteral("failed to download"));

    // decide gets the uninstall and install lists in the order given, with the missing packages
    // and their reasons.
    const heldBack::Choice choice = heldBack::decide(records(c.uninstalls), records(c.installs), missing);

    QStringList uninstalls, installs, reasons;
    for (const moduleUtils::Component &component : choice.uninstalls)
        uninstalls << component.name;
    for (const moduleUtils::Component &component : choice.installs)
        installs << component.name;
    for (const heldBack::Held &held : choice.held)
        reasons << held.reason;
    EXPECT_EQ(uninstalls, c.expectedUninstalls);
    EXPECT_EQ(installs, c.expectedInstalls);
    EXPECT_EQ(reasons, c.expectedReasons);
}

// With the worker missing, it leaves both lists and is kept; with the core missing, the worker and
// the gui that depend on it are held too, each naming the core; a removal needs no package, so the
// worker is still removed.
INSTANTIATE_TEST_SUITE_P(
    Runs, HeldBack,
    ::testing::Values(
        HoldCase{"everyPackageInHand", {"vexa-worker", "vexa-core"}, {"vexa-core", "vexa-worker"}, {},
                 {"vexa-worker", "vexa-core"}, {"vexa-core", "vexa-worker"}, {}},
        HoldCase{"upgradeWithTheWorkerMissingKeepsTheWorker", {"vexa-worker", "vexa-supervisor", "vexa-core"},
                 {"vexa-core", "vexa-supervisor", "vexa-worker"}, {"vexa-worker"},
                 {"vexa-supervisor", "vexa-core"}, {"vexa-core", "vexa-supervisor"},
                 {"Not installing vexa-worker: its package failed to download; the installed vexa-worker is not removed"}},
        HoldCase{"coreMissingHoldsBackItsDependentsTransitively", {"vexa-gui", "vexa-worker", "vexa-core"},
                 {"vexa-core", "vexa-worker", "vexa-gui"}, {"vexa-core"}, {}, {},
                 {"Not installing vexa-core: its package failed to download; the installed vexa-core is not removed",
                  "Not installing vexa-worker: it depends on vexa-core, whose package failed to download; the "
                  "installed vexa-worker is not removed",
                  "Not installing vexa-gui: it depends on vexa-core, whose package failed to download; the installed "
                  "vexa-gui is not removed"}},
        HoldCase{"dependencyListedAfterItsDependent", {}, {"vexa-gui", "vexa-worker"}, {"vexa-worker"}, {}, {},
                 {"Not installing vexa-gui: it depends on vexa-worker, whose package failed to download",
                  "Not installing vexa-worker: its package failed to download"}},
        HoldCase{"aRemovalNeedsNoPackage", {"vexa-worker", "vexa-core"}, {"vexa-core"}, {"vexa-core"},
                 {"vexa-worker"}, {},
                 {"Not installing vexa-core: its package failed to download; the installed vexa-core is not removed"}},
        HoldCase{"aMissingPackageNotAskedForChangesNothing", {}, {"vexa-core"}, {"vexa-worker"}, {}, {"vexa-core"}, {}}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
