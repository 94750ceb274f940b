// The self-test's view of the real machine: the platform's package tool and service manager, and
// the host's own name. Only questions are asked here; nothing is changed.
#include "utils/selfTest/selfTest.h"

#include "utils/discovery/testJobs.h"
#include "utils/platform/configPaths.h"
#include "utils/platform/processAccount.h"
#include "utils/programs/programUtils.h"
#include "utils/services/serviceUtils.h"
#include "vx/configOperations.h"
#include "vx/constants.h"
#include "vx/errors.h"

#include <QHostInfo>

namespace selfTest {

namespace {

// The vx.conf the farm API reads; without the API (after an uninstall, or an installer whose
// native core is not beside it) the platform's own place.
QString vxConfPath()
{
    QString ofTheApi;
    try {
        ofTheApi = vx::VX_CLIENT_DEFAULT_CONF();
    } catch (const vx::NameError &) {
        // No core to name it: the farm checks say why the API is missing.
    }
    return ofTheApi.isEmpty() ? generalUtils::getVxConfPath() : ofTheApi;
}

// The settings of vx.conf as the farm API reads them; none without the API.
QVariantMap vxConfSettings()
{
    if (!vx::available())
        return {};
    try {
        return vx::localconfig();
    } catch (const std::exception &) {
        return {};  // the supervisor ping reports why vx.conf cannot be read
    }
}

}  // namespace

Machine thisMachine()
{
    Machine machine;
    machine.installedVersion = [](const QString &component) { return Program(component).isInstalled(false); };
    machine.serviceInstalled = [](const QString &service) { return Service(service).isInstalled(); };
    machine.serviceRunning = [](const QString &service) { return Service(service).isRunning(); };
    machine.serviceAutostart = [](const QString &service) { return Service(service).isAutostart(); };
    machine.serviceStatus = [](const QString &service) { return Service(service).initScriptStatus(); };
    machine.hostName = QHostInfo::localHostName();
    machine.localAddresses = testJobs::localAddresses(machine.hostName);
    machine.workerAddress = workerAddress(vxConfSettings());
    machine.userName = platform::loginName();
    machine.vxConfPath = vxConfPath();
    return machine;
}

}  // namespace selfTest
