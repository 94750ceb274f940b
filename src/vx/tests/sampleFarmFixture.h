// A test with the sample farm running and the farm API's supervisor set to it, cleared again after.
// Header only: the tests that use it link the farm API library, the support library does not.
#pragma once

#include "sampleFarmProcess.h"

#include "vx/nativeCore.h"
#include "vx/vx.h"

#include <gtest/gtest.h>

namespace testsupport {

class SampleFarmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vx::available()) << vx::native::loadError().toStdString();
        ASSERT_TRUE(farm.ready()) << farm.supervisor().log().toStdString();
        vx::setsupervisor(farm.supervisor().endpoint());
    }
    void TearDown() override { vx::setsupervisor(QString()); }

    LoopbackSampleFarm farm;
};

}  // namespace testsupport
