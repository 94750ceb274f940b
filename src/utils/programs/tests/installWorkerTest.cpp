// The install worker on its own thread with recorded package commands: what it runs, the progress it
// reports and the result it hands to the main thread when it finishes.
#include "utils/programs/installWorker.h"

#include "programTestFixture.h"
#include "tests/support/eventLoopWait.h"

#include <QList>
#include <QStringList>

using platform::Os;

namespace {

const QString kDpkgState = QStringLiteral("-f=${Status} ${Version}\\n");

// The worker's notifications as the main thread receives them (queued: the worker emits them
// from its own thread).
struct SignalLog {
    explicit SignalLog(InstallWorker &worker)
    {
        QObject::connect(&worker, &InstallWorker::update, &context,
                         [this](int percent, const QString &status, const QString &widget,
                                const QString &out, const QString &err) {
                             updates << QStringList{QString::number(percent), status, widget, out, err};
                         });
        QObject::connect(&worker, &InstallWorker::finishedSignal, &context,
                         [this](const QString &widget, bool result, const QString &out,
                                const QString &err) {
                             finished << QStringList{widget, result ? "true" : "false", out, err};
                         });
    }
    QObject context;
    QList<QStringList> updates;
    QList<QStringList> finished;
};

struct WorkerCase {
    const char *label;
    const char *action;
    const char *component;
    bool packagePresent;
    int toolStatus;  // of dpkg -r or dpkg -i
    bool installedAfter;
    // What finishedSignal carries after the widget name.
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
    EXPECT_EQ(worker.result, c.result);
    EXPECT_EQ(worker.packageInstalled, c.packageInstalled);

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

}  // namespace
