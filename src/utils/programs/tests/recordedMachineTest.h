// Base fixture of the tests that record commands instead of changing the machine: a temporary root
// for every fixed OS path, a recording command runner and the Windows API stand-in, each installed
// for the length of a test.
#pragma once

#include "tests/support/recordingRunner.h"
#include "utils/base/osPaths.h"
#include "utils/platform/windowsApi.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

class RecordedMachineTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    osPaths::ScopedRoot rootGuard{root.path()};
    RecordingRunner runner;
    ScopedRunner runnerGuard{runner};
    windowsApi::StandInWindowsApi api;
    windowsApi::ScopedWindowsApi apiGuard{api};
};
