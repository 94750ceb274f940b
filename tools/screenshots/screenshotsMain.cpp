// vexa_screenshots <folder>: saves the wizard's first pages in both themes, at its own size and
// resized, and the style preview page in both themes, as PNG files in the folder (made if missing).
// Without a display it draws off screen; xvfb-run gives the rendering of a real X server.
#include "installerWizard.h"
#include "introPageShots.h"
#include "stylePreviewPage.h"
#include "utils/brand/brandWidgets.h"
#include "utils/platform/platform.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWizardPage>

#include <cstdio>

namespace {

// Lets the style sheet and layout settle before a grab.
constexpr int kSettleMs = 150;

bool saveWizard(const QString &dir)
{
    // The wizard as an administrator on Linux would see it, whoever runs the tool.
    platform::ScopedOverride os(platform::Os::Linux);
    VexaInstaller::ScopedAdministratorCheck admin(true);
    VexaInstaller wizard(std::nullopt, QString(), false, QString());
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        return false;
    const QList<QSize> sizes{QSize(940, 620), QSize(700, 480), QSize(1280, 860)};
    for (const QString &name : {QStringLiteral("dark"), QStringLiteral("light")}) {
        wizard.branding()->setTheme(name);
        for (int step = 0; step < 4; ++step) {
            for (const QSize &size : sizes) {
                wizard.resize(size);
                QTest::qWait(kSettleMs);
                const QString file = QStringLiteral("%1/wizard-%2-page%3-%4x%5.png")
                                         .arg(dir, name)
                                         .arg(wizard.currentId())
                                         .arg(size.width())
                                         .arg(size.height());
                if (!wizard.grab().save(file))
                    return false;
            }
            wizard.next();
        }
        wizard.restart();
    }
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
    if (!saveWizard(dir) || !saveStylePreview(dir) || !saveIntroPageStates(dir)) {
        std::fprintf(stderr, "could not save the screenshots in %s\n", qPrintable(dir));
        return 1;
    }
    std::printf("screenshots saved in %s\n", qPrintable(dir));
    return 0;
}
