// The Windows supervisor post-install runs after installs that include a supervisor of 7.0 or more;
// it is decided from the components this run installs, so an upgrade (whose kickstart list is empty)
// runs it and a current supervisor that is not reinstalled does not.
#include "stages/installUninstallBase.h"

#include <gtest/gtest.h>

namespace {

moduleUtils::Component component(const char *name, const char *version)
{
    moduleUtils::Component c;
    c.name = QString::fromUtf8(name);
    c.version = QString::fromUtf8(version);
    return c;
}

struct PostInstallCase {
    const char *name;
    QList<moduleUtils::Component> installs;
    bool wanted;
};

class SupervisorPostInstall : public ::testing::TestWithParam<PostInstallCase> {};

TEST_P(SupervisorPostInstall, IsWantedForTheFirstSupervisorOfSevenOrMore)
{
    EXPECT_EQ(InstallUninstallBase::supervisorPostInstallWanted(GetParam().installs), GetParam().wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SupervisorPostInstall,
    ::testing::Values(
        PostInstallCase{"noInstalls", {}, false},
        PostInstallCase{"supervisorNotInstalled", {component("vexa-core", "7.5-1"), component("vexa-worker", "7.5-1")}, false},
        PostInstallCase{"supervisor75", {component("vexa-core", "7.5-1"), component("vexa-supervisor", "7.5-1")}, true},
        PostInstallCase{"supervisor70", {component("vexa-supervisor", "7.0-0")}, true},
        PostInstallCase{"supervisor69", {component("vexa-supervisor", "6.9-2")}, false},
        PostInstallCase{"supervisor10", {component("vexa-supervisor", "10.1-0")}, true},
        PostInstallCase{"hyphenOnly", {component("vexa-supervisor", "8-1")}, true},
        PostInstallCase{"unreadableVersion", {component("vexa-supervisor", "beta")}, false},
        PostInstallCase{"firstSupervisorDecides", {component("vexa-supervisor", "6.9-2"), component("vexa-supervisor", "7.5-1")}, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
