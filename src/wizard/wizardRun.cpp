#include "wizard/wizardRun.h"

#include "utils/base/platform.h"
#include "wizard/installerWizard.h"

#include <QApplication>

namespace wizardRun {

int run(int &argc, char **argv, const Start &start)
{
    // Before the application object exists, so not even its start-up messages get through.
    qInstallMessageHandler(VexaInstaller::_qtMessageHandler);
    QApplication app(argc, argv);

    VexaInstaller installer(start.registration, start.vksPath, start.root, start.stderrPath);
    if (installer.refused())
        return VexaInstaller::refusalStatus();
    installer.show();
    if (platform::current() == platform::Os::MacOS)
        installer.raise();
    return app.exec();
}

}  // namespace wizardRun
