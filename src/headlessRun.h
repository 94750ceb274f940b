// The headless run: one object that owns the download and install stages, chains and starts them,
// keeps the run's JSON report, and at the end gives the terminal back and writes the report.
//
//   HeadlessRun run(start);      // once the core application and the interrupt handler exist
//   return run.exec();           // the stages, the event loop, the self-test, the report
#pragma once

#include "stages/runReport.h"
#include "utils/core/registration.h"

#include <QString>
#include <memory>
#include <optional>

class DownloadAndVerifyNoUI;
class InstallUninstallNoUI;

class HeadlessRun {
public:
    struct Start {
        Registration registration;
        QString vksPath;    // empty when there is no kickstart
        bool curses = false;
        QString reportJsonPath;  // where the JSON report goes at the end; empty for none
        bool selfTest = false;   // run the self-test once the run reached its end
        int selfTestTimeoutSeconds = 60;
    };

    explicit HeadlessRun(const Start &start);
    ~HeadlessRun();
    HeadlessRun(const HeadlessRun &) = delete;
    HeadlessRun &operator=(const HeadlessRun &) = delete;

    // The whole run: starts the stages, runs the event loop until they are done (or an interrupt
    // ends it), runs the self-test when asked, and finishes. Returns the exit status.
    int exec();

    // Ctrl-C or SIGTERM (signalName says which). During the downloads the run ends at once and the
    // install stage is never started; during the installs the action running finishes and the rest
    // is not started. Either way the run ends with kStatusInterrupted when something asked was
    // left undone.
    void interrupt(const QString &signalName);

    // Builds, chains and starts the stages. Returns an exit status when the run must end at once
    // (nothing to work from), or nothing when the stages are running and the event loop should run
    // until they are done.
    std::optional<int> start();

    // The self-test after a run that reached its end, when it was asked for: prints its table, adds
    // its rows to the JSON report, and returns the exit status to end with (the run's own when that
    // is not 0, else 4 when a check failed). Otherwise returns exitStatus unchanged.
    int selfTestAfterRun(int exitStatus);

    // Gives the terminal back (curses screen) before the process ends, also after an interrupt, and
    // writes the JSON report with the run's exit status. Returns the status the process ends with:
    // exitStatus, or kStatusReportUnwritten for a good run whose report could not be written.
    int finish(int exitStatus);
    // A run refused before its stages exist (missing rights): the reason goes into the report's
    // errors, and the report is written. Returns the status the process ends with.
    int refuse(int exitStatus, const QString &reason);

    // A plan instead of a run: prints what the run would do, writes it as the JSON report when asked,
    // and changes nothing. Returns the exit status: 0 when the plan was made, else the status the run
    // would have ended with at once.
    static int plan(const Start &start);

    // The line that ends a run on standard error: "<kind> Complete" when everything asked was
    // done, "<kind> Finished With Errors" when something failed, "<kind> Interrupted" when a stop
    // left actions undone; kind is "Install" or "Download".
    static QString endLine(const QString &kind, int status);

private:
    // The end of a run that installs: the install stage has printed its report.
    void installComplete();
    // The end of a download-only run: each component's download result in a report box.
    void downloadOnlyComplete();
    void printDownloadReport();
    void describeRun();
    // The status a run that reached its end finishes with.
    int endStatus() const;
    // A stage that cannot start: its reason goes into the report; returns its status.
    int startupFailed(int status, const QString &reason);

    const Start start_;
    runReport::RunReport report_;
    bool reachedEnd_ = false;  // the run printed its end line (not stopped at start-up)
    bool interrupted_ = false;  // Ctrl-C or SIGTERM came
    QString interruptedBy_;     // which of them
    QString endLineAtFinish_;   // the end line of a run stopped during its downloads
    // The stages live as long as the event loop runs (finish() ends them, the install stage first).
    std::unique_ptr<DownloadAndVerifyNoUI> downloadStage_;
    std::unique_ptr<InstallUninstallNoUI> installStage_;
};
