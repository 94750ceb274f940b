// The finished page's buttons: the product's GUI and documentation, the test jobs on this machine's
// worker and the clean-up after an uninstall. The work itself is in the discovery module and behind
// the post-removal actions.
#include "stages/finishedModel.h"

#include "utils/base/commandRunner.h"
#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/cleanup/removalActions.h"
#include "utils/core/settings.h"
#include "utils/discovery/jobWatcher.h"
#include "utils/discovery/testJobs.h"
#include "utils/platform/processAccount.h"
#include "vx/configOperations.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <cstdio>
#include <exception>

namespace {

// Reads the worker settings the supervisor holds for this farm. It returns an empty map when the
// vx module is unavailable or the read throws; the error is logged only at debug level, so callers
// get the same empty map in both cases.
QVariantMap workerConfiguration(const QString &farmHost)
{
    if (!vx::available())
        return {};
    try {
        return vx::workerconfig(farmHost);
    } catch (const std::exception &error) {
        VLOG_DEBUG(QString::fromUtf8(error.what()));
        return {};
    }
}

void startWatch(JobWatcher *watcher, qint64 id)
{
    // The id is set before start() so that the watcher follows the job just submitted.
    watcher->setJobId(id);
    watcher->start();
    VLOG_DEBUG(QStringLiteral("Started job watcher for job %1").arg(id));
}

}  // namespace

void FinishedModel::launchGui()
{
    // Nothing is launched or logged when no GUI path is known or the file no longer exists.
    if (guiPath_.isEmpty() || !QFileInfo::exists(guiPath_))
        return;
    VLOG_INFO(QStringLiteral("Starting gui as user %1, using %2").arg(platform::loginName(), guiPath_));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Every variable whose name contains python in any case, such as PYTHONPATH or PythonHome, is
    // dropped, so the GUI does not get this process's interpreter settings.
    for (const QString &name : environment.keys()) {
        if (name.contains(QLatin1String("python"), Qt::CaseInsensitive))
            environment.remove(name);
    }
    CommandRequest request;
    // On macOS the path is given to open, which starts an application bundle. Elsewhere the path
    // itself is run with no shell, so spaces in it need no quoting.
    request.command = Command::fromArgs(platform::current() == platform::Os::MacOS
                                            ? QStringList{QStringLiteral("open"), guiPath_}
                                            : QStringList{guiPath_});
    request.shell = false;
    request.env = environment;
    // When the runner gives no result, a default CommandResult is printed instead. The block is
    // flushed at once so it reaches standard output immediately.
    const CommandResult result = commandRunner().run(request).value_or(CommandResult{});
    std::printf("%s\n", QStringLiteral("status:%1\nstdout:%2\nstderr:%3")
                            .arg(result.status)
                            .arg(result.out, result.err)
                            .toLocal8Bit()
                            .constData());
    std::fflush(stdout);
}

void FinishedModel::launchDocs()
{
    VLOG_INFO(QStringLiteral("Launching docs website"));
    openUrl_(settings::documentationUrl());
}

// --- Test jobs.

void FinishedModel::submitSimpleJob()
{
    // Without a supervisor name there is nothing to submit to, and the row is left unchanged.
    if (!farmHostName_)
        return;
    change(Row::SimpleJob, [](RowState &state) { state.buttonEnabled = false; });
    const testJobs::Submission submitted = testJobs::submitBasicJob(*farmHostName_, userName_);
    if (!submitted.id)
        return;
    simpleJobId_ = submitted.id;
    startWatch(simpleWatcher_, *submitted.id);
    // The test jobs form a chain: a submitted basic job enables the read row, and submitFileJob
    // enables the write row after a read job is submitted.
    change(Row::ReadJob, [](RowState &state) {
        state.buttonEnabled = true;
        state.textEnabled = true;
    });
}

std::optional<QString> FinishedModel::fileJobPermissions(fileTestJobs::Kind kind) const
{
    // This machine is matched among the supervisor's hosts by its name and local addresses. The
    // match tells whether its worker runs as a service or as a desktop user.
    const std::optional<vx::Host> thisHost = fileTestJobs::findThisHost(allHosts_, hostName_, localIps_);
    if (!thisHost || !farmHostName_) {
        VLOG_WARNING(QStringLiteral("Could not find this host in the list of hosts on the supe.  Can't determine how "
                                    "the worker is running."));
        return std::nullopt;
    }
    VLOG_DEBUG(QStringLiteral("This should be our hostname: '%1'").arg(thisHost->value(QStringLiteral("name")).toString()));
    const QString mode = fileTestJobs::workerMode(*thisHost);
    // Only a service-mode worker has its configuration read; for any other mode the explanation
    // gets an empty map.
    const QVariantMap config = mode == QLatin1String("service") ? workerConfiguration(*farmHostName_) : QVariantMap();
    return fileTestJobs::permissionsText(mode, fileTestJobs::explanation(mode, config, platform::loginName()), kind);
}

void FinishedModel::openPermissionsHelp()
{
    openUrl_(settings::documentationPage(QStringLiteral("/display/VEXA/Service+Mode+vs.+Desktop+User+Mode")));
}

bool FinishedModel::submitFileJob(fileTestJobs::Kind kind, const QString &chosen)
{
    if (!farmHostName_)
        return false;
    const bool read = kind == fileTestJobs::Kind::Read;
    vx::Job job;
    if (read) {
        const QFileInfo file(chosen);
        // An empty choice means the chooser was cancelled. It is refused and logged in the same
        // way as a missing or unreadable file.
        if (chosen.isEmpty() || !file.exists() || !file.isReadable()) {
            VLOG_ERROR(QStringLiteral("Don't have read permissions on file '%1'").arg(chosen));
            return false;
        }
        job = fileTestJobs::readJob(*farmHostName_, userName_, chosen);
    } else {
        // The write job needs an existing directory. An empty path, or a path to a file, is
        // refused before anything is submitted.
        if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) {
            VLOG_ERROR(QStringLiteral("Choosen directory does not exist"));
            return false;
        }
        job = fileTestJobs::writeJob(*farmHostName_, userName_, chosen);
    }
    const testJobs::Submission submitted = fileTestJobs::submit(job);
    if (!submitted.id)
        return false;
    // Only a job that received an id is recorded and watched. Its own button is then disabled so
    // the job is not sent twice.
    if (read) {
        readJobId_ = submitted.id;
        VLOG_INFO(QStringLiteral("Test (read) job is job id %1").arg(*submitted.id));
        startWatch(readWatcher_, *submitted.id);
        change(Row::ReadJob, [](RowState &state) { state.buttonEnabled = false; });
        change(Row::WriteJob, [](RowState &state) {
            state.buttonEnabled = true;
            state.textEnabled = true;
        });
    } else {
        writeJobId_ = submitted.id;
        VLOG_INFO(QStringLiteral("Test (write) job is job id %1").arg(*submitted.id));
        startWatch(writeWatcher_, *submitted.id);
        change(Row::WriteJob, [](RowState &state) { state.buttonEnabled = false; });
    }
    return true;
}

// --- Clean-up after an uninstall.

PostRemovalActions *FinishedModel::actionsFor(const char *step) const
{
    // Callers treat a null return as failure: the account and log steps report not removed, and
    // the database and directory steps do nothing.
    if (!actions_)
        VLOG_WARNING(QStringLiteral("No clean-up actions are available for '%1'").arg(QLatin1String(step)));
    return actions_.get();
}

void FinishedModel::removeAccount(Row row, const QString &account, const char *step,
                                  bool (PostRemovalActions::*remove)())
{
    change(row, [](RowState &state) { state.buttonEnabled = false; });
    PostRemovalActions *actions = actionsFor(step);
    // remove is a member pointer, so both account steps share this path. With no actions it is
    // never called and removed stays false; for example, removeVexasupeAccount then logs "Removing
    // vexasupe: False".
    const bool removed = actions && (actions->*remove)();
    VLOG_DEBUG(QStringLiteral("Removing %1: %2").arg(account, removed ? QStringLiteral("True") : QStringLiteral("False")));
    change(row, [&](RowState &state) { state.text = removalActions::labels::accountRemoved(account, removed); });
}

void FinishedModel::removeVexasupeAccount()
{
    removeAccount(Row::RemoveVexasupe, QStringLiteral("vexasupe"), "removeVexasupeAccount",
                  &PostRemovalActions::removeVexasupeAccount);
}

void FinishedModel::removeVexaproxyAccount()
{
    removeAccount(Row::RemoveVexaproxy, QStringLiteral("vexaproxy"), "removeVexaproxyAccount",
                  &PostRemovalActions::removeVexaproxyAccount);
}

// The row says it is busy before the removal blocks, so the page shows that first.
void FinishedModel::removeLogs()
{
    change(Row::RemoveLogs, [](RowState &state) {
        state.buttonEnabled = false;
        state.text = removalActions::labels::removingLogs();
    });
    PostRemovalActions *actions = actionsFor("removeLogs");
    const bool removed = actions && actions->removeLogs();
    change(Row::RemoveLogs, [removed](RowState &state) { state.text = removalActions::labels::logsRemoved(removed); });
}

QStringList FinishedModel::removeDatabase()
{
    // The version of the supervisor that was uninstalled selects the database clean-up; for
    // example, 7.5-0 gives 7.5. Each returned text becomes one DB Error box, and without actions
    // there are none.
    const double version = versionNumber(uninstalledComponents_.value(QStringLiteral("vexa-supervisor")));
    if (PostRemovalActions *actions = actionsFor("removeDb"))
        return actions->removeDb(version);
    return {};
}

void FinishedModel::removeDirectories()
{
    // Unlike the other steps, this one changes no row and reports no result.
    if (PostRemovalActions *actions = actionsFor("removeVxdir"))
        actions->removeVxdir();
}
