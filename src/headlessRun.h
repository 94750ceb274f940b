// Hand-over point of the headless run: builds, chains and starts the download and install stages.
#pragma once

#include "utils/core/registration.h"

#include <QString>
#include <optional>

namespace headlessRun {

struct Start {
    Registration registration;
    QString vksPath;    // empty when there is no kickstart
    bool curses = false;
    QString reportJsonPath;  // where the JSON report goes at the end; empty for none
    bool selfTest = false;   // run the self-test once the run reached its end
    int selfTestTimeoutSeconds = 60;
};

// Called once the core application and the interrupt handler exist. Returns an exit status when the
// run must end at once (nothing to work from), or nothing when the stages are running and the
// event loop should run until they are done.
std::optional<int> start(const Start &start);

// The self-test after a run that reached its end, when it was asked for: prints its table, adds
// its rows to the JSON report, and returns the exit status to end with (the run's own when that
// is not 0, else 4 when a check failed). Otherwise returns exitStatus unchanged.
int selfTestAfterRun(int exitStatus);

// A headless run that ends before its stages exist (missing rights): writes the JSON report only.
void endBeforeStart(const Start &start, int exitStatus);

// A plan instead of a run: prints what the run would do, writes it as the JSON report when asked,
// and changes nothing. Returns the exit status: 0 when the plan was made, else the status the run
// would have ended with at once.
int plan(const Start &start);

// Gives the terminal back (curses screen) before the process ends, also after an interrupt, and
// writes the JSON report with the run's exit status. A run that had not reached its end counts as
// interrupted.
void finish(int exitStatus);

}  // namespace headlessRun
