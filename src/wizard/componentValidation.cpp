// What Next on the component selection page checks and publishes: the component lists and group,
// the prerequisites of the chosen supervisor, the warnings before supervisor upgrades, the
// uninstall-everything confirmation, the worker mode and the supervisor settings.
#include "wizard/componentSelectionPage.h"

#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/base/systemCommands.h"
#include "utils/brand/messageBoxes.h"
#include "utils/core/registration.h"
#include "utils/core/settings.h"
#include "utils/platform/commonUtils.h"
#include "utils/services/databaseConnection.h"
#include "utils/services/databaseCredentials.h"
#include "wizard/vxSupervisorDialog.h"
#include "wizard/workerModeDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>

using componentSelection::Check;

namespace {

const QString SUPERVISOR = QStringLiteral("vexa-supervisor");
const QString WORKER = QStringLiteral("vexa-worker");

// A critical box with details and the buttons OK and Ignore; true when Ignore was pressed.
bool ignoredCritical(QWidget *parent, const QString &title, const QString &text, const QString &details)
{
    // OK is the default, so pressing Enter blocks Next; only a click on Ignore returns true. The
    // details are added only when they are non-empty.
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok | QMessageBox::Ignore, parent);
    box.setDefaultButton(QMessageBox::Ok);
    if (!details.isEmpty())
        box.setDetailedText(details);
    return messageBoxes::exec(box) == QMessageBox::Ignore;
}

bool isUbuntu()
{
    // A substring test, so any distribution name containing Ubuntu counts as Ubuntu.
    return commonUtils::linux_distribution().name.contains(QLatin1String("Ubuntu"));
}

bool isCentOs7OrLater()
{
    const commonUtils::Distribution distribution = commonUtils::linux_distribution();
    // The major version is the text before the first full stop; for example, 7.9.2009 gives 7. An
    // unreadable version gives 0 and fails the test.
    const int major = distribution.version.section(QLatin1Char('.'), 0, 0).toInt();
    return distribution.name.contains(QLatin1String("Cent")) && major >= 7;
}

}  // namespace

bool ComponentSelectionPage::validatePage()
{
    // Runs the steps in order, and each one may stop Next by returning false. The component lists
    // and group are published before any check, so they hold even when a later step stops.
    if (!model_)
        return false;
    // 1. The lists, in row order.
    for (const componentSelection::Row &row : model_->rows()) {
        if (row.state == Check::Checked)
            VLOG_DEBUG(QStringLiteral("adding '%1' to list of components to install").arg(row.component.name));
        if (row.state != Check::Unchecked)
            VLOG_DEBUG(QStringLiteral("adding '%1' to list of components to uninstall").arg(row.component.name));
    }
    const QStringList install = model_->installList();
    publish(QStringLiteral("install_components"), registration::componentListText(install));
    publish(QStringLiteral("uninstall_components"), registration::componentListText(model_->uninstallList()));

    // 2. The group.
    const QString group = checkedGroup();
    publish(QStringLiteral("selected_component_group"), group);
    QString groupName;
    // The group's name is found by its identifier; step 7 compares it with "uninstall".
    for (const moduleUtils::Group &candidate : model_->groups()) {
        if (candidate.identifier == group) {
            groupName = candidate.name;
            break;
        }
    }
    const bool downloadOnly = group == QLatin1String("d");

    // 3. The supervisor to install.
    const bool installsSupervisor = install.contains(SUPERVISOR);
    const bool installsWorker = install.contains(WORKER);
    QString newVersion;
    double newNumber = 0;
    // newNumber stays 0 when no supervisor is installed or no manifest record for the effective
    // key matches. A 0 skips the Python check and, with a supervisor installed, still leads to the
    // database check on Linux.
    if (installsSupervisor) {
        for (const moduleUtils::Component &component : manifest_->componentRecords(model_->effectiveKey())) {
            if (component.name == SUPERVISOR) {
                newVersion = component.version;
                newNumber = componentSelection::supervisorNumber(newVersion);
                break;
            }
        }
        VLOG_DEBUG(QStringLiteral("installing supe version[%1 (%2)]").arg(newVersion).arg(int(newNumber)));
    }

    // The worker mode is asked only off Linux (step 8); a Linux worker runs as the service. Said
    // here, before the prerequisite boxes may end the checks, because an empty mode puts the
    // installed worker into desktop mode, which stops its service.
    if (installsWorker && !downloadOnly && isLinux())
        publish(QStringLiteral("worker_mode"), QStringLiteral("service"));

    // 4. and 5. Prerequisites.
    if (!downloadOnly) {
        // Receives the new supervisor's number; for a number below 7.0 off Windows, or 0, the
        // check passes at once.
        if (!checkPythonInterpreter(newNumber))
            return false;
        if (isLinux()) {
            const std::optional<bool> answer = checkLinuxPrerequisites(installsSupervisor, installsWorker, newNumber);
            // A value ends validation with that answer: Ignore in the xinetd or mysql box gives
            // true and skips steps 6 to 9. A nullopt lets validation go on.
            if (answer)
                return *answer;
        }
    }

    // 6. Supervisor upgrades.
    if (installsSupervisor && !downloadOnly && !confirmSupervisorUpgrade(newVersion, newNumber))
        return false;

    // 7. Uninstalling everything is answered here and now.
    if (groupName == QLatin1String("uninstall")) {
        return messageBoxes::question(this, QStringLiteral("Uninstall Everything?"),
                                      QStringLiteral("You are about to remove all Vexa components from this machine."
                                                     "\n\nAre you sure?"),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::Yes;
    }

    // 8. Worker mode.
    if (installsWorker && group != QLatin1String("u") && !downloadOnly && !isLinux() && !askWorkerMode())
        return false;

    // 9. Supervisor settings.
    if (supervisorWarning_ && !downloadOnly && !settleSupervisor())
        return false;
    return true;
}

bool ComponentSelectionPage::checkPythonInterpreter(double supervisorNumber)
{
    // Python 3.6 or later is needed for supervisor numbers from 7.5; Python 2.6 or later only on
    // Windows for 7.0 up to 7.5. Any other number returns true without a check; for example, 7.2
    // on Linux passes.
    const bool windows = platform::current() == platform::Os::Windows;
    int major = 0;
    int minor = 0;
    if (supervisorNumber >= 7.5) {
        major = 3;
        minor = 6;
    } else if (supervisorNumber >= 7.0 && windows) {
        major = 2;
        minor = 6;
    } else {
        return true;
    }
    // The snippet exits with status 0 only when the major version is equal and the minor is at
    // least the minimum. For example, 3.10 passes for 3.6, while 4.0 fails because the major
    // differs.
    const QString test = QStringLiteral("import sys; vers=sys.version_info[:]; exit(not(vers[0] == %1 and vers[1] >= %2))")
                             .arg(major)
                             .arg(minor);
    std::optional<CommandResult> result;
    // Windows with Python 3 uses the py launcher with -3, other Windows uses python, and every
    // other platform runs python3 through a command line with the snippet in double quotes.
    if (windows && major == 3)
        result = generalUtils::runSystemCommand(QStringList{QStringLiteral("py"), QStringLiteral("-3"), QStringLiteral("-c"), test});
    else if (windows)
        result = generalUtils::runSystemCommand(QStringList{QStringLiteral("python"), QStringLiteral("-c"), test});
    else
        result = generalUtils::runSystemCommand(QStringLiteral("python3 -c \"%1\"").arg(test));
    // A missing result or a failing exit shows the box; Ignore there lets validation continue.
    if (result && result->ok())
        return true;
    const QString minimum = QStringLiteral("%1.%2").arg(major).arg(minor);
    return ignoredCritical(this, QStringLiteral("Python%1 Missing").arg(major),
                           QStringLiteral("Python%1 (%2 or above) is required for the supervisor installation process."
                                          "\n\nPlease cancel this installation and install Python%1 first, making sure "
                                          "that it is also added to PATH.")
                               .arg(major)
                               .arg(minimum),
                           QString());
}

std::optional<bool> ComponentSelectionPage::checkLinuxPrerequisites(bool installsSupervisor, bool installsWorker,
                                                                    double supervisorNumber)
{
    // Returns a value to end validatePage with it, or nullopt to let validation go on. xinetd is
    // needed for a supervisor or a worker; a database server only for a supervisor numbered below
    // 7.0.
    const bool ubuntu = isUbuntu();
    // Uses the uncached lookup, so a package installed while the wizard is open is found when Next
    // is pressed again.
    if ((installsSupervisor || installsWorker) && !installedVersion(QStringLiteral("xinetd"))) {
        const QString tool = ubuntu ? QStringLiteral("apt-get") : QStringLiteral("yum");
        return ignoredCritical(this, QStringLiteral("xinetd server required"),
                               QStringLiteral("The package \"xinetd\" must be installed for worker and/or supervsor "
                                              "installations.  You can install this via %1 with a command in the "
                                              "detailed text (click show details to display the text)")
                                   .arg(tool),
                               QStringLiteral("sudo %1 install xinetd").arg(tool));
    }
    if (!installsSupervisor || supervisorNumber >= 7.0)
        return std::nullopt;

    QStringList packages;
    QString command;
    // The package names differ by distribution. Any one of them installed is enough, and they are
    // tried in list order.
    if (ubuntu) {
        packages = QStringList{QStringLiteral("mysql-server"), QStringLiteral("mariadb-server")};
        command = QStringLiteral("sudo apt-get install mysql-server");
    } else if (isCentOs7OrLater()) {
        packages = QStringList{QStringLiteral("mariadb-server"), QStringLiteral("mysql-server")};
        command = QStringLiteral("sudo yum install mariadb-server");
    } else {
        packages = QStringList{QStringLiteral("mysql")};
        command = QStringLiteral("sudo yum install mysql");
    }
    bool installed = false;
    for (const QString &package : packages) {
        installed = installedVersion(package).has_value();
        if (installed)
            break;
    }
    if (!installed) {
        return ignoredCritical(this, QStringLiteral("mysql server required"),
                               QStringLiteral("The package \"mysql\" or \"mariadb\" must be installed for supervsor "
                                              "installations.  You can install this via yum or apt-get with the "
                                              "command in the detailed text (click show details to display the text)"),
                               command);
    }
    // A failed database connection returns false, which stops Next with no Ignore offered.
    if (!checkDatabaseConnection())
        return false;
    return std::nullopt;
}

bool ComponentSelectionPage::checkDatabaseConnection()
{
    // Tries root at localhost without a password first, then the credentials from
    // getDatabaseCredentials. Either success returns true.
    databaseConnection::Target target;  // root at localhost, no password
    databaseConnection::Result result = databaseConnection::tryConnect(target);
    if (result.outcome == databaseConnection::Outcome::NoClientLibrary) {
        // Without a client library nothing can be tested; the user knows whether the server runs.
        return messageBoxes::warning(this, QStringLiteral("MySQL/MariaDB Connection Problem"),
                                     QStringLiteral("No MySQL/MariaDB client library was found on this machine, so the "
                                                    "installer cannot test the database connection.\n\nContinue "
                                                    "only if MySQL/MariaDB is running and its credentials are set in "
                                                    "/etc/vx.conf."),
                                     QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel)
               == QMessageBox::Ignore;
    }
    if (result.outcome == databaseConnection::Outcome::Connected)
        return true;
    VLOG_DEBUG(QStringLiteral("Database connection without password failed: %1").arg(result.error));

    const databaseCredentials::Credentials credentials = databaseCredentials::getDatabaseCredentials();
    target.user = credentials.user;
    target.host = credentials.host;
    target.password = credentials.password;
    // An empty or non-numeric port gives 0 through toUInt.
    target.port = credentials.port.toUInt();
    result = databaseConnection::tryConnect(target);
    if (result.outcome == databaseConnection::Outcome::Connected)
        return true;
    VLOG_DEBUG(QStringLiteral("Database connection with the credentials of vx.conf failed: %1").arg(result.error));

    // Only Cancel is offered. The user fixes the database and presses Next again, which repeats
    // both attempts.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("MySQL/MariaDB Connection Problem"),
                    QStringLiteral("MySQL/MariaDB is not running or the password for MySQL/MariaDB is either not blank "
                                   "or not configured correctly in /etc/vx.conf.\n\nYou must resolve this issue before "
                                   "continuing with the install. See Details for more information."),
                    QMessageBox::Cancel, this);
    box.setDetailedText(QStringLiteral(
        "If MySQL/MariaDB is not running, please start it. Otherwise please enter the database credentials into "
        "/etc/vx.conf. You do not need to exit the installer, just come back when you are done. The vx.conf file "
        "entries should look something like this:\n"
        "database_user = root\n"
        "database_password = myPassword\n"
        "database_host = localhost"));
    messageBoxes::exec(box);
    return false;
}

bool ComponentSelectionPage::confirmSupervisorUpgrade(const QString &newVersion, double newNumber)
{
    // With no supervisor installed there is nothing to confirm. Otherwise up to two warnings
    // follow in turn, and Cancel in either one stops Next.
    const std::optional<QString> installed = cachedInstalledVersion(SUPERVISOR);
    if (!installed)
        return true;
    const std::optional<std::pair<int, int>> old = componentSelection::majorMinor(*installed);
    const std::optional<std::pair<int, int>> fresh = componentSelection::majorMinor(newVersion);
    // An installed version without digits-full-stop-digits asks nothing: nothing is known to move.
    if (!old)
        return true;
    // The number is rebuilt from the pair; for example, 6.10 becomes the text "6.10", read as 6.1,
    // which is compared only with 7.
    const double oldNumber = QStringLiteral("%1.%2").arg(old->first).arg(old->second).toDouble();
    const std::pair<int, int> tablesChange{6, 5};
    // The pairs compare lexicographically: (6,4) < (6,5) <= (7,0). The box appears only when the
    // version crosses 6.5 upwards, and an unreadable new version skips it.
    if (fresh && *old < tablesChange && *fresh >= tablesChange) {
        const bool mac = platform::current() == platform::Os::MacOS;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Notice!"),
                        QStringLiteral(
                            "Upgrading to Vexa supervisor >= 6.5 makes changes to the database tables for all jobs in "
                            "the database.  For farms with thousands of jobs, this can take a *VERY* long time - from "
                            "minutes to an hour or more.  We *strongly* recommend that those customers having several "
                            "hundred or more completed jobs in their queue run a pre-installation program PRIOR to "
                            "installation. The URL for this program can be found in the details of this dialog.  This "
                            "command-line program can be run on an active farm with little or no impact on "
                            "performance.  Once complete (which may take from minutes to hours, depending on queue "
                            "size) continue or restart this installation.  You will get this same dialog the next "
                            "time you run this installation -- continue past it in that case.  If you have less than "
                            "a few hundred completed jobs in your queue, there is no need to run the pre-installation "
                            "program. \n\nIf you perform this installation on a busy farm without first running the "
                            "pre-installation program, you MUST allow the install to complete - which could take from "
                            "minutes to hours with little to no feedback.\n\nAre you sure you want to continue with "
                            "the install now?")
                            + (mac ? QStringLiteral("\n\nClick 'Show Details' for a command that you can paste into a "
                                                    "terminal window to monitor progress")
                                   : QString()),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        // The preinstall download address is built from the maker's web site; on macOS a
        // log-watching command is added.
        box.setDetailedText(QStringLiteral("pre-installation program URL:\n") + settings::makerWebSite()
                            + QStringLiteral("/downloads/current_preinstall")
                            + (mac ? QStringLiteral("\n\nterminal command to watch installation progress:\n"
                                                    "open /var/log/install.log -a Console")
                                   : QString()));
        if (messageBoxes::exec(box) == QMessageBox::Cancel)
            return false;
    }
    // newNumber comes from supervisorNumber of the new version; for example, installed 6.9 with a
    // new 7.0 asks here. A new number of 0 never asks.
    if (newNumber >= 7 && oldNumber < 7) {
        const QString link =
            settings::documentationPage(QStringLiteral("/display/VEXA/Transferring+data+from+MySQL+to+PostgreSQL"));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Transfer Data from Old DB?"),
                        QStringLiteral("<h2>VERY IMPORTANT</h2><br>Transfer Data or Discard?<br><br>If you would like to "
                                       "transfer data from your existing supervisor, you will need to CANCEL THIS "
                                       "INSTALLATION, and first export all data from the existing server. Otherwise, "
                                       "your data will be all LOST.<br> Step-by-step instructions are available at:<br>"
                                       "<a href=\"%1\">Transferring data from MySQL to PostgreSQL</a><br><br>If you "
                                       "have already exported data, or do not need to transfer data, please proceed by "
                                       "hitting 'Ignore'.")
                            .arg(link.toHtmlEscaped()),
                        QMessageBox::Cancel | QMessageBox::Ignore, this);
        box.setTextFormat(Qt::RichText);
        // Enter must not discard the farm's data: going on takes a deliberate click on Ignore.
        box.setDefaultButton(QMessageBox::Cancel);
        if (messageBoxes::exec(box) == QMessageBox::Cancel)
            return false;
    }
    return true;
}

bool ComponentSelectionPage::askWorkerMode()
{
    WorkerModeDialog dialog(this);
    // Cancelling the dialog stops Next. Acceptance publishes the dialog's mode, which may also be
    // empty.
    if (messageBoxes::execDialog(dialog) != QDialog::Accepted)
        return false;
    publish(QStringLiteral("worker_mode"), dialog.getValues().value(QStringLiteral("mode")).toString());
    return true;
}

bool ComponentSelectionPage::settleSupervisor()
{
    // Two cases ask. A duplicate: a supervisor was found elsewhere while this machine installs one
    // and none runs locally. A missing one: none was found and none is installed. Every other case
    // goes on.
    const bool found = statusLabel_->text().contains(QLatin1String("found at"));
    const int supervisorRow = model_->rowOf(SUPERVISOR);
    const bool installing = supervisorRow >= 0 && model_->rows()[size_t(supervisorRow)].state == Check::Checked;
    const bool local = localSupervisorRunning();

    if (found && installing && !local) {
        VxSupervisorDialog dialog(this);
        dialog.setReason(QStringLiteral("duplicate ") + foundAddress_);
        const int answer = messageBoxes::execDialog(dialog);
        const QVariantMap values = dialog.getValues();
        const QString domain = values.value(QStringLiteral("vx_domain")).toString();
        if (answer == QDialog::Accepted) {
            // The new supervisor needs a non-empty domain of its own, different from the domain
            // read from the found supervisor.
            if (domain.isEmpty()) {
                messageBoxes::critical(this, QStringLiteral("Error"), QStringLiteral("You must supply a value for vx_domain"));
                return false;
            }
            if (domain == foundDomain_) {
                messageBoxes::critical(this, QStringLiteral("Error"),
                                       QStringLiteral("The supplied vx_domain must not match the domain of the active "
                                                      "supervisor."));
                return false;
            }
            publish(QStringLiteral("vx_domain"), domain);
            publish(QStringLiteral("vx_supervisor"), values.value(QStringLiteral("vx_supervisor")).toString());
            return true;
        }
        // When the dialog reports rejected, both fields are cleared and validation goes on; any
        // other way of closing stops Next.
        if (values.value(QStringLiteral("rejected")).toBool()) {
            publish(QStringLiteral("vx_domain"), QString());
            publish(QStringLiteral("vx_supervisor"), QString());
            return true;
        }
        return false;
    }
    if (!found && !installing) {
        VxSupervisorDialog dialog(this);
        dialog.setReason(QStringLiteral("missing"));
        const int answer = messageBoxes::execDialog(dialog);
        const QVariantMap values = dialog.getValues();
        if (answer == QDialog::Accepted) {
            const QString address = values.value(QStringLiteral("vx_supervisor")).toString();
            // An empty address stops Next without starting discovery.
            if (address.isEmpty())
                return false;
            publish(QStringLiteral("vx_supervisor"), address);
            // Next is pressed again once this discovery has answered.
            startSupervisorDiscovery(address);
            return false;
        }
        // When the dialog reports rejected, the field is cleared and validation goes on without a
        // supervisor address.
        if (values.value(QStringLiteral("rejected")).toBool()) {
            publish(QStringLiteral("vx_supervisor"), QString());
            return true;
        }
        return false;
    }
    return true;
}
