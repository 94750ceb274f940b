// Hand-over point of the graphical run: installs the message handler, creates the GUI application,
// builds and shows the wizard and runs its event loop.
#pragma once

#include "utils/core/registration.h"

#include <QString>
#include <optional>

namespace wizardRun {

struct Start {
    std::optional<Registration> registration;  // given for the elevated relaunch
    QString vksPath;
    bool root = false;
    QString stderrPath;
};

int run(int &argc, char **argv, const Start &start);

}  // namespace wizardRun
