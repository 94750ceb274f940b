// The install worker on its own thread with recorded package commands: what it runs, the progress it
// reports and the result it hands to the main thread when it finishes.
#include "utils/programs/installWorker.h"
#include "utils/programs/keptPackages.h"

#include "programTestFixture.h"
#include "tests/support/eventLoopWait.h"
#include "tests/support/workerResults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <atomic>
#include <memory>

using platform::Os;

namespace {

// The dpkg-query format argument, exactly as the worker passes it. Answers match the whole
// command, so "install ok installed 7.5-1" reads as the status words followed by the version.
const QString kDpkgState = QStringLiteral("-f=${Status} ${Version}\\n");

// The worker's notifications as the main thread receives them (queued: the worker emits them
// from its own thread); for the result, what the worker's accessors answer then.
struct SignalLog {
    // Each connection uses context as its receiver, so the lambdas run on the main thread and end
    // when this log is destroyed.
    explicit SignalLog(InstallWorker &worker)
    {
        QObject::connect(&worker, &InstallWorker::update, &context,
                         [this](int percent, const QString &status, const QString &widget,
                                const QString &out, const QString &err) {
                             // Each update is kept as five strings: percent, status, widget name,
                             // output and error output.
                             updates << QStringList{QString::number(percent), status, widget, out, err};
                         });
        QObject::connect(&worker, &WorkerThread::result, &context,
                         [this, &worker](WorkerThread::Error error, const QString &text) {
                             // The accessors are read when the result is delivered, recording what
                             // the worker answers at that moment, with success written as "true"
                             // or "false".
                             finished << QStringList{worker.widgetName(),
                                                     error == WorkerThread::Error::None ? "true" : "false",
                                                     worker.stdoutText(), worker.stderrText()};
                             errors << error;
                             errorTexts << text;
                         });
    }
    QObject context;
    QList<QStringList> updates;
    QList<QStringList> finished;
    QList<WorkerThread::Error> errors;
    QStringList errorTexts;
};

// One action on the worker: which action and component, whether the package file exists, the exit
// status the recorded dpkg gives, and whether dpkg-query then reports the package.
struct WorkerCase {
    const char *label;
    const char *action;
    const char *component;
    bool packagePresent;
    int toolStatus;  // of dpkg -r or dpkg -i
    bool installedAfter;
    // Whether the result is a success, and what the accessors answer after it.
    bool result;
    bool packageInstalled;  // what the install page's end step is told
    const char *out;
    const char *err;
    // The progress notifications, as "percent status".
    QStringList updates;
};

class InstallWorkerTest : public ProgramTest, public ::testing::WithParamInterface<WorkerCase> {
};

TEST_P(InstallWorkerTest, RunsTheActionOnItsThreadAndReportsTheOutcome)
{
    const WorkerCase &c = GetParam();
    platform::ScopedOverride os(Os::Linux);
    debian();
    const QString component = QLatin1String(c.component);
    // The package file sits under the fixture root; makeFile takes the path with the root cut off,
    // hence the mid() below.
    const QString package = root.filePath(component + "_7.5-1_amd64.deb");
    if (c.packagePresent)
        makeFile(package.mid(root.path().size()), "deb bytes");
    // Both dpkg -r and dpkg -i are answered with the case's status; a nonzero status adds the
    // error text "locked" or "broken".
    runner.answer(QStringList{"/usr/bin/dpkg", "-r", "--force-depends", component},
                  CommandResult{c.toolStatus, "removing", c.toolStatus ? "locked" : ""});
    runner.answer(QStringList{"/usr/bin/dpkg", "-i", package},
                  CommandResult{c.toolStatus, "unpacking", c.toolStatus ? "broken" : ""});
    // Installed before an uninstall; after an install only when the case says so.
    const bool uninstalling = QLatin1String(c.action) == QLatin1String("uninstall");
    runner.answer(QStringList{"/usr/bin/dpkg-query", "-W", kDpkgState, component},
                  uninstalling || c.installedAfter
                      ? CommandResult{0, "install ok installed 7.5-1\n", {}}
                      : CommandResult{1, {}, "no packages found"});

    // The worker gets the component, package path, action, widget name and default service states.
    InstallWorker worker(component, package, c.action, "widget-" + component, InstallServiceStates{});
    SignalLog signals_(worker);
    worker.start();
    // The event loop is pumped until the queued result arrives, for up to ten seconds; the thread
    // must then end within the same time.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !signals_.finished.isEmpty(); }, 10000));
    ASSERT_TRUE(worker.wait(10000));

    QStringList updates;
    // Every update must carry the widget name; the rest is compared as "percent status".
    for (const QStringList &update : signals_.updates) {
        EXPECT_EQ(update.at(2), "widget-" + component);
        updates << update.at(0) + " " + update.at(1);
    }
    EXPECT_EQ(updates, c.updates);
    ASSERT_EQ(signals_.finished.size(), 1);
    EXPECT_EQ(signals_.finished.first(),
              (QStringList{"widget-" + component, c.result ? "true" : "false", c.out, c.err}));
    // A failure's text is the tool's error output, or what failed when it wrote none.
    const WorkerThread::Error kind = c.result ? WorkerThread::Error::None : WorkerThread::Error::Failed;
    EXPECT_EQ(signals_.errors, QList<WorkerThread::Error>{kind});
    // Example: "uninstallFails" expects "locked". A failure with empty error output would expect
    // "The uninstall of vexa-worker failed".
    const QString text = c.result ? QString()
                         : *c.err ? QString::fromUtf8(c.err)
                                  : QStringLiteral("The %1 of %2 failed").arg(c.action, component);
    EXPECT_EQ(signals_.errorTexts, QStringList{text});
    EXPECT_EQ(worker.error(), kind);
    EXPECT_EQ(worker.errorText(), text);
    EXPECT_EQ(worker.packageInstalled(), c.packageInstalled);

    // The command the action runs; the count below counts exact matches only.
    const QStringList tool = uninstalling ? QStringList{"/usr/bin/dpkg", "-r", "--force-depends", component}
                                          : QStringList{"/usr/bin/dpkg", "-i", package};
    const int toolRuns = int(runner.commands().count(tool));
    // The tool runs once, except for the "coreMissing" install with no package file, where it
    // never runs.
    EXPECT_EQ(toolRuns, c.packagePresent || uninstalling || component != "vexa-core" ? 1 : 0);
}

// Install cases end on "100" with the version dpkg-query then reports, or "False" when it reports
// none. An uninstall reports only its starting line.
INSTANTIATE_TEST_SUITE_P(
    Actions, InstallWorkerTest,
    ::testing::Values(
        WorkerCase{"uninstall", "uninstall", "vexa-worker", false, 0, false, true, false, "removing", "",
                   {"0 Uninstalling..."}},
        WorkerCase{"uninstallFails", "uninstall", "vexa-worker", false, 4, false, false, false, "removing", "locked",
                   {"0 Uninstalling..."}},
        WorkerCase{"install", "install", "vexa-worker", true, 0, true, true, true, "unpacking", "",
                   {"50 Installing...", "100 7.5-1"}},
        WorkerCase{"installFails", "install", "vexa-worker", true, 1, false, false, false, "unpacking", "broken",
                   {"50 Installing...", "100 False"}},
        WorkerCase{"coreMissing", "install", "vexa-core", false, 0, false, false, false, "",
                   "Errored out on core.  Aborting.", {"50 Installing...", "100 False"}}),
    [](const auto &info) { return std::string(info.param.label); });

// --- One result per run, whatever ends it: a package tool is never interrupted, so only a worker
// stopped before its action began ends as cancelled.

using testsupport::Ending;

// kind is the result kind expected, and toolRuns how many times dpkg -i must have run.
struct ResultCase {
    const char *label;
    bool cancelFirst;  // cancel() before start()
    Ending ending;     // what ends the run once the package tool works (Itself: nothing)
    int toolStatus;
    WorkerThread::Error kind;
    int toolRuns;
};

// Lets GoogleTest print a case by its label instead of its bytes.
void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.label; }

class InstallWorkerResult : public ProgramTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(InstallWorkerResult, IsSentOnceWithTheKindOfItsEnd)
{
    const ResultCase &c = GetParam();
    platform::ScopedOverride os(Os::Linux);
    debian();
    const QString package = makeFile(QStringLiteral("/pkgs/vexa-worker_7.5-1_amd64.deb"), "deb bytes");
    // The package tool takes a moment, long enough to be stopped or destroyed while it works.
    std::atomic<int> toolRuns{0};
    // Only "dpkg -i" is answered here, counted and held for 300 ms; this handler gives no answer
    // to any other command.
    runner.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
        if (!request.command.args.contains(QStringLiteral("-i")))
            return std::nullopt;
        ++toolRuns;
        QThread::msleep(300);
        return CommandResult{c.toolStatus, "unpacking", c.toolStatus ? "broken" : ""};
    });

    testsupport::WorkerResults results;
    auto worker = std::make_unique<InstallWorker>(QStringLiteral("vexa-worker"), package, QStringLiteral("install"),
                                                  QStringLiteral("widget"), InstallServiceStates{});
    results.watch(*worker);
    if (c.cancelFirst)
        worker->cancel();
    // The predicate reports that the tool has begun, the point at which a Cancel or Destruction
    // ending applies.
    ASSERT_TRUE(testsupport::runUntilItEnds(worker, c.ending, [&] { return toolRuns > 0; }, 10000));

    // The watcher must have seen exactly one result, of the expected kind, from this worker.
    testsupport::expectOneResult(results, c.kind, worker.get());
    EXPECT_EQ(toolRuns, c.toolRuns);
}

// In both mid-tool endings the answered status is 0, so the result is None; a status of 1 alone
// gives Failed.
INSTANTIATE_TEST_SUITE_P(
    Ends, InstallWorkerResult,
    ::testing::Values(
        ResultCase{"success", false, Ending::Itself, 0, WorkerThread::Error::None, 1},
        ResultCase{"failure", false, Ending::Itself, 1, WorkerThread::Error::Failed, 1},
        ResultCase{"cancelledBeforeItBegan", true, Ending::Itself, 0, WorkerThread::Error::Cancelled, 0},
        ResultCase{"cancelWhileTheToolWorks", false, Ending::Cancel, 0, WorkerThread::Error::None, 1},
        ResultCase{"destroyedWhileTheToolWorks", false, Ending::Destruction, 0, WorkerThread::Error::None, 1}),
    [](const auto &info) { return std::string(info.param.label); });


// --- A failed install leaves no half-done package: the version before comes back from its kept
// package, or what dpkg could not configure is removed.

// dpkg's database for one package, changed by dpkg -i and dpkg -r as the case says.
struct FailedInstallCase {
    const char *label;
    const char *before;          // "7.4-2", or "" when nothing was installed
    const char *keptPackage;     // "good", "tampered" or "none"
    const char *leftBehind;      // dpkg's Status after the failed install: "unpacked", "not-installed"
    bool rollbackInstallFails;   // the kept package's own install fails too
    // kind and text are the expected afterFailure() kind and the start of its text; an empty text
    // means none.
    AfterFailure::Kind kind;
    const char *text;
    const char *lastUpdate;      // the progress line at the end
    QStringList acting;          // dpkg -i and -r, in order, with the root cut from paths
};

void PrintTo(const FailedInstallCase &c, std::ostream *os) { *os << c.label; }

class FailedInstall : public ProgramTest, public ::testing::WithParamInterface<FailedInstallCase> {};

TEST_P(FailedInstall, LeavesTheVersionBeforeOrNothingHalfDone)
{
    const FailedInstallCase &c = GetParam();
    platform::ScopedOverride os(Os::Linux);
    debian();
    const QString component = QStringLiteral("vexa-worker");
    const QString package = makeFile(QStringLiteral("/farm/vexa-worker_7.5-1_all.deb"), "new deb");
    const QString oldPackage = makeFile(QStringLiteral("/source/vexa-worker_7.4-2_all.deb"), "old deb");
    const QString keptFolder = root.filePath(QStringLiteral("var/lib/vexa-installer/packages"));
    QDir().mkpath(QFileInfo(keptFolder).absolutePath());
    RollbackSource source;
    source.version = QString::fromUtf8(c.before);
    if (QLatin1String(c.keptPackage) != QLatin1String("none")) {
        // keep must return a false value, and find must then locate the kept copy; its path and
        // digest become the rollback source.
        ASSERT_FALSE(keptPackages::Store(keptFolder).keep(component, source.version, oldPackage));
        const std::optional<keptPackages::Kept> kept = keptPackages::Store(keptFolder).find(component, source.version);
        ASSERT_TRUE(kept);
        source.package = kept->path;
        source.digest = kept->digest;
        // Bytes appended after the digest was taken, so the kept file no longer matches
        // source.digest.
        if (QLatin1String(c.keptPackage) == QLatin1String("tampered")) {
            QFile file(kept->path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("changed");
        }
    }

    // The handler runs on the worker thread, so a mutex guards the simulated status and version.
    QMutex mutex;
    QString status = QStringLiteral("not-installed");
    QString version;
    runner.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
        const QStringList &args = request.command.args;
        QMutexLocker lock(&mutex);
        // dpkg-query answers from the simulated state: status 1 while not installed, otherwise
        // "install ok" followed by status and version.
        if (args.value(0) == QLatin1String("/usr/bin/dpkg-query")) {
            if (status == QLatin1String("not-installed"))
                return CommandResult{1, {}, "dpkg-query: no packages found matching vexa-worker"};
            return CommandResult{0, QStringLiteral("install ok %1 %2\n").arg(status, version), {}};
        }
        if (args.value(0) != QLatin1String("/usr/bin/dpkg"))
            return std::nullopt;
        // The new package's install fails with a dependency message and leaves the case's status,
        // with version 7.5-1.
        if (args.value(1) == QLatin1String("-i") && args.value(2) == package) {
            status = QString::fromUtf8(c.leftBehind);
            version = QStringLiteral("7.5-1");
            return CommandResult{1, {},
                                 "dpkg: dependency problems prevent configuration of vexa-worker:\n"
                                 " vexa-worker depends on libfoo (>= 2.1); however:\n"
                                 "  Package libfoo is not installed.\n"};
        }
        // Any other install is the kept package's: it fails when the case says so, or installs
        // source.version.
        if (args.value(1) == QLatin1String("-i")) {
            if (c.rollbackInstallFails)
                return CommandResult{1, {}, "dpkg: error processing archive"};
            status = QStringLiteral("installed");
            version = source.version;
            return CommandResult{0, "unpacking 7.4-2", {}};
        }
        // A removal clears the simulated package.
        if (args.value(1) == QLatin1String("-r")) {
            status = QStringLiteral("not-installed");
            return CommandResult{0, "removing", {}};
        }
        return std::nullopt;
    });

    InstallWorker worker(component, package, QStringLiteral("install"), QStringLiteral("widget"), InstallServiceStates{});
    worker.setRollback(source);
    SignalLog signals_(worker);
    worker.start();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !signals_.finished.isEmpty(); }, 10000));
    ASSERT_TRUE(worker.wait(10000));

    // Neither a rollback nor a removal turns the run into a success.
    EXPECT_EQ(worker.error(), WorkerThread::Error::Failed) << "the asked version is not installed";
    // The error text opens with the dependency dpkg named, in the wording describe() gives it.
    EXPECT_TRUE(worker.errorText().startsWith(QStringLiteral("vexa-worker needs libfoo (>= 2.1), which is not installed\n")))
        << worker.errorText().toStdString();
    EXPECT_EQ(worker.afterFailure().kind, c.kind);
    if (*c.text)
        EXPECT_TRUE(worker.afterFailure().text.startsWith(QString::fromUtf8(c.text))) << worker.afterFailure().text.toStdString();
    else
        EXPECT_TRUE(worker.afterFailure().text.isEmpty()) << worker.afterFailure().text.toStdString();
    ASSERT_FALSE(signals_.updates.isEmpty());
    EXPECT_EQ(signals_.updates.last().at(1), QString::fromUtf8(c.lastUpdate));
    QStringList acting;
    // Only dpkg commands are kept, with the fixture root cut from their paths, giving the order of
    // installs and removals.
    for (QString text : runner.texts()) {
        if (text.startsWith(QLatin1String("/usr/bin/dpkg ")))
            acting << text.replace(root.path(), QString());
    }
    EXPECT_EQ(acting, c.acting);
}

// Example: "keptPackageThatFailsTooIsReported" installs the new package, then the kept 7.4-2,
// which fails, then removes what was left unpacked. "newInstallThatLeftNothingNeedsNothing" runs
// only the first install, because dpkg-query then finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FailedInstall,
    ::testing::Values(
        FailedInstallCase{"rolledBackFromTheKeptPackage", "7.4-2", "good", "unpacked", false,
                          AfterFailure::Kind::RolledBack, "rolled back to 7.4-2", "Rolled back to 7.4-2",
                          {"/usr/bin/dpkg -i /farm/vexa-worker_7.5-1_all.deb",
                           "/usr/bin/dpkg -i /var/lib/vexa-installer/packages/vexa-worker/vexa-worker_7.4-2_all.deb"}},
        FailedInstallCase{"noKeptPackageSaysSoAndRemovesTheHalfDone", "7.4-2", "none", "unpacked", false,
                          AfterFailure::Kind::NotRolledBack,
                          "could not roll back: no package of 7.4-2 is kept; the unpacked package it left was removed",
                          "False",
                          {"/usr/bin/dpkg -i /farm/vexa-worker_7.5-1_all.deb",
                           "/usr/bin/dpkg -r --force-depends vexa-worker"}},
        FailedInstallCase{"tamperedKeptPackageIsNeverInstalled", "7.4-2", "tampered", "unpacked", false,
                          AfterFailure::Kind::NotRolledBack, "could not roll back: ", "False",
                          {"/usr/bin/dpkg -i /farm/vexa-worker_7.5-1_all.deb",
                           "/usr/bin/dpkg -r --force-depends vexa-worker"}},
        FailedInstallCase{"keptPackageThatFailsTooIsReported", "7.4-2", "good", "unpacked", true,
                          AfterFailure::Kind::NotRolledBack, "could not roll back: the install of 7.4-2 failed too",
                          "False",
                          {"/usr/bin/dpkg -i /farm/vexa-worker_7.5-1_all.deb",
                           "/usr/bin/dpkg -i /var/lib/vexa-installer/packages/vexa-worker/vexa-worker_7.4-2_all.deb",
                           "/usr/bin/dpkg -r --force-depends vexa-worker"}},
        FailedInstallCase{"newInstallLeftUnpackedIsRemoved", "", "none", "unpacked", false,
                          AfterFailure::Kind::Removed, "the unpacked package it left was removed", "False",
                          {"/usr/bin/dpkg -i /farm/vexa-worker_7.5-1_all.deb",
                           "/usr/bin/dpkg -r --force-depends vexa-worker"}},
        FailedInstallCase{"newInstallThatLeftNothingNeedsNothing", "", "none", "not-installed", false,
                          AfterFailure::Kind::None, "", "False",
                          {"/usr/bin/dpkg -i /farm/vexa-worker_7.5-1_all.deb"}}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
