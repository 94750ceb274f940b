// vexa_screenshots <folder>: saves the wizard's first pages in both themes, at its own size, its
// minimum size and a large one, the welcome page in its states (checking, up to date, offered,
// downloaded...), the manifest page in its states (repository listed from a loopback server, a
// local manifest for other systems, a kickstart), the component page and its dialogs, the download page
// after a round with a damaged package, the install page mid-run, the finished page after an install
// and an uninstall, and the style preview page in both themes, as PNG
// files in the folder (made if missing).
// Without a display it draws off screen; xvfb-run gives the rendering of a real X server.
#include "wizard/installerWizard.h"
#include "componentPageShots.h"
#include "downloadPageShots.h"
#include "finishedPageShots.h"
#include "installPageShots.h"
#include "introPageShots.h"
#include "wizard/licensePage.h"
#include "wizard/manifestSelectionPage.h"
#include "stylePreviewPage.h"
#include "utils/brand/brandWidgets.h"
#include "utils/brand/messageBoxes.h"
#include "utils/core/kickstart.h"
#include "utils/platform/hostNaming.h"
#include "utils/base/platform.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWizardPage>
#include <functional>

#include <cstdio>

namespace {

// Lets the style sheet and layout settle before a grab.
constexpr int kSettleMs = 150;

bool saveShot(QWidget &window, const QString &file)
{
    QTest::qWait(kSettleMs);
    return window.grab().save(file);
}

// The wizard's sizes worth looking at: its own, the smallest it allows, and a large one.
QList<QSize> wizardSizes(const QWizard &wizard)
{
    return {QSize(940, 620), wizard.minimumSize(), QSize(1280, 860)};
}

bool saveWizard(const QString &dir)
{
    // The wizard as an administrator on Linux would see it, whoever runs the tool.
    platform::ScopedOverride os(platform::Os::Linux);
    VexaInstaller::ScopedAdministratorCheck admin(true);
    // No repository here: the manifest page shows the unreachable state.
    qputenv("VEXA_DOWNLOAD_HOST", "http://127.0.0.1:1");
    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        return false;
    for (const QString &name : {QStringLiteral("dark"), QStringLiteral("light")}) {
        wizard.branding()->setTheme(name);
        for (int step = 0; step < 3; ++step) {
            QTest::qWait(kSettleMs);
            for (const QSize &size : wizardSizes(wizard)) {
                wizard.resize(size);
                const QString file = QStringLiteral("%1/wizard-%2-page%3-%4x%5.png")
                                         .arg(dir, name)
                                         .arg(wizard.currentId())
                                         .arg(wizard.width())
                                         .arg(wizard.height());
                if (!saveShot(wizard, file))
                    return false;
            }
            wizard.resize(940, 620);
            if (auto *license = qobject_cast<LicensePage *>(wizard.currentPage()))
                license->agreeButton()->click();
            wizard.next();
        }
        wizard.restart();
    }
    return true;
}

// A loopback repository for the manifest page: python's http.server over a folder of manifests.
class SampleRepository {
public:
    explicit SampleRepository(const QStringList &versions)
    {
        const QString folder = dir_.filePath(QStringLiteral("downloads/pub/manifests"));
        QDir().mkpath(folder);
        for (const QString &version : versions)
            writeManifest(QDir(folder).filePath(QStringLiteral("vexa-%1.vmf").arg(version)), version,
                          {QStringLiteral("Debian-12-amd64"), QStringLiteral("Ubuntu-22.04-amd64")});
        server_.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                                  QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                                  QStringLiteral("--directory"), dir_.path()});
        server_.waitForStarted();
        const QRegularExpression portRx(QStringLiteral("port (\\d+)"));
        // A deadline, not a count of waits: a wrapper around python3 (pyenv) writes to stderr as it
        // starts, and each of those writes ends a wait early.
        for (QDeadlineTimer deadline(15000); port_ == 0 && !deadline.hasExpired();) {
            server_.waitForReadyRead(100);
            const QRegularExpressionMatch m = portRx.match(QString::fromUtf8(server_.readAllStandardOutput()));
            if (m.hasMatch())
                port_ = m.captured(1).toInt();
        }
    }
    ~SampleRepository()
    {
        server_.kill();
        server_.waitForFinished();
    }
    int port() const { return port_; }
    QString path(const QString &name) const { return dir_.filePath(name); }

    static void writeManifest(const QString &path, const QString &version, const QStringList &keys,
                              const QString &installer = QStringLiteral("5.0.0"))
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QString text = QStringLiteral("version = '%1'\ndate = '20241202'\nepoch = '20241202101500'\n"
                                      "installer_version = '%2'\nall_components = {\n")
                           .arg(version, installer);
        for (const QString &key : keys)
            text += QStringLiteral("    '%1': [],\n").arg(key);
        text += QStringLiteral("}\ncomponent_groups = [{'identifier': 'c', 'display': 'Complete', 'name': 'complete'},"
                               " {'identifier': 'n', 'display': 'Uninstall', 'name': 'uninstall'}]\n");
        file.write(text.toUtf8());
    }

private:
    QTemporaryDir dir_;
    QProcess server_;
    int port_ = 0;
};

// The manifest page in its states: the repository listed, a local manifest without this machine's
// key (alternate keys offered), and a kickstart chosen.
bool saveManifestPage(const QString &dir)
{
    platform::ScopedOverride os(platform::Os::Linux);
    VexaInstaller::ScopedAdministratorCheck admin(true);
    SampleRepository repository({QStringLiteral("7.4-3"), QStringLiteral("7.5-1"), QStringLiteral("7.5-2")});
    if (repository.port() == 0)
        return false;
    qputenv("VEXA_DOWNLOAD_HOST", QByteArray("http://127.0.0.1:") + QByteArray::number(repository.port()));
    const QString local = repository.path(QStringLiteral("other-os.vmf"));
    SampleRepository::writeManifest(local, QStringLiteral("7.5-1"),
                                    {QStringLiteral("MACOS-14-universal"), QStringLiteral("WIN32-5.0-x64")});
    const QString manifest = repository.path(QStringLiteral("farm-7.5-1.vmf"));
    SampleRepository::writeManifest(manifest, QStringLiteral("7.5-1"), {generalUtils::currentManifestOsKey()});
    const QString vks = repository.path(QStringLiteral("vexa-complete-7.5-1-kickstart.vks"));
    kickstart::writeRegistration(vks, {{QStringLiteral("selected_component_group"), QStringLiteral("c")},
                                       {QStringLiteral("manifest_file_path"), manifest},
                                       {QStringLiteral("install_components"), QStringLiteral("['vexa-core', 'vexa-worker']")},
                                       {QStringLiteral("vx_supervisor"), QStringLiteral("render-super")}});

    messageBoxes::Script script([](const QString &) {});
    script.answerFile(QStringLiteral("Local manifest (vmf/vmx) file"), local);
    script.answerFile(QStringLiteral("Kickstart (vks) file"), vks);
    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        return false;
    static_cast<LicensePage *>(wizard.page(30))->agreeButton()->click();
    wizard.next();
    wizard.next();
    auto *page = static_cast<ManifestSelectionPage *>(wizard.currentPage());
    QSignalSpy listed(page, &ManifestSelectionPage::remoteDiscoveryDone);
    for (int i = 0; i < 100 && listed.isEmpty(); ++i)
        QTest::qWait(100);

    const QList<QPair<QString, std::function<void()>>> states{
        {QStringLiteral("remote"), [] {}},
        {QStringLiteral("local-other-os"), [page] { page->localOption().radio->click(); }},
        {QStringLiteral("kickstart"), [page] { page->kickstartOption().radio->click(); }},
    };
    for (const auto &state : states) {
        state.second();
        for (const QString &name : {QStringLiteral("dark"), QStringLiteral("light")}) {
            wizard.branding()->setTheme(name);
            for (const QSize &size : {QSize(940, 620), wizard.minimumSize()}) {
                wizard.resize(size);
                const QString file = QStringLiteral("%1/manifest-%2-%3-%4x%5.png")
                                         .arg(dir, state.first, name)
                                         .arg(wizard.width())
                                         .arg(wizard.height());
                if (!saveShot(wizard, file))
                    return false;
            }
        }
    }
    qunsetenv("VEXA_DOWNLOAD_HOST");
    return true;
}

bool saveStylePreview(const QString &dir)
{
    QWizard wizard;
    wizard.setPage(10, stylePreviewPage());
    wizard.setPage(30, new QWizardPage);
    auto *branding = new brandWidgets::WizardBranding(&wizard, "5.0-0");
    wizard.resize(940, 620);
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        return false;
    for (const QString &name : {QStringLiteral("dark"), QStringLiteral("light")}) {
        branding->setTheme(name);
        QTest::qWait(kSettleMs);
        if (!wizard.grab().save(QStringLiteral("%1/style-%2.png").arg(dir, name)))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vexa_screenshots <folder>\n");
        return 2;
    }
    // Without a display the grabs are still possible off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
        return 1;
    }
    // The welcome page's search for a newer installer stays on loopback.
    if (qEnvironmentVariableIsEmpty("VEXA_DOWNLOAD_HOST"))
        qputenv("VEXA_DOWNLOAD_HOST", "http://127.0.0.1:9");
    if (!saveWizard(dir) || !saveManifestPage(dir) || !saveStylePreview(dir) || !saveIntroPageStates(dir)
        || !saveComponentPageStates(dir) || !saveDownloadPageStates(dir) || !saveInstallPageStates(dir)
        || !saveFinishedPageStates(dir)) {
        std::fprintf(stderr, "could not save the screenshots in %s\n", qPrintable(dir));
        return 1;
    }
    std::printf("screenshots saved in %s\n", qPrintable(dir));
    return 0;
}
