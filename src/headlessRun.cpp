#include "headlessRun.h"

#include "stages/downloadAndVerifyNoUI.h"
#include "stages/installReport.h"
#include "stages/installUninstallNoUI.h"
#include "stages/runPlan.h"
#include "utils/core/console.h"
#include "stages/cursesScreen.h"
#include "selfTestRun.h"
#include "utils/base/log.h"
#include "utils/core/vexaInstallerVersion.h"

#include <QCoreApplication>
#include <QDateTime>

HeadlessRun::HeadlessRun(const Start &start) : start_(start)
{
    report_.installerVersion = VERSION_STRING;
    report_.startedAt = QDateTime::currentDateTimeUtc();
    report_.group = registration::text(start.registration, QStringLiteral("selected_component_group"));
}

HeadlessRun::~HeadlessRun() = default;

int HeadlessRun::exec()
{
    if (const std::optional<int> status = start()) {
        finish(*status);
        return *status;
    }
    const int status = selfTestAfterRun(QCoreApplication::exec());
    finish(status);
    return status;
}

void HeadlessRun::installComplete()
{
    reachedEnd_ = true;
    console::writeErr(QStringLiteral("Install Complete\n"));
    QCoreApplication::exit(installStage_->stopStatus().value_or(report_.completedStatus()));
}

void HeadlessRun::printDownloadReport()
{
    installReport::Entries entries;
    for (const runReport::Entry &entry : report_.entries()) {
        installReport::set(entries, entry.component,
                           entry.result == QLatin1String("ok")       ? QStringLiteral("Downloaded")
                           : entry.digest == QLatin1String("mismatch") ? QStringLiteral("Failed md5 check")
                                                                       : QStringLiteral("Failed download"));
    }
    console::writeOut(installReport::format(QStringLiteral("Vexa Download Report"), entries));
}

void HeadlessRun::downloadOnlyComplete()
{
    reachedEnd_ = true;
    VLOG_INFO(QStringLiteral("Download only: nothing is installed or uninstalled."));
    printDownloadReport();
    console::writeErr(QStringLiteral("Download Complete\n"));
    QCoreApplication::exit(report_.completedStatus());
}

void HeadlessRun::describeRun()
{
    report_.manifestPath = downloadStage_->manifest_file_path();
    report_.manifestVersion = downloadStage_->manifest() ? downloadStage_->manifest()->version() : QString();
    report_.osKey = downloadStage_->selected_manifest_os_key();
}

std::optional<int> HeadlessRun::start()
{
    downloadStage_ = std::make_unique<DownloadAndVerifyNoUI>(start_.registration, start_.vksPath, start_.curses);
    describeRun();
    if (downloadStage_->startupFailure())
        return downloadStage_->startupFailure();
    report_.group = downloadStage_->selected_component_group();
    downloadStage_->setRunReport(&report_);

    if (downloadStage_->selected_component_group() == QLatin1String("d")) {
        // Download only: nothing is installed or removed.
        // Queued: the stage prints its closing line after sending done, and the box comes after it.
        QObject::connect(downloadStage_.get(), &DownloadAndVerifyNoUI::doneSignal, downloadStage_.get(),
                         [this] { downloadOnlyComplete(); }, Qt::QueuedConnection);
        downloadStage_->start();
        return std::nullopt;
    }

    installStage_ = std::make_unique<InstallUninstallNoUI>(start_.registration, start_.vksPath, start_.curses);
    if (installStage_->startupFailure())
        return installStage_->startupFailure();
    installStage_->setRunReport(&report_);
    QObject::connect(downloadStage_.get(), &DownloadAndVerifyNoUI::doneSignal, installStage_.get(),
                     &InstallUninstallNoUI::start);
    QObject::connect(installStage_.get(), &InstallUninstallNoUI::doneSignal, installStage_.get(),
                     [this] { installComplete(); });
    downloadStage_->start();
    return std::nullopt;
}

int HeadlessRun::selfTestAfterRun(int exitStatus)
{
    if (!start_.selfTest || !reachedEnd_)
        return exitStatus;
    // The table goes to the terminal itself, after the progress screen.
    cursesScreen::release();
    selfTestRun::Request request;
    request.registration = start_.registration;
    request.vksPath = start_.vksPath;
    request.manifestPath = report_.manifestPath;
    request.osKey = report_.osKey;
    request.timeoutSeconds = start_.selfTestTimeoutSeconds;
    const QList<selfTest::Check> checks = selfTestRun::run(request);
    report_.selfTest = selfTest::toJson(checks);
    if (exitStatus == runReport::kStatusDone && selfTest::anyFailed(checks))
        return runReport::kStatusSelfTestFailed;
    return exitStatus;
}

int HeadlessRun::plan(const Start &start)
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

void HeadlessRun::finish(int exitStatus)
{
    report_.interrupted = !reachedEnd_ && exitStatus == runReport::kStatusDone;
    if (report_.interrupted && downloadStage_)
        downloadStage_->stopAndRecordSentOutcomes();
    cursesScreen::release();
    installStage_.reset();
    downloadStage_.reset();

    report_.endedAt = QDateTime::currentDateTimeUtc();
    report_.exitStatus = exitStatus;
    if (report_.interrupted)
        report_.closePending(QStringLiteral("interrupted"));
    if (start_.reportJsonPath.isEmpty())
        return;
    if (const std::optional<QString> error = report_.writeAtomically(start_.reportJsonPath))
        VLOG_ERROR(QStringLiteral("Cannot write the JSON report '%1': %2").arg(start_.reportJsonPath, *error));
}
