// The meaning of the result codes the installer gets from Windows: msiexec's exit statuses and the
// return codes of the WMI methods that start and stop services and end processes.
#pragma once

namespace windowsResults {

// msiexec exit statuses with a meaning of their own.
constexpr int kMsiSuccess = 0;
constexpr int kMsiInstallAlreadyRunning = 1618;  // another installation holds Windows Installer
constexpr int kMsiRestartInitiated = 1641;       // done; Windows Installer started a restart
constexpr int kMsiRestartRequired = 3010;        // done; a restart finishes it

enum class MsiOutcome {
    Done,
    DoneRestartNeeded,      // 3010 and 1641: success, the machine wants a restart
    AnotherInstallRunning,  // 1618: worth waiting for and trying again
    Failed,
};

MsiOutcome msiexecOutcome(int status);

// WMI's code for "access denied" from Win32_Service.StartService and StopService, and from
// Win32_Process.Terminate.
constexpr int kWmiAccessDenied = 2;
// Win32's ERROR_ACCESS_DENIED, which Win32_Process.Terminate passes through from the system.
constexpr int kWin32AccessDenied = 5;

// Whether a service method's code means the request was refused for want of rights. (Its 5 is
// "the service cannot accept control", not a refusal.)
bool serviceAccessDenied(int code);
// Whether Win32_Process.Terminate's code means it was refused for want of rights: WMI's "access
// denied" and "insufficient privilege", or Win32's access denied passed through.
bool processAccessDenied(int code);

}  // namespace windowsResults
