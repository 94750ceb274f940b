/*
 * Maps raw result codes to outcomes: msiexec exit statuses to one of four MsiOutcome values, and
 * WMI or Win32 codes to whether a request was refused for want of rights.
 */
#include "utils/platform/windowsResults.h"

namespace windowsResults {

MsiOutcome msiexecOutcome(int status)
{
    switch (status) {
    case kMsiSuccess: return MsiOutcome::Done;
    case kMsiRestartRequired:
    case kMsiRestartInitiated: return MsiOutcome::DoneRestartNeeded;
    case kMsiInstallAlreadyRunning: return MsiOutcome::AnotherInstallRunning;
    default: return MsiOutcome::Failed;
    }
}

bool serviceAccessDenied(int code)
{
    return code == kWmiAccessDenied;
}

bool processAccessDenied(int code)
{
    constexpr int kWmiInsufficientPrivilege = 3;
    return code == kWmiAccessDenied || code == kWmiInsufficientPrivilege || code == kWin32AccessDenied;
}

}  // namespace windowsResults
