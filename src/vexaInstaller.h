// The installer's entry: parses the command line, settles the run mode and the log style, checks
// rights for the headless run, and hands over to the headless stages or the wizard.
#pragma once

#include "relaxedOptionParser.h"
#include "utils/base/log.h"
#include "utils/core/registration.h"

#include <QString>

namespace vexaInstaller {

// Kickstart path from the last positional argument: "\ " unescaped, an existing file whose name
// ends in "vks". Empty when the argument is not a kickstart.
QString kickstartArgument(const QStringList &positional);

// The log style the run uses: quiet for a headless curses run, else -d/-q, else default.
vlog::Style chooseLogStyle(const VxOptions &options, bool headless, bool cursesDisplay);

// The whole start-up sequence; returns the process's exit status.
int main(int argc, char **argv);

}  // namespace vexaInstaller
