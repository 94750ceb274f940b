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
#include <algorithm>

HeadlessRun::HeadlessRun(const Start &start) : start_(start)
{
    report_.installerVersion = VERSION_STRING;
    report_.startedAt = QDateTime::currentDateTimeUtc();
    report_.group = registration::text(start.registration, QStringLiteral("selected_component_group"));
}

HeadlessRun::~HeadlessRun() = default;

int HeadlessRun::exec()
{
    if (const std::optional<int> status = start())
        return finish(*status);
    return finish(selfTestAfterRun(QCoreApplication::exec()));
}

QString HeadlessRun::endLine(const QString &kind, int status)
{
    switch (status) {
    case runReport::kStatusDone:
        return kind + QStringLiteral(" Complete");
    case runReport::kStatusInterrupted:
        return kind + QStringLiteral(" Interrupted");
    default:
        return kind + QStringLiteral(" Finished With Errors");
    }
}

int HeadlessRun::endStatus() const
{
    // A stop that left an action undone ends as interrupted whatever else failed: the run did not
    // get to try everything asked.
    if (report_.interrupted)
        return runReport::kStatusInterrupted;
    return report_.completedStatus();
}

void HeadlessRun::installComplete()
{
    reachedEnd_ = true;
    report_.interrupted = interrupted_ && installStage_->stopRequested() && std::any_of(
        report_.entries().begin(), report_.entries().end(),
        [](const runReport::Entry &entry) { return entry.result == QLatin1String("interrupted"); });
    if (report_.interrupted)
        report_.failRun(QStringLiteral("Stopped by %1 during the installs: the actions not started were not run")
                            .arg(interruptedBy_));
    // A run journal that cannot be trusted stopped the stage before its first action.
    const int status = installStage_->stopStatus().value_or(endStatus());
    console::writeErr(endLine(QStringLiteral("Install"), status) + QLatin1Char('\n'));
    QCoreApplication::exit(status);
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
    if (interrupted_)
        return;  // the interrupt has ended the run already
    reachedEnd_ = true;
    VLOG_INFO(QStringLiteral("Download only: nothing is installed or uninstalled."));
    // The box goes to the terminal itself: on the curses screen it would vanish with it.
    cursesScreen::release();
    printDownloadReport();
    const int status = endStatus();
    console::writeErr(endLine(QStringLiteral("Download"), status) + QLatin1Char('\n'));
    QCoreApplication::exit(status);
}

void HeadlessRun::interrupt(const QString &signalName)
{
    if (reachedEnd_)
        return;  // the stages are done; the run ends on its own
    if (interrupted_) {
        VLOG_INFO(QStringLiteral("Caught %1 again: still waiting for the action running to finish").arg(signalName));
        return;
    }
    interrupted_ = true;
    interruptedBy_ = signalName;
    if (installStage_ && installStage_->hasStarted()) {
        VLOG_INFO(QStringLiteral("Caught %1. Stopping after the action running now...").arg(signalName));
        installStage_->stopAfterCurrentAction();
        return;  // the stage ends as usual once that action is done
    }
    VLOG_INFO(QStringLiteral("Caught %1. Closing...").arg(signalName));
    // The install stage must not start from the downloads' end, which the stop below may send.
    if (downloadStage_) {
        QObject::disconnect(downloadStage_.get(), &DownloadAndVerifyNoUI::doneSignal, nullptr, nullptr);
        downloadStage_->stopAndRecordSentOutcomes();
    }
    report_.interrupted = true;
    // Said once the stages are gone, so the stopped downloads' own lines come before it.
    endLineAtFinish_ = endLine(installStage_ ? QStringLiteral("Install") : QStringLiteral("Download"),
                               runReport::kStatusInterrupted);
    report_.failRun(installStage_ ? QStringLiteral("Stopped by %1 during the downloads: nothing was installed or "
                                                   "uninstalled").arg(signalName)
                                  : QStringLiteral("Stopped by %1 during the downloads").arg(signalName));
    QCoreApplication::exit(runReport::kStatusInterrupted);
}

void HeadlessRun::describeRun()
{
    report_.manifestPath = downloadStage_->manifest_file_path();
    report_.manifestVersion = downloadStage_->manifest() ? downloadStage_->manifest()->version() : QString();
    report_.osKey = downloadStage_->selected_manifest_os_key();
}

int HeadlessRun::startupFailed(int status, const QString &reason)
{
    report_.failRun(reason);
    return status;
}

std::optional<int> HeadlessRun::start()
{
    downloadStage_ = std::make_unique<DownloadAndVerifyNoUI>(start_.registration, start_.vksPath, start_.curses);
    describeRun();
    if (const std::optional<StartupFailure> &failure = downloadStage_->startupFailure())
        return startupFailed(failure->status, failure->reason);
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
    if (const std::optional<StartupFailure> &failure = installStage_->startupFailure())
        return startupFailed(failure->status, failure->reason);
    installStage_->setRunReport(&report_);
    QObject::connect(downloadStage_.get(), &DownloadAndVerifyNoUI::doneSignal, installStage_.get(), [this] {
        // Nothing changed the packages while they were fetched: what the download stage asked the
        // package tool still holds, and each question starts it.
        installStage_->programs() = std::move(downloadStage_->programs());
        installStage_->start();
    });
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
    return planned.writeWithStatus(status, start.reportJsonPath);
}

int HeadlessRun::finish(int exitStatus)
{
    cursesScreen::release();
    installStage_.reset();
    downloadStage_.reset();
    if (!endLineAtFinish_.isEmpty())
        console::writeErr(endLineAtFinish_ + QLatin1Char('\n'));
    if (report_.interrupted)
        report_.closePending(QStringLiteral("interrupted"));
    return report_.writeWithStatus(exitStatus, start_.reportJsonPath);
}

int HeadlessRun::refuse(int exitStatus, const QString &reason)
{
    report_.failRun(reason);
    return finish(exitStatus);
}
