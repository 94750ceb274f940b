// Where a library function was called from. Taken as a defaulted last argument, it records the
// caller's file and line, so warnings that are shown once per calling location can tell callers
// apart.
#pragma once

namespace vx {

struct CallSite {
    // The builtins are evaluated where the defaulted argument is used, that is at the caller.
    explicit CallSite(const char *file = __builtin_FILE(), int line = __builtin_LINE())
        : file(file), line(line)
    {
    }
    const char *file;
    int line;
};

}  // namespace vx
