// The installer's own version: the parser's --version text, the wizard's title suffix and
// the version the welcome page and the branding show.
#pragma once

#include <QString>
#include <array>

namespace vexaInstallerVersion {

// The build defines the numbers from the project's version (project() in the top CMakeLists.txt),
// so the version is written in one place.
#if !defined(VEXA_VERSION_MAJOR) || !defined(VEXA_VERSION_MINOR) || !defined(VEXA_VERSION_PATCH)
#error "VEXA_VERSION_MAJOR, _MINOR and _PATCH come from the build (vexa_core's compile definitions)"
#endif
inline constexpr std::array<int, 3> VERSION{VEXA_VERSION_MAJOR, VEXA_VERSION_MINOR, VEXA_VERSION_PATCH};

// "MAJOR.MINOR-REST", every further element joined with full stops: (5, 0, 0) gives 5.0-0.
QString versionString();

}  // namespace vexaInstallerVersion

#define VERSION_STRING (::vexaInstallerVersion::versionString())
