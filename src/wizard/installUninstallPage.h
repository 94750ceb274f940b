// InstallUninstallPage: the wizard page that changes the machine. It makes sure it runs with
// administrator rights (on macOS by saving the registration to a temporary kickstart and relaunching
// the installer elevated), saves a kickstart beside the manifest for later unattended runs, shows
// one row per affected component, runs the uninstalls and installs one at a time on install
// workers, keeps vx.conf pointed at the chosen supervisor and domain, creeps the progress bars while
// the package tools work, shows failures in message boxes and at the end puts the worker service
// into the chosen mode. Which components are acted on is decided by InstallUninstallBase.
#pragma once

#include "stages/installUninstallBase.h"
#include "utils/core/registration.h"
#include "utils/download/threadScheduler.h"

#include <QMap>
#include <QSet>
#include <QTimer>
#include <QWizardPage>
#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;

class InstallUninstallPage : public QWizardPage, public InstallUninstallBase {
    Q_OBJECT
public:
    static constexpr int progressCheckMs = 3000;
    static constexpr int animationStepMs = 2000;
    static constexpr int configRetryMs = 1000;

    // `registration` is the kickstart's (empty in an ordinary wizard run); when it holds something
    // the wizard starts at this page and its keys become the wizard fields. `vksPath` is the
    // kickstart the process was started with, `root` the "--root" flag and `stderrPath` the
    // "--stderr" path.
    InstallUninstallPage(const Registration &registration, const QString &vksPath, bool root,
                         const QString &stderrPath, QWidget *parent = nullptr);
    ~InstallUninstallPage() override;

    void initializePage() override;
    bool isComplete() const override;

    // The registration the wizard fields make up now (the nine kickstart keys).
    Registration registrationFromFields() const;
    // Saves the registration as a kickstart at path (beside the manifest under the default name
    // when empty); the path written, or nothing after a warning.
    std::optional<QString> saveVks(const QString &path = QString());
    // macOS without administrator rights: saves the registration to a temporary kickstart and
    // replaces this process by the elevated installer that opens at this page. Returns only when
    // that could not be done (after a box and the end of the run with status 1).
    void saveAndRelaunch();

    // Cancel, Escape or closing the window while the actions run: asks "Stop the installation?"
    // (No, going on, is the default). Yes stops as Ctrl-C stops a headless run: the action running
    // finishes, the rest is dropped, and the page then shows what was not done. True when the wizard
    // may close now (nothing runs), false while it must stay open.
    bool confirmCancel();

    // One row of the page.
    struct Row {
        QLabel *name = nullptr;
        QProgressBar *bar = nullptr;
        QLabel *status = nullptr;
    };
    // The row of a component, or nothing when it has none.
    const Row *row(const QString &componentName) const;
    const QList<QString> &rowOrder() const { return rowOrder_; }

    // Test seams: whether the process has administrator rights (default: platform::isAdministrator)
    // and how the run ends with a status (default: the event loop quits with it).
    void setAdministratorCheck(std::function<bool()> check) { isAdministrator_ = std::move(check); }
    void setEndRun(std::function<void(int)> endRun) { endRun_ = std::move(endRun); }

public Q_SLOTS:
    void installStarted();
    void installFinished();
    void imaginaryProgress(const QString &widget_name);

protected:
    QObject *receiver() override { return this; }
    void update(int percent, const QString &status, const QString &widget_name, const QString &stdoutText,
                const QString &stderrText) override;
    void uninstallFinished(const QString &widget_name, bool success, const QString &stdoutText,
                           const QString &stderrText) override;

private:
    // The progress receiver with the status colour the page chooses.
    void updateRow(int percent, const QString &status, const QString &widget_name, const QString &stdoutText,
                   const QString &stderrText, const QString &color);
    bool loadSelection();
    // Rights and the kickstart; false when the page must go no further in this process.
    bool checkRightsAndSaveKickstart();
    // What an interrupted run left half done, finished first; false when the page must stop.
    bool recoverInterruptedRun();
    // Rows of the components held back for packages not in hand, and one box saying why.
    void showHeldBack(const QList<heldBack::Held> &held);
    void addRows();
    void queueActions();
    void checkProgress();
    bool updateConfig();
    void problemBox(const QString &text, const QString &stdoutText, const QString &stderrText);
    Row &ensureRow(const moduleUtils::Component &component, int position);
    QString fieldText(const QString &name) const;

    Registration registration_;
    QString vksPath_;
    bool root_;
    QString stderrPath_;
    std::function<bool()> isAdministrator_;
    std::function<void(int)> endRun_;

    QLineEdit *vksSavePath_ = nullptr;
    bool vksSavePathRegistered_ = false;
    // The "install_problems" field: what failed or was not run, for the finished page; empty when
    // everything was done.
    QLineEdit *problems_ = nullptr;
    // The subtitle and the problems field at the end, from what the rows show.
    void tellOutcome();
    QGridLayout *grid_ = nullptr;
    QMap<QString, Row> rows_;
    QList<QString> rowOrder_;
    QSet<QString> updated_;          // rows the workers have reported on
    QSet<QString> iptimer_tracker_;  // widget names whose animation has started
    ThreadScheduler install_scheduler_{nullptr, 1};
    QTimer wintimer_;
    bool started_ = false;
    bool finished_ = false;
};
