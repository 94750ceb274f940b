/*
 * Renders the finished page in two states, after an install and after an uninstall, each in a
 * fresh wizard whose first page only carries the registered fields the finished page reads.
 * saveState writes a manifest and a kickstart into a temporary folder and gives the page's model
 * stub answers for installed versions and GUI folders. It sets both pings to zero discovery time,
 * then after wizard.next() waits for them to stop. In the install state it overwrites the
 * supervisor, worker and test-job rows by hand, then grabs both themes at 940x620 and at the
 * minimum size hint.
 */
#include "finishedPageShots.h"

#include "utils/base/platform.h"
#include "utils/brand/brandWidgets.h"
#include "utils/discovery/pingWorker.h"
#include "utils/discovery/testJobs.h"
#include "wizard/finishedPage.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWizard>
#include <QWizardPage>

namespace {

const char *kManifest = R"(
version = '7.5-1'
all_components = {'Ubuntu-22.04-amd64': [
    {'name': 'vexa-core', 'display': 'Vexa Core', 'version': '7.5-1'},
    {'name': 'vexa-supervisor', 'display': 'Vexa Supervisor', 'version': '7.5-1'},
    {'name': 'vexa-worker', 'display': 'Vexa Worker', 'version': '7.5-1'},
]}
)";

constexpr int kSettleMs = 150;

// The grant answers with its note; nothing else is asked of the machine in these states.
class GrantNote : public PostRemovalActions {
public:
    // Only the PostgreSQL grant returns text, a note naming the given user; every other action
    // reports nothing done.
    QString add_current_user_as_admin_pgsql(const QString &user) override
    {
        return QStringLiteral("Added user '%1' to the Vexa user database as an admin").arg(user);
    }
    QString add_current_user_as_admin_mysql(const QString &) override { return QString(); }
    bool removeVexasupeAccount() override { return false; }
    bool removeVexaproxyAccount() override { return false; }
    bool removeLogs() override { return false; }
    QStringList removeDb(double) override { return {}; }
    void removeVxdir() override {}
};

// Registers seven wizard fields, each backed by its own line edit. QWizard fields are shared by
// name across pages, so the finished page can read them, and edits lets saveState fill them by the
// same names.
class Fields : public QWizardPage {
public:
    Fields()
    {
        for (const char *name : {"install_components", "uninstall_components", "selected_manifest_os_key",
                                 "manifest_file_path", "install_username", "vks_load_path", "vks_save_path"}) {
            auto *edit = new QLineEdit(this);
            registerField(QString::fromLatin1(name), edit);
            edits.insert(QString::fromLatin1(name), edit);
        }
    }
    QMap<QString, QLineEdit *> edits;
};

bool grab(QWidget &widget, const QString &file)
{
    QTest::qWait(kSettleMs);
    return widget.grab().save(file);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool saveState(const QString &dir, const QString &state, bool afterInstall)
{
    QTemporaryDir work;
    const QString manifest = QDir(work.path()).filePath(QStringLiteral("sample.vmf"));
    const QString kickstart = QDir(work.path()).filePath(QStringLiteral("vexa-install-2026-12-15.vks"));
    // This writeFile creates no folders, which is fine here since both paths sit directly in the
    // temporary folder; the kickstart holds just "x".
    if (!writeFile(manifest, kManifest) || !writeFile(kickstart, "x"))
        return false;

    QWizard wizard;
    auto *fields = new Fields;
    auto *page = new FinishedPage(std::make_shared<GrantNote>());
    FinishedModel *model = page->model();
    const QString installed = afterInstall ? QStringLiteral("7.5-1") : QString();
    // After an install, vexa-worker or any other name starting with "vexa-", and "VexaUI", all
    // report 7.5-1. Other names, and every name after an uninstall, report nothing.
    model->setInstalledVersion([installed](const QString &name) -> std::optional<QString> {
        if (installed.isEmpty() || !(name.startsWith(QLatin1String("vexa-")) || name == QLatin1String("VexaUI")))
            return std::nullopt;
        return installed;
    });
    model->setGuiFolders([work = work.path()] { return QStringList{work}; });
    // No search leaves the machine: the pings end at once and the shots show found results.
    for (PingWorker *ping : {model->supervisorPing(), model->workerPing()})
        ping->setAllowedDiscoveryTimeInSeconds(0);
    // Only the install state leaves a vexaui file in the folder the model is told to search.
    if (afterInstall && !writeFile(QDir(work.path()).filePath(QStringLiteral("vexaui")), "x"))
        return false;
    wizard.setPage(70, fields);
    wizard.setPage(80, page);
    // The fields page has the lower id, so starting there and calling next() reaches the finished
    // page at 80.
    wizard.setStartId(70);
    auto *branding = new brandWidgets::WizardBranding(&wizard, "5.0-0");
    wizard.resize(940, 620);
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        return false;
    const QString components = QStringLiteral("['vexa-core', 'vexa-supervisor', 'vexa-worker']");
    // The components go into install_components after an install and into uninstall_components
    // after an uninstall; the other list stays empty.
    fields->edits.value(QString::fromLatin1(afterInstall ? "install_components" : "uninstall_components"))->setText(components);
    fields->edits.value(QStringLiteral("selected_manifest_os_key"))->setText(QStringLiteral("Ubuntu-22.04-amd64"));
    fields->edits.value(QStringLiteral("manifest_file_path"))->setText(manifest);
    fields->edits.value(QStringLiteral("install_username"))->setText(QStringLiteral("alice"));
    fields->edits.value(QStringLiteral("vks_save_path"))->setText(kickstart);
    wizard.next();
    // Both pings must have stopped within 5 seconds, otherwise the state fails; the short pause
    // after lets their results reach the page.
    if (!QTest::qWaitFor([model] { return !model->supervisorPing()->isRunning() && !model->workerPing()->isRunning(); }, 5000))
        return false;
    QTest::qWait(50);
    if (afterInstall) {
        // The rows as a found supervisor and a finished basic job leave them.
        page->findChild<QLabel *>(QStringLiteral("supervisorLabel"))
            ->setText(QStringLiteral("Using 7.5-1 supervisor at 10.0.0.5 (vx_domain: vexa)"));
        page->findChild<QLabel *>(QStringLiteral("supervisorIcon"))
            ->setPixmap(QPixmap(QStringLiteral(":/green_check-16x16.png")));
        model->updateWorkerDiscovery(QStringLiteral("{'address': 'localhost', 'version': '7.5-1'}"),
                                     QStringLiteral("service"));
        page->findChild<QPushButton *>(QStringLiteral("simpleJobButton"))->setEnabled(false);
        // The simple job's row takes the text and colour that statusDisplay gives for a complete
        // job, and the read job's button and label are then enabled.
        const testJobs::StatusDisplay done = testJobs::statusDisplay(QStringLiteral("complete"), 42);
        auto *simpleLabel = page->findChild<QLabel *>(QStringLiteral("simpleJobLabel"));
        simpleLabel->setText(done.text);
        simpleLabel->setStyleSheet(QStringLiteral("QLabel {color:%1;}").arg(done.colour));
        page->findChild<QPushButton *>(QStringLiteral("readJobButton"))->setEnabled(true);
        page->findChild<QLabel *>(QStringLiteral("readJobLabel"))->setEnabled(true);
    }

    for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        branding->setTheme(theme);
        // Back to 940x620 on every theme, since the previous pass ended shrunk to the minimum
        // size.
        wizard.resize(940, 620);
        if (!grab(wizard, QStringLiteral("%1/finished-%2-%3.png").arg(dir, state, theme)))
            return false;
        wizard.resize(wizard.minimumSizeHint());
        const QString name = QStringLiteral("%1/finished-%2-%3-%4x%5.png")
                                 .arg(dir, state, theme)
                                 .arg(wizard.width())
                                 .arg(wizard.height());
        if (!grab(wizard, name))
            return false;
    }
    return true;
}

}  // namespace

bool saveFinishedPageStates(const QString &dir)
{
    platform::ScopedOverride onLinux(platform::Os::Linux);
    // Both states run as on Linux; && stops before the uninstall state if the install state fails.
    return saveState(dir, QStringLiteral("install"), true) && saveState(dir, QStringLiteral("uninstall"), false);
}
