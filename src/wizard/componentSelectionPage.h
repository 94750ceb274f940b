// ComponentSelectionPage: the manifest's component groups (roles) as radio buttons on the left and
// one row per component on the right with its current and final version. A group preselects rows;
// the user adjusts within what the group leaves open while the selection model keeps dependencies
// checked and locked. In the background the page looks for the farm's supervisor. Next publishes
// the component lists and settles prerequisites, worker mode and supervisor settings.
#pragma once

#include "stages/componentSelection.h"

#include <QMap>
#include <QPointer>
#include <QWizardPage>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class InstallerCheckBox;
class PingWorker;
class Program;
class QButtonGroup;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMovie;
class QRadioButton;
class QVBoxLayout;
class Service;

class ComponentSelectionPage : public QWizardPage {
    Q_OBJECT
public:
    explicit ComponentSelectionPage(QWidget *parent = nullptr);
    ~ComponentSelectionPage() override;

    void initializePage() override;
    bool isComplete() const override;
    int nextId() const override;
    void cleanupPage() override;
    bool validatePage() override;

    // The installed version of a component (cached per name for the life of the page); tests
    // replace the lookup before the page is first entered.
    std::function<std::optional<QString>(const QString &name)> installedVersion;
    // Whether the supervisor service runs on this machine (the service's cached answer).
    std::function<bool()> localSupervisorRunning;
    // The platform the prerequisite checks are made for; tests set another.
    std::function<bool()> isLinux;

    // Widgets and state for tests and the screenshot tool.
    const componentSelection::SelectionModel *model() const { return model_.get(); }
    QRadioButton *groupButton(const QString &identifier) const;
    InstallerCheckBox *rowBox(const QString &name) const;
    QLabel *finalLabel(const QString &name) const;
    QComboBox *downloadKeyList() const { return downloadKey_; }
    QLabel *supervisorStatus() const { return statusLabel_; }
    QString supervisorIconKind() const { return statusIconKind_; }
    bool supervisorWarning() const { return supervisorWarning_; }
    bool discoveryRunning() const;
    PingWorker *supervisorPing() const { return ping_.get(); }

public Q_SLOTS:
    void startSupervisorDiscovery(const QString &address = QString());
    void updateSupervisorDiscovery(const QString &result, const QString &mode);
    void setComponents();
    void downloadOsChanged();
    void resolveDependencies();
    void setSupervisorDiscoveryIcon();
    void updateThrobber();
    void waitIsOver();

private:
    struct RowWidgets {
        InstallerCheckBox *box = nullptr;
        QLabel *current = nullptr;
        QLabel *final = nullptr;
    };

    void addComponentGroupsToUI(QVBoxLayout *column);
    void addComponentVersionsToUI(QGridLayout *grid);
    void addComponentToUI(size_t row, int index, QGridLayout *grid);
    void showRows();
    void rowStateChanged(size_t row, int state);
    QString checkedGroup() const;
    QString pageKey() const;
    void clickGroup(const QString &identifier);
    void setStatusIcon(const QString &kind);
    std::optional<QString> cachedInstalledVersion(const QString &name);
    QLineEdit *hiddenField(const QString &name);
    void publish(const QString &name, const QString &value);
    int ownId() const;

    // validatePage's steps (componentValidation.cpp); each answers whether Next may go on.
    bool checkPythonInterpreter(double supervisorNumber);
    std::optional<bool> checkLinuxPrerequisites(bool installsSupervisor, bool installsWorker,
                                                double supervisorNumber);
    bool checkDatabaseConnection();
    bool confirmSupervisorUpgrade(const QString &newVersion, double newNumber);
    bool askWorkerMode();
    bool settleSupervisor();

    std::shared_ptr<moduleUtils::Manifest> manifest_;
    std::unique_ptr<componentSelection::SelectionModel> model_;
    std::vector<RowWidgets> rows_;
    QList<QRadioButton *> groupButtons_;
    QButtonGroup *groupChoice_ = nullptr;  // one choice, though the download-only button sits apart
    QWidget *downloadStack_ = nullptr;
    QComboBox *downloadKey_ = nullptr;
    QVBoxLayout *groupColumn_ = nullptr;
    QGridLayout *componentGrid_ = nullptr;
    QLabel *statusIcon_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QString statusIconKind_;
    QMovie *throbber_ = nullptr;
    QMap<QString, QLineEdit *> hiddenFields_;
    bool fieldsRegistered_ = false;
    bool waitIsOver_ = false;
    bool waitStarted_ = false;
    bool syncing_ = false;

    std::unique_ptr<PingWorker> ping_;
    std::unique_ptr<Service> localSupervisor_;
    std::map<QString, std::unique_ptr<Program>> programs_;
    std::map<QString, std::optional<QString>> installedCache_;
    QString foundAddress_;
    QString foundDomain_;
    bool supervisorWarning_ = false;
};
