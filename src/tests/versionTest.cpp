#include "utils/core/vexaInstallerVersion.h"

#include <gtest/gtest.h>

TEST(Version, StringJoinsMajorMinorAndTheRest)
{
    EXPECT_EQ(VERSION_STRING.toStdString(), "5.0-0");
}
