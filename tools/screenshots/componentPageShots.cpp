/*
 * Captures screenshots of the component selection page in a real QWizard, together with the
 * worker-mode and supervisor dialogs. A sample manifest is written to a temporary directory, and
 * the page is given stubbed install checks and a hand-set supervisor discovery. Four group states,
 * the minimum size and each dialog are grabbed in the dark and light themes. The function returns
 * false at the first file that cannot be written, or if the window never appears.
 */
#include "componentPageShots.h"

#include "utils/brand/brandWidgets.h"
#include "utils/discovery/pingWorker.h"
#include "wizard/componentSelectionPage.h"
#include "wizard/vxSupervisorDialog.h"
#include "wizard/workerModeDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWizard>
#include <QWizardPage>
#include <functional>

namespace {

// The manifest defines component lists for two OS keys and the group identifiers. Only
// Ubuntu-22.04-amd64 is selected below, and the screenshots click groups c, n and d.
const char *kManifest = R"(
version = '7.5-1'
all_components = {
    'Ubuntu-22.04-amd64': [
        {'name': 'vexa-core', 'display': 'Vexa Core', 'version': '7.5-1', 'grouping': ['c', 's', 'w']},
        {'name': 'vexa-supervisor', 'display': 'Vexa Supervisor', 'version': '7.5-1',
         'grouping': ['c', 's'], 'exclusion': ['w'], 'dependencies': ['vexa-core']},
        {'name': 'vexa-worker', 'display': 'Vexa Worker', 'version': '7.5-1', 'grouping': ['c', 'w'],
         'exclusion': ['s'], 'dependencies': ['vexa-core']},
    ],
    'CENTOS-7-x86_64': [{'name': 'vexa-core', 'display': 'Vexa Core', 'version': '7.5-1'}],
}
component_groups = [
    {'identifier': 'c', 'display': 'Supervisor and worker on this machine'},
    {'identifier': 's', 'display': 'Supervisor'},
    {'identifier': 'w', 'display': 'Worker'},
    {'identifier': 'm', 'display': 'Custom'},
    {'identifier': 'u', 'display': 'Upgrade installed components'},
    {'identifier': 'n', 'display': 'Uninstall', 'name': 'uninstall'},
    {'identifier': 'd', 'display': 'Download only'},
]
)";

// The wait before each grab lets pending events such as repaints and theme changes be processed.
constexpr int kSettleMs = 150;

// A page whose only job is to register the two wizard fields under these names. Their line edits
// are filled in before the wizard moves on.
class ManifestFields : public QWizardPage {
public:
    ManifestFields()
    {
        registerField(QStringLiteral("manifest_file_path"), &path);
        registerField(QStringLiteral("selected_manifest_os_key"), &key);
    }
    QLineEdit path;
    QLineEdit key;
};

// Returns false when the image cannot be saved, for example when the directory does not exist.
bool grab(QWidget &widget, const QString &file)
{
    QTest::qWait(kSettleMs);
    return widget.grab().save(file);
}

}  // namespace

bool saveComponentPageStates(const QString &dir)
{
    QTemporaryDir work;
    const QString manifest = QDir(work.path()).filePath(QStringLiteral("sample.vmf"));
    QFile file(manifest);
    // The manifest file must be written and closed before the page is shown.
    if (!file.open(QIODevice::WriteOnly) || file.write(kManifest) < 0)
        return false;
    file.close();

    QWizard wizard;
    auto *fields = new ManifestFields;
    auto *page = new ComponentSelectionPage;
    // The page's own supervisor ping is cancelled and waited for, and its posted events are
    // delivered now. This happens before the discovery state is set by hand further down.
    page->supervisorPing()->cancel();
    page->supervisorPing()->wait();
    QCoreApplication::sendPostedEvents();
    // Only vexa-worker reports as installed, at 7.4-2.el7. Every other component, and any local
    // supervisor, reports as absent.
    page->installedVersion = [](const QString &name) -> std::optional<QString> {
        if (name == QLatin1String("vexa-worker"))
            return QStringLiteral("7.4-2.el7");
        return std::nullopt;
    };
    page->localSupervisorRunning = [] { return false; };
    wizard.setPage(40, fields);
    wizard.setPage(50, page);
    // This empty page gives the component page a successor, so the component page is not the
    // wizard's last page.
    wizard.setPage(60, new QWizardPage);
    auto *branding = new brandWidgets::WizardBranding(&wizard, "5.0-0");
    wizard.resize(940, 620);
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        return false;
    fields->path.setText(manifest);
    fields->key.setText(QStringLiteral("Ubuntu-22.04-amd64"));
    // Moving on from the field page shows the component page with the fields already set.
    wizard.next();
    page->updateSupervisorDiscovery(QStringLiteral("{'address': '10.0.0.5', 'version': '7.5-1'}"),
                                    QStringLiteral("Unknown"));

    // The "upgrade" state is the page exactly as first shown. The other states each click one
    // group button, and a click stays in effect until the next state's click.
    const QList<QPair<QString, std::function<void()>>> states{
        {QStringLiteral("upgrade"), [] {}},
        {QStringLiteral("complete"), [page] { page->groupButton(QStringLiteral("c"))->click(); }},
        {QStringLiteral("uninstall"), [page] { page->groupButton(QStringLiteral("n"))->click(); }},
        {QStringLiteral("download"), [page] { page->groupButton(QStringLiteral("d"))->click(); }},
    };
    for (const auto &state : states) {
        state.second();
        for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
            branding->setTheme(theme);
            if (!grab(wizard, QStringLiteral("%1/components-%2-%3.png").arg(dir, state.first, theme)))
                return false;
        }
    }

    // The page at the smallest size its layout allows, where rows and labels are first cut.
    page->groupButton(QStringLiteral("c"))->click();
    // The file name carries the size used. For example, a 700x480 hint gives
    // components-complete-dark-700x480.png.
    wizard.resize(wizard.minimumSizeHint());
    for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        branding->setTheme(theme);
        const QString name = QStringLiteral("%1/components-complete-%2-%3x%4.png")
                                 .arg(dir, theme)
                                 .arg(wizard.width())
                                 .arg(wizard.height());
        if (!grab(wizard, name))
            return false;
    }
    // The normal size is restored so the dialogs below open over the same wizard size as the other
    // screenshots.
    wizard.resize(940, 620);

    for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        branding->setTheme(theme);
        // Both dialogs are created fresh for each theme and destroyed at the end of their loop
        // pass.
        WorkerModeDialog workerMode(&wizard);
        workerMode.show();
        if (!grab(workerMode, QStringLiteral("%1/dialog-worker-mode-%2.png").arg(dir, theme)))
            return false;
        // The same dialog is grabbed a second time after its details are toggled, which gives the
        // -details file.
        workerMode.toggleDetails();
        if (!grab(workerMode, QStringLiteral("%1/dialog-worker-mode-details-%2.png").arg(dir, theme)))
            return false;
        for (const QString &reason : {QStringLiteral("missing"), QStringLiteral("duplicate 10.0.0.5")}) {
            VxSupervisorDialog supervisor(&wizard);
            supervisor.setReason(reason);
            supervisor.show();
            if (!grab(supervisor, QStringLiteral("%1/dialog-supervisor-%2-%3.png")
                                      .arg(dir, reason.section(QLatin1Char(' '), 0, 0), theme)))
                return false;
        }
    }
    return true;
}
