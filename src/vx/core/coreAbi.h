// The version of the boundary between the farm API library and its native core: the C functions
// (vx_core_call, vx_core_free), the JSON of arguments and answers, and what the operations take and
// return. A core and a library of different versions do not work together, so the core exports its
// version and the loader refuses any other. Raise it with every change that an older library or an
// older core would misread.
#pragma once

namespace vxcore {

constexpr int kCoreAbiVersion = 2;

}  // namespace vxcore

// extern "C" int vx_core_abi_version(void);  exported by every core
#define VX_CORE_ABI_VERSION_SYMBOL "vx_core_abi_version"
