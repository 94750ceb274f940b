#include "headlessRun.h"

#include "pages/downloadAndVerifyNoUI.h"
#include "pages/installUninstallNoUI.h"
#include "utils/core/console.h"
#include "pages/cursesScreen.h"
#include "utils/core/log.h"

#include <QCoreApplication>
#include <memory>

namespace headlessRun {

namespace {

// The stages live as long as the event loop runs.
std::unique_ptr<DownloadAndVerifyNoUI> downloadStage;
std::unique_ptr<InstallUninstallNoUI> installStage;

// The end of the headless run: the install stage has printed its report.
void noUIComplete()
{
    console::writeErr(QStringLiteral("Install Complete\n"));
    QCoreApplication::exit(0);
}

}  // namespace

std::optional<int> start(const Start &start)
{
    downloadStage = std::make_unique<DownloadAndVerifyNoUI>(start.registration, start.vksPath, start.curses);
    if (downloadStage->startupFailure)
        return downloadStage->startupFailure;

    if (downloadStage->selected_component_group == QLatin1String("d")) {
        // Download only: nothing is installed or removed.
        QObject::connect(downloadStage.get(), &DownloadAndVerifyNoUI::doneSignal, [] {
            VLOG_INFO(QStringLiteral("Download only: nothing is installed or uninstalled."));
            console::writeErr(QStringLiteral("Download Complete\n"));
            QCoreApplication::exit(0);
        });
        downloadStage->start();
        return std::nullopt;
    }

    installStage = std::make_unique<InstallUninstallNoUI>(start.registration, start.vksPath, start.curses);
    if (installStage->startupFailure)
        return installStage->startupFailure;
    QObject::connect(downloadStage.get(), &DownloadAndVerifyNoUI::doneSignal, installStage.get(),
                     &InstallUninstallNoUI::start);
    QObject::connect(installStage.get(), &InstallUninstallNoUI::doneSignal, [] { noUIComplete(); });
    downloadStage->start();
    return std::nullopt;
}

void finish()
{
    cursesScreen::release();
    installStage.reset();
    downloadStage.reset();
}

}  // namespace headlessRun
