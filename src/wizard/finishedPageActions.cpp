// The finished page's buttons: the test jobs on this machine's worker and the clean-up after an
// uninstall. The work itself is in the discovery module and behind the clean-up hooks.
#include "wizard/finishedPage.h"

#include "utils/base/log.h"
#include "utils/brand/messageBoxes.h"
#include "utils/core/settings.h"
#include "utils/discovery/fileTestJobs.h"
#include "utils/discovery/jobWatcher.h"
#include "utils/discovery/testJobs.h"
#include "utils/platform/processAccount.h"
#include "vx/configOperations.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <exception>

namespace {

// Returns the worker's configuration from the farm API for the given farm host. When the vx API is
// not available, or the call throws, it returns an empty map and logs the exception text only at
// debug level, so a caller cannot tell a failure from an empty configuration.
QVariantMap workerConfiguration(const QString &farmHost)
{
    if (!vx::available())
        return {};
    try {
        return vx::workerconfig(farmHost);
    } catch (const std::exception &error) {
        VLOG_DEBUG(QString::fromUtf8(error.what()));
        return {};
    }
}

// The job id is set before the watcher is started, so the watcher starts on the job just
// submitted.
void startWatch(JobWatcher *watcher, qint64 id)
{
    watcher->setJobId(id);
    watcher->start();
    VLOG_DEBUG(QStringLiteral("Started job watcher for job %1").arg(id));
}

}  // namespace

void FinishedPage::submitSimpleJob()
{
    // With no farm host known, nothing is submitted and no button changes.
    if (!farmHostName)
        return;
    // The button is disabled before the submission and stays disabled when no id comes back. Only
    // a submission with an id stores that id, starts the simple watcher and enables the read step.
    simpleButton->setEnabled(false);
    const testJobs::Submission submitted = testJobs::submitBasicJob(*farmHostName, userName);
    if (!submitted.id)
        return;
    simpleJobId = submitted.id;
    startWatch(simpleWatcher_, *submitted.id);
    readButton->setEnabled(true);
    readLabel->setEnabled(true);
}

void FinishedPage::submitFileReadJob()
{
    // This is the second step of the chain. A read job that was submitted disables its own button
    // and enables the write step. On false the buttons stay as they were, so the user can try
    // again.
    if (!submitFileJob(QStringLiteral("read")))
        return;
    readButton->setEnabled(false);
    writeButton->setEnabled(true);
    writeLabel->setEnabled(true);
}

void FinishedPage::submitFileWriteJob()
{
    // This is the last step: the write button is disabled only when the write job was submitted.
    if (submitFileJob(QStringLiteral("write")))
        writeButton->setEnabled(false);
}

bool FinishedPage::submitFileJob(const QString &kind)
{
    // This host is looked up in allHosts by its name and local IPs. Without it the worker mode,
    // and so the permissions text, cannot be worked out.
    const std::optional<vx::Host> thisHost = fileTestJobs::findThisHost(allHosts, hostName, localIps);
    if (!thisHost || !farmHostName) {
        VLOG_WARNING(QStringLiteral("Could not find this host in the list of hosts on the supe.  Can't determine how "
                                    "the worker is running."));
        return false;
    }
    VLOG_DEBUG(QStringLiteral("This should be our hostname: '%1'").arg(thisHost->value(QStringLiteral("name")).toString()));
    const QString mode = fileTestJobs::workerMode(*thisHost);
    // Only a worker in service mode has its configuration fetched; for any other mode the
    // explanation is built from an empty map.
    const QVariantMap config = mode == QLatin1String("service") ? workerConfiguration(*farmHostName) : QVariantMap();
    // Any kind other than "read" is handled as a write.
    const bool read = kind == QLatin1String("read");
    const QString text = fileTestJobs::permissionsText(mode, fileTestJobs::explanation(mode, config, platform::loginName()),
                                                       read ? fileTestJobs::Kind::Read : fileTestJobs::Kind::Write);
    // The box opens again after each Help click, opening the documentation page each time. The
    // loop ends on any other answer, such as Ok.
    while (messageBoxes::information(this, QStringLiteral("Permissions"), text, QMessageBox::Ok | QMessageBox::Help)
           == QMessageBox::Help)
        openUrl(settings::documentationPage(QStringLiteral("/display/VEXA/Service+Mode+vs.+Desktop+User+Mode")));

    vx::Job job;
    if (read) {
        const QString chosen = setOpenFileName();
        const QFileInfo file(chosen);
        // An empty path from a cancelled dialog is rejected with the same log line as a file that
        // is missing or unreadable.
        if (chosen.isEmpty() || !file.exists() || !file.isReadable()) {
            VLOG_ERROR(QStringLiteral("Don't have read permissions on file '%1'").arg(chosen));
            return false;
        }
        job = fileTestJobs::readJob(*farmHostName, userName, chosen);
    } else {
        const QString chosen = setExistingDirectory();
        // A cancelled choice, or a path that is not a folder, ends the write step before any job
        // is built.
        if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) {
            VLOG_ERROR(QStringLiteral("Choosen directory does not exist"));
            return false;
        }
        job = fileTestJobs::writeJob(*farmHostName, userName, chosen);
    }
    const testJobs::Submission submitted = fileTestJobs::submit(job);
    if (!submitted.id)
        return false;
    // The id and the watcher are kept per kind, so the read job and the write job are watched
    // separately.
    if (read) {
        readJobId = submitted.id;
        VLOG_INFO(QStringLiteral("Test (read) job is job id %1").arg(*submitted.id));
        startWatch(readWatcher_, *submitted.id);
    } else {
        writeJobId = submitted.id;
        VLOG_INFO(QStringLiteral("Test (write) job is job id %1").arg(*submitted.id));
        startWatch(writeWatcher_, *submitted.id);
    }
    return true;
}

QString FinishedPage::setOpenFileName()
{
    return messageBoxes::getOpenFileName(this, QStringLiteral("Choose Any file that should be readable by all computers"),
                                         QString(), QStringLiteral("All Files (*)"));
}

QString FinishedPage::setExistingDirectory()
{
    // The folder chooser opens in the process's current directory.
    return messageBoxes::getExistingDirectory(this, QStringLiteral("Choose a directory to which Vexa should be able to write"),
                                              QDir::currentPath());
}

// --- Clean-up after an uninstall.

void FinishedPage::removeVexasupeAccount()
{
    // The button is disabled first, so the removal cannot be started again. The label then says
    // whether the account is gone or must be removed by hand.
    vexasupeButton->setEnabled(false);
    const bool removed = removeVexasupe();
    VLOG_DEBUG(QStringLiteral("Removing vexasupe: %1").arg(removed ? QStringLiteral("True") : QStringLiteral("False")));
    vexasupeLabel->setText(removed ? QStringLiteral("'vexasupe' user successfuly removed")
                                   : QStringLiteral("'vexasupe' could not be removed.  You must remove this account by hand."));
}

void FinishedPage::removeVexaproxyAccount()
{
    // This follows the same steps as the vexasupe removal, for the vexaproxy account.
    vexaproxyButton->setEnabled(false);
    const bool removed = removeVexaproxy();
    VLOG_DEBUG(QStringLiteral("Removing vexaproxy: %1").arg(removed ? QStringLiteral("True") : QStringLiteral("False")));
    vexaproxyLabel->setText(removed ? QStringLiteral("'vexaproxy' user successfuly removed")
                                    : QStringLiteral("'vexaproxy' could not be removed.  You must remove this account by hand."));
}

void FinishedPage::removeLogs()
{
    logsButton->setEnabled(false);
    logsLabel->setText(QStringLiteral("Removing logs. This may take a while. This message will change when the logs "
                                      "have been removed."));
    // repaint() draws the waiting text at once. removeLogFiles runs on this thread, so without the
    // repaint the result would replace the text before it was painted.
    logsLabel->repaint();
    logsLabel->setText(removeLogFiles() ? QStringLiteral("Local logs removed.")
                                        : QStringLiteral("Local logs could not be removed."));
}

void FinishedPage::removeDb()
{
    // The version of the uninstalled vexa-supervisor component is passed to the database removal.
    // Each problem it returns gets its own critical box, shown one after another.
    const double version = versionNumber(uninstalledComponents.value(QStringLiteral("vexa-supervisor")));
    for (const QString &problem : removeDatabase(version))
        messageBoxes::critical(this, QStringLiteral("DB Error"), problem);
}

void FinishedPage::removeVxdir()
{
    // This only forwards to removeDirectories; nothing here reports the outcome.
    removeDirectories();
}
