/*
 * Wizard-less build: reports that on standard error and exits with status 1.
 */
#include "wizardRun.h"

#include <cstdio>

namespace wizardRun {

int run(int &, char **, const Start &)
{
    std::fputs("The wizard is not part of this build yet.\n", stderr);
    return 1;
}

}  // namespace wizardRun
