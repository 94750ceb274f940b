// VexaInstaller: the installer's window, a QWizard holding the pages of the graphical run at fixed
// ids. It refuses to start without administrator rights on Linux and Windows, builds the full page
// sequence or (for a relaunch with a registration) only the install and finished pages, and hands
// its look to WizardBranding.
#pragma once

#include "utils/brand/brandWidgets.h"
#include "utils/core/registration.h"
#include "wizard/pageIds.h"

#include <QString>
#include <QWizard>
#include <functional>
#include <optional>

class VexaInstaller : public QWizard {
    Q_OBJECT
public:
    // `registration` is given for the elevated relaunch with a kickstart; `root` is "--root" and
    // `stderrPath` the "--stderr" path.
    VexaInstaller(const std::optional<Registration> &registration, const QString &vksPath, bool root,
                  const QString &stderrPath, QWidget *parent = nullptr);

    // True when construction refused to go on for missing rights (the box has been shown and
    // closed); the run then ends with refusalStatus() without showing the wizard.
    bool refused() const { return refused_; }
    static constexpr int refusalStatus() { return 1; }

    // Sets the no-Back-on-start-page option and brands the wizard ("dark" when `theme` is empty).
    void applyBranding(const QString &theme = QString());
    brandWidgets::WizardBranding *branding() const { return branding_; }

    const std::optional<Registration> &registration() const { return registration_; }
    // Only a registration that holds something is the relaunch's: an empty kickstart mapping
    // chooses nothing, so it opens the full wizard.
    static bool isRelaunch(const std::optional<Registration> &registration);
    QString vksPath() const { return vksPath_; }
    bool root() const { return root_; }
    QString stderrPath() const { return stderrPath_; }

    // The graphical run's Qt message handler: every message is dropped (the installer logs
    // through its own log).
    static void _qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // Tests: answer the administrator question instead of platform::isAdministrator().
    class ScopedAdministratorCheck {
    public:
        explicit ScopedAdministratorCheck(bool isAdministrator);
        ~ScopedAdministratorCheck();
        ScopedAdministratorCheck(const ScopedAdministratorCheck &) = delete;
        ScopedAdministratorCheck &operator=(const ScopedAdministratorCheck &) = delete;

    private:
        std::function<bool()> previous_;
    };

public Q_SLOTS:
    void toggleTheme();

    // Cancel, Escape and closing the window: while the install page runs its actions it asks
    // first and stops them in order instead of closing (see InstallUninstallPage::confirmCancel).
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool refuseWithoutRights();
    void addPages();
    void keepSideBarWhole();
    QWizardPage *createPage(int id);

    std::optional<Registration> registration_;
    QString vksPath_;
    bool root_;
    QString stderrPath_;
    bool refused_ = false;
    brandWidgets::WizardBranding *branding_ = nullptr;
};
