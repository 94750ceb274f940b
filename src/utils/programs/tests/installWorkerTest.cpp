// The install worker on its own thread with recorded package commands: what it runs, the progress it
// reports and the result it hands to the main thread when it finishes.
#include "utils/programs/installWorker.h"

#include "programTestFixture.h"
#include "tests/support/eventLoopWait.h"
#include "tests/support/workerResults.h"

#include <QList>
#include <QStringList>
#include <atomic>
#include <memory>

using platform::Os;

namespace {

const QString kDpkgState = QStringLiteral("-f=${Status} ${Version}\\n");

// The worker's notifications as the main thread receives them (queued: the worker emits them
// from its own thread); for the result, what the worker's accessors answer then.
struct SignalLog {
    explicit SignalLog(InstallWorker &worker)
    {
        QObject::connect(&worker, &InstallWorker::update, &context,
                         [this](int percent, const QString &status, const QString &widget,
                                const QString &out, const QString &err) {
                             updates << QStringList{QString::number(percent), status, widget, out, err};
                         });
        QObject::connect(&worker, &WorkerThread::result, &context,
                         [this, &worker](WorkerThread::Error error, const QString &text) {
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
    const QString package = root.filePath(component + "_7.5-1_amd64.deb");
    if (c.packagePresent)
        makeFile(package.mid(root.path().size()), "deb bytes");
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

    InstallWorker worker(component, package, c.action, "widget-" + component, InstallServiceStates{});
    SignalLog signals_(worker);
    worker.start();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !signals_.finished.isEmpty(); }, 10000));
    ASSERT_TRUE(worker.wait(10000));

    QStringList updates;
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
    const QString text = c.result ? QString()
                         : *c.err ? QString::fromUtf8(c.err)
                                  : QStringLiteral("The %1 of %2 failed").arg(c.action, component);
    EXPECT_EQ(signals_.errorTexts, QStringList{text});
    EXPECT_EQ(worker.error(), kind);
    EXPECT_EQ(worker.errorText(), text);
    EXPECT_EQ(worker.packageInstalled(), c.packageInstalled);

    const QStringList tool = uninstalling ? QStringList{"/usr/bin/dpkg", "-r", "--force-depends", component}
                                          : QStringList{"/usr/bin/dpkg", "-i", package};
    const int toolRuns = int(runner.commands().count(tool));
    EXPECT_EQ(toolRuns, c.packagePresent || uninstalling || component != "vexa-core" ? 1 : 0);
}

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

struct ResultCase {
    const char *label;
    bool cancelFirst;  // cancel() before start()
    Ending ending;     // what ends the run once the package tool works (Itself: nothing)
    int toolStatus;
    WorkerThread::Error kind;
    int toolRuns;
};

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
    ASSERT_TRUE(testsupport::runUntilItEnds(worker, c.ending, [&] { return toolRuns > 0; }, 10000));

    testsupport::expectOneResult(results, c.kind, worker.get());
    EXPECT_EQ(toolRuns, c.toolRuns);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, InstallWorkerResult,
    ::testing::Values(
        ResultCase{"success", false, Ending::Itself, 0, WorkerThread::Error::None, 1},
        ResultCase{"failure", false, Ending::Itself, 1, WorkerThread::Error::Failed, 1},
        ResultCase{"cancelledBeforeItBegan", true, Ending::Itself, 0, WorkerThread::Error::Cancelled, 0},
        ResultCase{"cancelWhileTheToolWorks", false, Ending::Cancel, 0, WorkerThread::Error::None, 1},
        ResultCase{"destroyedWhileTheToolWorks", false, Ending::Destruction, 0, WorkerThread::Error::None, 1}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
