// The bridge to the farm's native API core. The core is a shared library loaded at run time, once
// per process; when it cannot be loaded every discovery finds nothing and no job is submitted.
//
// The library boundary is a small C ABI so the core can be replaced without rebuilding the library:
//
//   extern "C" char *vx_core_call(const char *operation, const char *argumentsJson);
//   extern "C" void vx_core_free(char *text);
//
//   extern "C" int vx_core_abi_version(void);
//
// argumentsJson is a JSON array of the operation's arguments; the answer is a JSON object,
// {"result": <value>} or {"error": "<reason>"}, which the caller frees with vx_core_free. An error
// with "kind": "noanswer" is a request the peer did not answer: it may have been carried out.
// A core whose ABI version differs from the library's is not loaded; as root, a core named by
// VX_CORE_PATH is loaded only from a file and folder owned by root and writable by nobody else.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>

namespace vx::native {

class CoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation the core refused; what() is the core's reason.
class CoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request that the supervisor or worker did not answer (time-out, lost connection, an answer that
// is not its own): unlike a refusal, the peer may have carried it out.
class CoreNoAnswer : public CoreError {
public:
    using CoreError::CoreError;
};

// The library name: "_vx" followed by the major and minor version of the runtime hosting the API.
QString libraryName();

// Loads the core on first use (from VX_CORE_PATH when set, else beside the program, else the
// library search path). Thread-safe.
bool available();
QString loadError();

// A later try after the usual places had no core (the installer looks in the product's own
// installed folders): when the core is not loaded, tries the core file (libraryName()) in each
// existing folder in turn. True when the core is loaded afterwards. Thread-safe.
bool loadFromFolders(const QStringList &folders);

// Calls a core operation with plain-data arguments (texts, numbers, booleans, lists, mappings) and
// returns its plain-data result. Throws CoreUnavailable when the core is not loaded and CoreError
// when the core reports a failure.
QVariant call(const QString &operation, const QVariantList &arguments = {});

}  // namespace vx::native
