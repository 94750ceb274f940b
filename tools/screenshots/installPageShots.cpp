/*
 * Runs the install page against a pretend machine. A temporary root holds a manifest, three
 * package files and an os-release, the platform is overridden to Linux, VX_CONF points below the
 * root, and a PretendMachine answers every command. The worker's dpkg call blocks until release(),
 * so the caller can wait for workerStarted(), grab the page mid-run at its default and minimum
 * sizes, then release it and grab again once the page is complete. VX_CONF is restored and the
 * constants reloaded after the wizard is gone.
 */
#include "installPageShots.h"

#include "utils/base/commandRunner.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/brand/brandWidgets.h"
#include "utils/brand/messageBoxes.h"
#include "vx/constants.h"
#include "wizard/installUninstallPage.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QWaitCondition>
#include <QWizard>

namespace {

constexpr int kSettleMs = 150;

// A pretend Debian machine: nothing runs for real. The core installs, the supervisor's package
// fails, and the worker's package tool keeps working until released, so the page can be seen
// mid-run.
class PretendMachine : public CommandRunner {
public:
    // Answers each command the page issues; one mutex guards the installed list and both flags,
    // which workerStarted() and release() also touch.
    std::optional<CommandResult> run(const CommandRequest &request) override
    {
        const QString text = request.command.display();
        QMutexLocker lock(&mutex_);
        if (text.startsWith(QLatin1String("/usr/bin/dpkg-query -W "))) {
            // The package name is the last space-separated word, e.g. vexa-core in
            // "/usr/bin/dpkg-query -W vexa-core"; only names this machine has installed report as
            // installed.
            const QString name = text.section(QLatin1Char(' '), -1);
            if (!installed_.contains(name))
                return CommandResult{1, {}, QStringLiteral("no packages found matching ") + name};
            return CommandResult{0, QStringLiteral("install ok installed 7.5-1\n"), {}};
        }
        if (text.startsWith(QLatin1String("/usr/bin/dpkg -i "))) {
            if (text.contains(QLatin1String("vexa-supervisor")))
                return CommandResult{1, QStringLiteral("Unpacking vexa-supervisor (7.5-1) ..."),
                                     QStringLiteral("dpkg: error processing package vexa-supervisor (--install)")};
            // The wait gives up the mutex while blocked, so workerStarted() and release() can
            // still take it; the worker's run returns only after release().
            if (text.contains(QLatin1String("vexa-worker"))) {
                workerStarted_ = true;
                while (!released_)
                    released_condition_.wait(&mutex_);
            }
            // The installed name is the file name cut at its first underscore:
            // ".../vexa-core_7.5-1.deb" gives "vexa-core", so later dpkg-query calls find it.
            installed_ << text.section(QLatin1Char('/'), -1).section(QLatin1Char('_'), 0, 0);
        }
        // Any other command succeeds with no output.
        return CommandResult{0, {}, {}};
    }

    bool workerStarted()
    {
        QMutexLocker lock(&mutex_);
        return workerStarted_;
    }
    void release()
    {
        QMutexLocker lock(&mutex_);
        released_ = true;
        released_condition_.wakeAll();
    }

private:
    QMutex mutex_;
    QWaitCondition released_condition_;
    QStringList installed_;
    bool workerStarted_ = false;
    bool released_ = false;
};

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool grab(QWidget &widget, const QString &file)
{
    QTest::qWait(kSettleMs);
    return widget.grab().save(file);
}

// name holds %1 for the theme, so "/install-running-%1.png" becomes install-running-dark.png and
// then install-running-light.png.
bool grabBothThemes(QWizard &wizard, brandWidgets::WizardBranding *branding, const QString &name)
{
    for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        branding->setTheme(theme);
        if (!grab(wizard, name.arg(theme)))
            return false;
    }
    return true;
}

}  // namespace

bool saveInstallPageStates(const QString &dir)
{
    // Everything the page touches stays below a temporary root and a pretend command runner.
    QTemporaryDir work;
    const QString root = work.path();
    const QString manifest = root + QStringLiteral("/farm/sample.vmf");
    const QString osKey = QStringLiteral("Debian-12-amd64");
    QString components;
    for (const char *name : {"vexa-core", "vexa-supervisor", "vexa-worker"}) {
        const QString component = QLatin1String(name);
        // Display names capitalise the part after "vexa-": vexa-core gives "Vexa Core".
        components += QStringLiteral("{'name': '%1', 'display': 'Vexa %2', 'version': '7.5-1', "
                                     "'url': 'http://dl.test/pkgs/%1_7.5-1.deb'},\n")
                          .arg(component, component.mid(5, 1).toUpper() + component.mid(6));
        // Each package file lies at farm/<osKey>/<name>_7.5-1.deb beside the manifest and holds
        // only the word "package".
        if (!write(root + QStringLiteral("/farm/") + osKey + QLatin1Char('/') + component + QStringLiteral("_7.5-1.deb"),
                   "package"))
            return false;
    }
    if (!write(manifest, QStringLiteral("version = '7.5-1'\nall_components = {'%1': [\n%2]}\n")
                             .arg(osKey, components).toUtf8())
        || !write(root + QStringLiteral("/etc/os-release"), "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"))
        return false;
    platform::ScopedOverride onLinux(platform::Os::Linux);
    osPaths::ScopedRoot rootGuard(root);
    // The old value is kept so it can be put back after the run; a null value means the variable
    // was unset, and it is unset again.
    const QByteArray oldConf = qgetenv("VX_CONF");
    // vx.conf too: the core reads its place when the constants are loaded.
    qputenv("VX_CONF", (root + QStringLiteral("/etc/vx.conf")).toUtf8());
    vx::detail::reloadConstants();
    PretendMachine machine;
    ScopedRunner runnerGuard(machine);
    messageBoxes::Script boxes([](const QString &) {});
    boxes.answer(QStringLiteral("VexaInstaller"), QMessageBox::Ok);

    Registration reg;
    reg.insert(QStringLiteral("install_components"), QStringLiteral("['vexa-core', 'vexa-supervisor', 'vexa-worker']"));
    reg.insert(QStringLiteral("uninstall_components"), QStringLiteral("[]"));
    reg.insert(QStringLiteral("manifest_file_path"), manifest);
    reg.insert(QStringLiteral("selected_manifest_os_key"), osKey);
    reg.insert(QStringLiteral("selected_component_group"), QStringLiteral("c"));
    reg.insert(QStringLiteral("vx_supervisor"), QStringLiteral("10.0.0.5"));
    reg.insert(QStringLiteral("vx_domain"), QString());
    reg.insert(QStringLiteral("worker_mode"), QStringLiteral("service"));
    reg.insert(QStringLiteral("vks_load_path"), QString());

    bool saved = true;
    {
        QWizard wizard;
        auto *page = new InstallUninstallPage(reg, QString(), true, QString());
        wizard.setPage(70, page);
        wizard.setPage(80, new QWizardPage);
        auto *branding = new brandWidgets::WizardBranding(&wizard, "5.0-0");
        wizard.resize(940, 620);
        wizard.show();
        if (!QTest::qWaitForWindowExposed(&wizard)) {
            // Released before returning, so a run blocked on the worker's package can end before
            // machine goes out of scope.
            machine.release();
            return false;
        }
        // Mid-run: the core done, the supervisor failed, the worker's package tool at work.
        if (!QTest::qWaitFor([&] { return machine.workerStarted(); }, 10000)) {
            machine.release();
            return false;
        }
        // Lets two of the page's animation steps pass, plus 500 ms, before the mid-run grabs.
        QTest::qWait(2 * InstallUninstallPage::animationStepMs + 500);
        saved = grabBothThemes(wizard, branding, dir + QStringLiteral("/install-running-%1.png"));
        wizard.resize(wizard.minimumSizeHint());
        saved = saved
                && grabBothThemes(wizard, branding,
                                  dir + QStringLiteral("/install-running-%1-") + QString::number(wizard.width())
                                      + QLatin1Char('x') + QString::number(wizard.height()) + QStringLiteral(".png"));
        // Back to the default size before release, so the finished state is grabbed at 940x620; &&
        // skips the wait and the last grabs once an earlier grab has failed.
        wizard.resize(940, 620);
        machine.release();
        saved = saved && QTest::qWaitFor([&] { return page->isComplete(); }, 20000)
                && grabBothThemes(wizard, branding, dir + QStringLiteral("/install-done-%1.png"));
    }
    if (oldConf.isNull())
        qunsetenv("VX_CONF");
    else
        qputenv("VX_CONF", oldConf);
    vx::detail::reloadConstants();
    return saved;
}
