// The administrator test. It is in the platform library, not beside the platform value in the base,
// because it needs the Windows API layer, which the farm API library's base does not carry.
#pragma once

namespace platform {
// Whether the process runs with administrator rights: on Windows the shell's administrator test
// (through the Windows API layer), elsewhere an effective user id of 0.
bool isAdministrator();
}  // namespace platform
