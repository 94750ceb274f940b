#include "wizard/installerWizard.h"

#include "wizard/componentSelectionPage.h"
#include "wizard/downloadAndVerifyPage.h"
#include "wizard/finishedPage.h"
#include "wizard/installUninstallPage.h"
#include "wizard/introPage.h"
#include "wizard/licensePage.h"
#include "stages/machinePostRemovalActions.h"
#include "wizard/manifestSelectionPage.h"
#include "utils/brand/messageBoxes.h"
#include "utils/base/platform.h"
#include "utils/platform/administrator.h"
#include "utils/core/vexaInstallerVersion.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QTimer>
#include <memory>

namespace {

std::function<bool()> &administratorCheck()
{
    static std::function<bool()> check;
    return check;
}

bool isAdministrator()
{
    return administratorCheck() ? administratorCheck()() : platform::isAdministrator();
}

}  // namespace

VexaInstaller::VexaInstaller(const std::optional<Registration> &registration, const QString &vksPath,
                             bool root, const QString &stderrPath, QWidget *parent)
    : QWizard(parent), registration_(registration), vksPath_(vksPath), root_(root), stderrPath_(stderrPath)
{
    setObjectName(QStringLiteral("vexaInstaller"));
    if (refuseWithoutRights()) {
        refused_ = true;
        return;
    }
    addPages();
    applyBranding();
    setWindowTitle(QStringLiteral("Vexa! Installer %1").arg(VERSION_STRING));
    resize(940, 620);
    // After the page change has laid out the new header.
    connect(this, &QWizard::currentIdChanged, this,
            [this] { QTimer::singleShot(0, this, &VexaInstaller::keepSideBarWhole); });
}

bool VexaInstaller::isRelaunch(const std::optional<Registration> &registration)
{
    return registration && !registration->isEmpty();
}

// The wizard does not count its side widget's height, nor every button of its row, in its own
// minimum; without this the window shrinks until the step list and the theme button are cut. The
// side bar sits below the page header, whose height depends on the page, so the minimum is
// measured on the laid-out window when it is shown and whenever the page changes.
void VexaInstaller::keepSideBarWhole()
{
    const QWidget *bar = branding_ ? branding_->sideBar() : nullptr;
    if (!bar || !isVisible())
        return;
    if (layout())
        layout()->activate();
    int buttonsWidth = 0;
    for (QWizard::WizardButton which :
         {QWizard::CustomButton1, QWizard::BackButton, QWizard::NextButton, QWizard::CancelButton}) {
        if (const QAbstractButton *b = button(which))
            buttonsWidth += b->sizeHint().width() + 12;
    }
    const int barTop = bar->mapTo(this, QPoint(0, 0)).y();
    const int below = qMax(0, height() - (barTop + bar->height()));
    QSize needed(bar->minimumSizeHint().width() + buttonsWidth + 2 * 11, barTop + bar->minimumHeight() + below);
    // The header is fitted to its subtitle when the page changes; a narrower window would wrap the
    // subtitle onto more lines and push the side bar down, so the window stays wide enough for the
    // lines the header has now.
    if (const QLabel *label = branding_->subtitleLabel()) {
        int width = needed.width();
        const int spare = this->width() - label->width();
        while (width < this->width() && label->heightForWidth(width - spare) > label->height())
            width += 8;
        needed.setWidth(qMax(needed.width(), width));
    }
    setMinimumSize(minimumSizeHint().expandedTo(needed).expandedTo(minimumSize()));
}

void VexaInstaller::reject()
{
    if (auto *page = qobject_cast<InstallUninstallPage *>(currentPage()); page && !page->confirmCancel())
        return;
    QWizard::reject();
}

void VexaInstaller::showEvent(QShowEvent *event)
{
    QWizard::showEvent(event);
    keepSideBarWhole();
}

// On Linux and Windows the wizard needs administrator rights from the start; on macOS the install
// page relaunches with them when it needs them.
bool VexaInstaller::refuseWithoutRights()
{
    QString text;
    switch (platform::current()) {
    case platform::Os::Linux:
        text = QStringLiteral("You must run this program as root or sudo.");
        break;
    case platform::Os::Windows:
        text = QStringLiteral("You must run this program as an Administrator.");
        break;
    default:
        return false;
    }
    if (isAdministrator())
        return false;
    messageBoxes::critical(nullptr, QStringLiteral("Non-admin install"), text);
    return true;
}

// The page of each id, made when the wizard first needs it.
QWizardPage *VexaInstaller::createPage(int id)
{
    switch (id) {
    case pageIds::Intro:
        return new IntroPage(VERSION_STRING);
    case pageIds::License:
        return new LicensePage;
    case pageIds::ManifestSelection:
        return new ManifestSelectionPage;
    case pageIds::ComponentSelection:
        return new ComponentSelectionPage;
    case pageIds::DownloadAndVerify:
        return new DownloadAndVerifyPage;
    case pageIds::InstallUninstall:
        return new InstallUninstallPage(registration_.value_or(Registration()), vksPath_, root_, stderrPath_);
    case pageIds::Finished:
        return new FinishedPage(std::make_shared<MachinePostRemovalActions>());
    default:
        return nullptr;
    }
}

void VexaInstaller::addPages()
{
    QList<int> ids;
    if (!isRelaunch(registration_)) {
        ids << pageIds::Intro << pageIds::License << pageIds::ManifestSelection
            << pageIds::ComponentSelection << pageIds::DownloadAndVerify;
    }
    ids << pageIds::InstallUninstall << pageIds::Finished;
    for (int id : ids)
        setPage(id, createPage(id));
}

void VexaInstaller::applyBranding(const QString &theme)
{
    setOption(QWizard::NoBackButtonOnStartPage, true);
    branding_ = new brandWidgets::WizardBranding(this, VERSION_STRING,
                                                 theme.isEmpty() ? theme::DEFAULT_THEME : theme);
}

void VexaInstaller::toggleTheme()
{
    if (branding_)
        branding_->toggleTheme();
}

void VexaInstaller::_qtMessageHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

VexaInstaller::ScopedAdministratorCheck::ScopedAdministratorCheck(bool isAdministrator)
    : previous_(administratorCheck())
{
    administratorCheck() = [isAdministrator] { return isAdministrator; };
}

VexaInstaller::ScopedAdministratorCheck::~ScopedAdministratorCheck()
{
    administratorCheck() = previous_;
}
