/*
 * Builds the installer wizard. The constructor first checks for administrator rights, and only on
 * Linux and Windows; when they are missing it shows a critical message, sets refused_ and stops,
 * so there are no pages or branding. Otherwise it adds the pages by id, then applies branding,
 * title and size. The rights check goes through a replaceable function held in a function-local
 * static. ScopedAdministratorCheck puts a fixed answer in that function for its lifetime and
 * restores the previous one when destroyed, so the constructor can run without real rights.
 */
#include "installerWizard.h"

#include "pages/introPage.h"
#include "pages/placeholderPage.h"
#include "utils/brand/messageBoxes.h"
#include "utils/platform/platform.h"
#include "vexaInstallerVersion.h"

namespace {

// The override lives in a function-local static, so it exists on first use; an empty function
// means no override is set.
std::function<bool()> &administratorCheck()
{
    static std::function<bool()> check;
    return check;
}

bool isAdministrator()
{
    // A set override answers in place of the platform query.
    return administratorCheck() ? administratorCheck()() : platform::isAdministrator();
}

}  // namespace

VexaInstaller::VexaInstaller(const std::optional<Registration> &registration, const QString &vksPath,
                             bool root, const QString &stderrPath, QWidget *parent)
    : QWizard(parent), registration_(registration), vksPath_(vksPath), root_(root), stderrPath_(stderrPath)
{
    setObjectName(QStringLiteral("vexaInstaller"));
    // On refusal nothing after this runs: the wizard keeps no pages, no branding and no title.
    if (refuseWithoutRights()) {
        refused_ = true;
        return;
    }
    addPages();
    applyBranding();
    setWindowTitle(QStringLiteral("Vexa! Installer %1").arg(VERSION_STRING));
    resize(940, 620);
}

// On Linux and Windows the wizard needs administrator rights from the start; on macOS the install
// page relaunches with them when it needs them.
bool VexaInstaller::refuseWithoutRights()
{
    QString text;
    // Any other OS, for example macOS, returns false without asking for rights at all.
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

// A page takes its place here when it is built; until then a placeholder with its title holds the id.
QWizardPage *VexaInstaller::createPage(int id)
{
    // An id not listed here yields nullptr.
    switch (id) {
    case pageIds::Intro:
        return new IntroPage(VERSION_STRING);
    case pageIds::License:
        return new PlaceholderPage(QStringLiteral("License Agreement"));
    case pageIds::ManifestSelection:
        return new PlaceholderPage(QStringLiteral("Select Package Manifest"));
    case pageIds::ComponentSelection:
        return new PlaceholderPage(QStringLiteral("Component Selection"));
    case pageIds::DownloadAndVerify:
        return new PlaceholderPage(QStringLiteral("Download/Verification"));
    case pageIds::InstallUninstall:
        return new PlaceholderPage(QStringLiteral("Install/Upgrade"));
    case pageIds::Finished:
        return new PlaceholderPage(QStringLiteral("Finished/Testing"));
    default:
        return nullptr;
    }
}

void VexaInstaller::addPages()
{
    QList<int> ids;
    // Example: with a registration the ids are only InstallUninstall and Finished, so the wizard
    // starts on the install page; without one all seven pages are added in order.
    if (!registration_) {
        ids << pageIds::Intro << pageIds::License << pageIds::ManifestSelection
            << pageIds::ComponentSelection << pageIds::DownloadAndVerify;
    }
    ids << pageIds::InstallUninstall << pageIds::Finished;
    for (int id : ids)
        setPage(id, createPage(id));
}

void VexaInstaller::applyBranding(const QString &theme)
{
    // With this option the first page, whichever it is, shows no Back button.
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

// The previous check is saved before it is replaced, so nested scopes restore in reverse order.
VexaInstaller::ScopedAdministratorCheck::ScopedAdministratorCheck(bool isAdministrator)
    : previous_(administratorCheck())
{
    administratorCheck() = [isAdministrator] { return isAdministrator; };
}

VexaInstaller::ScopedAdministratorCheck::~ScopedAdministratorCheck()
{
    administratorCheck() = previous_;
}
