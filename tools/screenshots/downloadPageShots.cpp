/*
 * Builds a throwaway storage folder with four fake packages and a manifest whose digests match
 * three of them. It then drives a two-page wizard from a fields page onto the download page and
 * grabs it once the page reports complete. The fields are filled only after the window is exposed,
 * and wizard.next() starts the page's round. Each theme is saved at 940x620 and again at the
 * wizard's minimum size hint.
 */
#include "downloadPageShots.h"

#include "tests/support/selectionFieldsPage.h"
#include "utils/brand/brandWidgets.h"
#include "utils/brand/messageBoxes.h"
#include "utils/core/registration.h"
#include "wizard/downloadAndVerifyPage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWizard>
#include <QWizardPage>

namespace {

// Pause before every grab so the style and layout changes from a theme switch are drawn.
constexpr int kSettleMs = 150;
const QString KEY = QStringLiteral("Ubuntu-22.04-amd64");


bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Makes the parent folders first, so a path below a storage folder that doesn't exist yet
    // still works; true only when the file opens and every byte is written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool grab(QWidget &widget, const QString &file)
{
    QTest::qWait(kSettleMs);
    return widget.grab().save(file);
}

}  // namespace

bool saveDownloadPageStates(const QString &dir)
{
    // The packages are already in the storage directory, so the page checks them without fetching;
    // the supervisor's copy is damaged and its fetch again from a closed loopback port fails.
    QTemporaryDir work;
    const QString storage = QDir(work.path()).filePath(KEY);
    struct Package {
        const char *name;
        const char *display;
        bool damaged;
    };
    const Package packages[] = {{"vexa-core", "Vexa Core", false},
                                {"vexa-supervisor", "Vexa Supervisor", true},
                                {"vexa-worker", "Vexa Worker", false},
                                {"vexa-tools", "Vexa Command Line Tools", false}};
    QString manifest = QStringLiteral("version = '7.5-1'\nall_components = {'%1': [\n").arg(KEY);
    QStringList install;
    for (const Package &package : packages) {
        const QString name = QString::fromLatin1(package.name);
        // Each package is 200000 copies of the letter after "vexa-": 'c' for vexa-core, 's' for
        // vexa-supervisor, 'w' for vexa-worker, 't' for vexa-tools.
        const QByteArray bytes = QByteArray(200000, package.name[5]);
        // A damaged package keeps only its first 1000 bytes on disk, while the manifest below
        // still carries the MD5 of all 200000, so only its digest disagrees.
        if (!writeFile(QDir(storage).filePath(name + QStringLiteral(".deb")), package.damaged ? bytes.left(1000) : bytes))
            return false;
        manifest += QStringLiteral("{'name': '%1', 'display': '%2', 'version': '7.5-1', "
                                   "'url': 'http://127.0.0.1:9/pkgs/%1.deb', 'md5': '%3'},\n")
                        .arg(name, QString::fromLatin1(package.display),
                             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        install << name;
    }
    manifest += QStringLiteral("]}\n");
    const QString manifestPath = QDir(work.path()).filePath(QStringLiteral("sample.vmf"));
    if (!writeFile(manifestPath, manifest.toUtf8()))
        return false;

    messageBoxes::Script boxes([](const QString &) {});
    boxes.answer(QStringLiteral("Error"), QMessageBox::Ok);

    QWizard wizard;
    auto *fields = new SelectionFieldsPage;
    auto *page = new DownloadAndVerifyPage;
    // The empty page at id 70 keeps the download page from being the wizard's final page.
    wizard.setPage(50, fields);
    wizard.setPage(60, page);
    wizard.setPage(70, new QWizardPage);
    auto *branding = new brandWidgets::WizardBranding(&wizard, "5.0-0");
    wizard.resize(940, 620);
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        return false;
    fields->path.setText(manifestPath);
    fields->key.setText(KEY);
    fields->group.setText(QStringLiteral("c"));
    fields->install.setText(registration::componentListText(install));
    fields->uninstall.setText(registration::componentListText({}));
    wizard.next();
    // Gives the round up to 20 seconds to end; if it never does, no shots are taken and false is
    // returned.
    if (!QTest::qWaitFor([page] { return page->isComplete(); }, 20000))
        return false;

    for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        branding->setTheme(theme);
        if (!grab(wizard, QStringLiteral("%1/download-damaged-%2.png").arg(dir, theme)))
            return false;
    }
    // The minimum size depends on the layout, so its width and height go into the file names.
    wizard.resize(wizard.minimumSizeHint());
    for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        branding->setTheme(theme);
        const QString name = QStringLiteral("%1/download-damaged-%2-%3x%4.png")
                                 .arg(dir, theme)
                                 .arg(wizard.width())
                                 .arg(wizard.height());
        if (!grab(wizard, name))
            return false;
    }
    return true;
}
