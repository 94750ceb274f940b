#include "headlessRun.h"

#include "stages/downloadAndVerifyNoUI.h"
#include "stages/installReport.h"
#include "stages/installUninstallNoUI.h"
#include "stages/runPlan.h"
#include "stages/runReport.h"
#include "utils/core/console.h"
#include "stages/cursesScreen.h"
#include "selfTestRun.h"
#include "utils/base/log.h"
#include "utils/core/vexaInstallerVersion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <memory>

namespace headlessRun {

namespace {

// The stages live as long as the event loop runs.
std::unique_ptr<DownloadAndVerifyNoUI> downloadStage;
std::unique_ptr<InstallUninstallNoUI> installStage;
runReport::RunReport report;
QString reportJsonPath;
Start started;  // what the run was started with
bool reachedEnd = false;  // the run printed its end line (not interrupted, not stopped at start-up)

// The end of the headless run: the install stage has printed its report.
void noUIComplete()
{
    reachedEnd = true;
    console::writeErr(QStringLiteral("Install Complete\n"));
    QCoreApplication::exit(report.completedStatus());
}

// The report box of a download-only run: each component's download result.
void printDownloadReport()
{
    installReport::Entries entries;
    for (const runReport::Entry &entry : report.entries()) {
        installReport::set(entries, entry.component,
                           entry.result == QLatin1String("ok")       ? QStringLiteral("Downloaded")
                           : entry.digest == QLatin1String("mismatch") ? QStringLiteral("Failed md5 check")
                                                                       : QStringLiteral("Failed download"));
    }
    console::writeOut(installReport::format(QStringLiteral("Vexa Download Report"), entries));
}

void downloadOnlyComplete()
{
    reachedEnd = true;
    VLOG_INFO(QStringLiteral("Download only: nothing is installed or uninstalled."));
    printDownloadReport();
    console::writeErr(QStringLiteral("Download Complete\n"));
    QCoreApplication::exit(report.completedStatus());
}

void describeRun(const DownloadAndVerifyNoUI &stage)
{
    report.manifestPath = stage.manifest_file_path();
    report.manifestVersion = stage.manifest() ? stage.manifest()->version() : QString();
    report.osKey = stage.selected_manifest_os_key();
}

void beginReport(const Start &start)
{
    report = runReport::RunReport();
    report.installerVersion = VERSION_STRING;
    report.startedAt = QDateTime::currentDateTimeUtc();
    report.group = registration::text(start.registration, QStringLiteral("selected_component_group"));
    reportJsonPath = start.reportJsonPath;
    started = start;
    reachedEnd = false;
}

}  // namespace

void endBeforeStart(const Start &start, int exitStatus)
{
    beginReport(start);
    finish(exitStatus);
}

std::optional<int> start(const Start &start)
{
    beginReport(start);

    downloadStage = std::make_unique<DownloadAndVerifyNoUI>(start.registration, start.vksPath, start.curses);
    describeRun(*downloadStage);
    if (downloadStage->startupFailure())
        return downloadStage->startupFailure();
    report.group = downloadStage->selected_component_group();
    downloadStage->setRunReport(&report);

    if (downloadStage->selected_component_group() == QLatin1String("d")) {
        // Download only: nothing is installed or removed.
        // Queued: the stage prints its closing line after sending done, and the box comes after it.
        QObject::connect(downloadStage.get(), &DownloadAndVerifyNoUI::doneSignal, QCoreApplication::instance(),
                         [] { downloadOnlyComplete(); }, Qt::QueuedConnection);
        downloadStage->start();
        return std::nullopt;
    }

    installStage = std::make_unique<InstallUninstallNoUI>(start.registration, start.vksPath, start.curses);
    if (installStage->startupFailure())
        return installStage->startupFailure();
    installStage->setRunReport(&report);
    QObject::connect(downloadStage.get(), &DownloadAndVerifyNoUI::doneSignal, installStage.get(),
                     &InstallUninstallNoUI::start);
    QObject::connect(installStage.get(), &InstallUninstallNoUI::doneSignal, [] { noUIComplete(); });
    downloadStage->start();
    return std::nullopt;
}

int selfTestAfterRun(int exitStatus)
{
    if (!started.selfTest || !reachedEnd)
        return exitStatus;
    // The table goes to the terminal itself, after the progress screen.
    cursesScreen::release();
    selfTestRun::Request request;
    request.registration = started.registration;
    request.vksPath = started.vksPath;
    request.manifestPath = report.manifestPath;
    request.osKey = report.osKey;
    request.timeoutSeconds = started.selfTestTimeoutSeconds;
    const QList<selfTest::Check> checks = selfTestRun::run(request);
    report.selfTest = selfTest::toJson(checks);
    if (exitStatus == runReport::kStatusDone && selfTest::anyFailed(checks))
        return runReport::kStatusSelfTestFailed;
    return exitStatus;
}

int plan(const Start &start)
{
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    runPlan::Outcome outcome = runPlan::compute(start.registration, start.vksPath);
    runReport::RunReport &planned = outcome.plan;
    planned.installerVersion = VERSION_STRING;
    planned.startedAt = startedAt;
    const int status = outcome.failure.value_or(runReport::kStatusDone);
    if (!outcome.failure)
        console::writeOut(runPlan::text(planned));
    planned.endedAt = QDateTime::currentDateTimeUtc();
    planned.exitStatus = status;
    if (!start.reportJsonPath.isEmpty()) {
        if (const std::optional<QString> error = planned.writeAtomically(start.reportJsonPath))
            VLOG_ERROR(QStringLiteral("Cannot write the JSON report '%1': %2").arg(start.reportJsonPath, *error));
    }
    return status;
}

void finish(int exitStatus)
{
    report.interrupted = !reachedEnd && exitStatus == runReport::kStatusDone;
    if (report.interrupted && downloadStage)
        downloadStage->stopAndRecordSentOutcomes();
    cursesScreen::release();
    installStage.reset();
    downloadStage.reset();

    report.endedAt = QDateTime::currentDateTimeUtc();
    report.exitStatus = exitStatus;
    if (report.interrupted)
        report.closePending(QStringLiteral("interrupted"));
    if (reportJsonPath.isEmpty())
        return;
    if (const std::optional<QString> error = report.writeAtomically(reportJsonPath))
        VLOG_ERROR(QStringLiteral("Cannot write the JSON report '%1': %2").arg(reportJsonPath, *error));
}

}  // namespace headlessRun
