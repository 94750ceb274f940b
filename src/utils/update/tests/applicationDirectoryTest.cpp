// The folder the save dialog for a new installer opens in.
#include "utils/update/applicationDirectory.h"

#include "utils/base/log.h"

#include <gtest/gtest.h>

namespace {

// One row: the program path and OS given to applicationDirectory, the folder it should return, and
// whether the disk-image message should appear in the log.
struct Case {
    const char *name;
    platform::Os os;
    QString program;
    QString expected;
    bool fromDiskImage;
};

class ApplicationDirectory : public ::testing::TestWithParam<Case> {};

TEST_P(ApplicationDirectory, Rules)
{
    const Case &c = GetParam();
    vlog::Capture log;
    // The desktop path passed here is what the one macOS disk-image row expects back; every other
    // row expects a folder derived from the program path.
    EXPECT_EQ(updateLocation::applicationDirectory(c.program, c.os, "/Users/ann/Desktop"), c.expected);
    EXPECT_EQ(log.contains("It appears the installer is being run directly from a dmg.  Using desktop as default location"),
              c.fromDiskImage);
}

// The rows pin the rules. A program inside a .app bundle gives the folder that holds the bundle.
// The same bundle under /Volumes gives the desktop. /VolumesX is not treated as /Volumes. On Linux
// and Windows the program's own folder is used.
INSTANTIATE_TEST_SUITE_P(
    Platforms, ApplicationDirectory,
    ::testing::Values(
        Case{"LinuxProgramFolder", platform::Os::Linux, "/opt/vexa/installer/vexaInstaller", "/opt/vexa/installer", false},
        Case{"LinuxVolumesIsJustAFolder", platform::Os::Linux, "/Volumes/x/vexaInstaller", "/Volumes/x", false},
        Case{"WindowsProgramFolder", platform::Os::Windows, "C:/Program Files/Vexa/vexaInstaller.exe",
             "C:/Program Files/Vexa", false},
        Case{"MacDiskImageGivesDesktop", platform::Os::MacOS,
             "/Volumes/VexaInstaller/VexaInstaller.app/Contents/MacOS/VexaInstaller", "/Users/ann/Desktop", true},
        Case{"MacBundleGivesItsFolder", platform::Os::MacOS,
             "/Applications/Vexa/VexaInstaller.app/Contents/MacOS/VexaInstaller", "/Applications/Vexa", false},
        Case{"MacPlainProgram", platform::Os::MacOS, "/usr/local/bin/vexaInstaller", "/usr/local/bin", false},
        Case{"MacVolumesPrefixOnlyAsFolder", platform::Os::MacOS, "/VolumesX/app/prog", "/VolumesX/app", false}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
