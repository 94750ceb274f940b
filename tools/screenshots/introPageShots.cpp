/*
 * Serves a temporary folder of download areas with python's http.server on loopback, next to a
 * listener that never answers and a port with nothing on it. It then builds a fresh installer
 * wizard for each of six states, with VEXA_DOWNLOAD_HOST pointing at that state's host. Each
 * wizard waits for its intro page's search, optionally downloads, and is grabbed in both themes at
 * two sizes. A failed grab doesn't stop the rest.
 */
#include "introPageShots.h"

#include "utils/base/platform.h"
#include "utils/brand/messageBoxes.h"
#include "utils/platform/hostNaming.h"
#include "utils/update/updateVersions.h"
#include "wizard/installerWizard.h"
#include "wizard/introPage.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

constexpr int kSettleMs = 150;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// One folder per state, each holding a download area below downloads/pub/vexaInstaller/.
void layOutAreas(const QString &root)
{
    const auto triple = generalUtils::getOSNameAndVersion();
    // The archive name carries this machine's OS name and two-part version, falling back to
    // Linux-0.0 when no OS is found.
    const QString tag = triple ? triple->name + "-" + updateVersions::twoPartVersion(triple->version) : "Linux-0.0";
    const QString area = QStringLiteral("/downloads/pub/vexaInstaller/");
    // uptodate has only an empty 5.0-0 folder. offered has a 5.0-1 archive for this machine's tag,
    // 3 << 20 = 3145728 bytes of 'v', and notoffered has a 5.0-1 archive only for another OS.
    QDir().mkpath(root + "/uptodate" + area + "5.0-0");
    writeFile(root + "/offered" + area + "5.0-1/vexaInstaller-5.0-1-" + tag + "-amd64.tar.gz",
              QByteArray(3 << 20, 'v'));
    writeFile(root + "/notoffered" + area + "5.0-1/vexaInstaller-5.0-1-OtherOS-1.0.zip", "other");
}

// Polls every 20 ms while processing events. The condition is checked before the deadline, so a
// zero timeout still checks once.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

}  // namespace

bool saveIntroPageStates(const QString &dir)
{
    QTemporaryDir root;
    layOutAreas(root.path());
    QProcess server;
    // Port 0 lets the system pick a free port, and -u unbuffers python's output so the banner
    // naming that port arrives as a line.
    server.start(QStringLiteral("python3"), {"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                            root.path(), "0"});
    if (!server.waitForStarted() || !waitUntil([&] { return server.canReadLine(); }, 10000)) {
        std::fprintf(stderr, "the python http.server did not start\n");
        return false;
    }
    const QString banner = QString::fromUtf8(server.readLine());
    const QString port = QRegularExpression(QStringLiteral("port (\\d+)")).match(banner).captured(1);
    const QString base = QStringLiteral("http://127.0.0.1:") + port;

    // Accepts connections and never answers: the search stays at "checking".
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    // Nothing listens here any more: the area is unreachable.
    QTcpServer closed;
    // Listening then closing at once yields a port where nothing listens when the wizard tries it.
    closed.listen(QHostAddress::LocalHost);
    const quint16 closedPort = closed.serverPort();
    closed.close();

    struct State {
        QString name;
        QString host;
        bool download;
    };
    const QList<State> states{
        {"checking", QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), false},
        {"uptodate", base + "/uptodate", false},
        {"cannotcheck", QStringLiteral("http://127.0.0.1:%1").arg(closedPort), false},
        {"offered", base + "/offered", false},
        {"notoffered", base + "/notoffered", false},
        {"downloaded", base + "/offered", true},
    };

    platform::ScopedOverride os(platform::Os::Linux);
    VexaInstaller::ScopedAdministratorCheck admin(true);
    QTemporaryDir saveDir;
    bool ok = true;
    for (const State &state : states) {
        // Set before each wizard is constructed, so every state's search goes to its own host.
        qputenv("VEXA_DOWNLOAD_HOST", state.host.toUtf8());
        VexaInstaller wizard(std::nullopt, QString(), false, QString());
        wizard.show();
        if (!QTest::qWaitForWindowExposed(&wizard))
            return false;
        auto *page = qobject_cast<IntroPage *>(wizard.currentPage());
        if (!page)
            return false;
        // The checking state's search never finishes, so it gets a fixed 400 ms; the others wait
        // up to 10 seconds for discoveryFinished() without failing on a timeout.
        if (state.name == QLatin1String("checking")) {
            QTest::qWait(400);
        } else {
            waitUntil([&] { return page->discoveryFinished(); }, 10000);
            QTest::qWait(200);
        }
        messageBoxes::Script script([](const QString &) {});
        if (state.download) {
            // The save dialog is answered with a path in saveDir. The download button, if present,
            // is clicked, and a relaunch button gets up to 10 seconds to appear.
            script.answerFile(QStringLiteral("Save new installer"), saveDir.filePath("vexaInstaller.tar.gz"));
            if (auto *button = page->findChild<QPushButton *>("downloadButton"))
                button->click();
            waitUntil([&] { return page->findChild<QPushButton *>("relaunchButton") != nullptr; }, 10000);
        }
        for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
            wizard.branding()->setTheme(theme);
            // The small size is 700x480, grown to the wizard's minimum where that is larger.
            for (const QSize &size : {QSize(940, 620), QSize(700, 480).expandedTo(wizard.minimumSize())}) {
                wizard.resize(size);
                QTest::qWait(kSettleMs);
                const QString file = QStringLiteral("%1/intro-%2-%3-%4x%5.png")
                                         .arg(dir, theme, state.name)
                                         .arg(wizard.width())
                                         .arg(wizard.height());
                // Saving before the && keeps every grab running after a failure, while ok still
                // records it.
                ok = wizard.grab().save(file) && ok;
            }
        }
    }
    qunsetenv("VEXA_DOWNLOAD_HOST");
    server.terminate();
    server.waitForFinished(3000);
    return ok;
}
