// The self-test as the installer runs it: alone (vexaInstaller --self-test), or after the headless
// run of a kickstart or an upgrade, with that run's manifest and chosen worker mode.
#pragma once

#include "utils/core/registration.h"
#include "utils/selfTest/selfTest.h"

#include <QList>
#include <QString>

namespace selfTestRun {

struct Request {
    Registration registration;  // the kickstart's choices; empty when run alone
    QString vksPath;            // the kickstart, for a manifest named beside it
    QString manifestPath;       // the manifest the run used; empty: the registration's, if any
    QString osKey;              // empty: this machine's
    int timeoutSeconds = selfTest::kDefaultJobBoundSeconds;
};

// Runs the checks and prints their table on standard output.
QList<selfTest::Check> run(const Request &request);

// The self-test alone, on its own event loop; writes the JSON report when a path is given and
// returns the exit status (0, or 4 when a check failed).
int runAlone(char *program, const Request &request, const QString &reportJsonPath);

}  // namespace selfTestRun
