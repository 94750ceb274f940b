// The installer's own version: the parser's --version text, the wizard's title suffix and
// the version the welcome page and the branding show.
#pragma once

#include <QString>
#include <array>

namespace vexaInstallerVersion {

inline constexpr std::array<int, 3> VERSION{5, 0, 0};

// "MAJOR.MINOR-REST", every further element joined with full stops: (5, 0, 0) gives 5.0-0.
QString versionString();

}  // namespace vexaInstallerVersion

#define VERSION_STRING (::vexaInstallerVersion::versionString())
