// The headless run with --curses in a real terminal (tmux): progress on the screen, the report at
// the end, and a terminal that works afterwards, also after an interrupt.
#include "tests/support/sampleFarmFixture.h"
#include "tests/support/tempRoot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using e2e::PackagedSampleFarm;

// One tmux session running a plain shell, driven by send-keys and read by capture-pane.
class TmuxSession {
public:
    // The session name carries this process's id, so two test binaries running at the same time
    // get different tmux sessions.
    TmuxSession() : name_(QStringLiteral("vexa-test-%1").arg(::getpid()))
    {
        // The pane is detached and 100 by 30. The shell starts under env -i with only PATH, TERM
        // and LOGNAME, so the installer sees an xterm and a root login name whatever the runner's
        // environment holds. --norc and --noprofile keep startup files out of the captured screen.
        tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), name_,
              QStringLiteral("-x"), QStringLiteral("100"), QStringLiteral("-y"), QStringLiteral("30"),
              QStringLiteral("env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=xterm LOGNAME=root bash --norc --noprofile")});
    }
    // Runs on every exit from a test, including a failed ASSERT, so no session is left behind
    // between cases.
    ~TmuxSession() { tmux({QStringLiteral("kill-session"), QStringLiteral("-t"), name_}); }

    // The text is typed and then Enter is pressed, so the line runs like a command typed at the
    // prompt.
    void type(const QString &line) { tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), name_, line, QStringLiteral("Enter")}); }
    // Sends the same keystroke a user's Ctrl-C produces, rather than signalling a process
    // directly.
    void interrupt() { tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), name_, QStringLiteral("C-c")}); }
    QString screen()
    {
        // With -p, capture-pane prints the visible pane on standard output, and tmux() returns
        // that text.
        return tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), name_});
    }
    // Polls the screen until it holds the text; the screen as last seen.
    bool waitFor(const QString &text, int timeoutMs, QString *seen = nullptr)
    {
        // The screen is captured about every 100 ms. With a timeout of 120000 that is roughly 1200
        // captures before giving up.
        QElapsedTimer timer;
        timer.start();
        QString current;
        while (timer.elapsed() < timeoutMs) {
            current = screen();
            if (current.contains(text))
                break;
            QThread::msleep(100);
        }
        // On a timeout, seen gets the last capture, so the failure message shows what the screen
        // held at the end.
        if (seen)
            *seen = current;
        return current.contains(text);
    }

private:
    // Each call starts a new tmux client and waits up to 10 s for it. A client that fails yields
    // whatever it printed, often nothing, which waitFor reads as no match yet.
    QString tmux(const QStringList &args)
    {
        QProcess process;
        process.start(QStringLiteral("tmux"), args);
        process.waitForFinished(10000);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    QString name_;
};

// Python list text for install_components, shared by the full-install and download-only
// kickstarts.
const QString kInstallAll = QStringLiteral("['vexa-core', 'vexa-supervisor', 'vexa-worker']");

class CursesRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = PackagedSampleFarm::cannotRunReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        // QProcess::execute returns -2 when tmux cannot be started, so a missing binary also skips
        // the test.
        if (QProcess::execute(QStringLiteral("tmux"), {QStringLiteral("-V")}) != 0)
            GTEST_SKIP() << "tmux is not installed";
        farm = std::make_unique<PackagedSampleFarm>();
        const QString manifest = farm->publish(QStringLiteral("7.5-1"));
        // Group "c" with all three components, and the worker pointed at a supervisor on
        // localhost.
        vks = farm->writeKickstart(manifest, Registration{
            {QStringLiteral("install_components"), kInstallAll},
            {QStringLiteral("selected_component_group"), QStringLiteral("c")},
            {QStringLiteral("vx_supervisor"), QStringLiteral("localhost")},
            {QStringLiteral("worker_mode"), QStringLiteral("service")}});
        // The shell joins "EX""IT" into EXIT= only in the echo's output. The echoed command line
        // keeps the quotes, so waiting for EXIT= matches only once the installer has returned.
        command = testsupport::buildDir() + QStringLiteral("/src/vexaInstaller --curses ") + vks
                  + QStringLiteral("; echo \"EX\"\"IT=$?\"");  // the typed line itself never shows EXIT=
    }
    void TearDown() override { farm.reset(); }

    // The terminal answers typed commands with echo and line editing on again.
    static void expectWorkingTerminal(TmuxSession &tmux)
    {
        // stty's modes are split one per line. grep -x keeps lines that are exactly echo or
        // icanon, so a mode shown as -echo does not match. tr then joins them with +. A restored
        // terminal prints icanon+echo+, which the typed command itself never contains.
        tmux.type(QStringLiteral("stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e icanon | tr '\\n' + ; echo"));
        QString seen;
        EXPECT_TRUE(tmux.waitFor(QStringLiteral("icanon+echo+"), 10000, &seen)) << seen.toStdString();
    }

    std::unique_ptr<PackagedSampleFarm> farm;
    QString vks;
    QString command;
};

TEST_F(CursesRun, ShowsProgressOnTheScreenAndGivesTheTerminalBack)
{
    TmuxSession tmux;
    tmux.type(command);
    QString seen;
    // EXPECT rather than ASSERT, so a missed progress screen still lets the test wait for the end
    // and check the report.
    EXPECT_TRUE(tmux.waitFor(QStringLiteral("Installing:"), 120000, &seen)) << seen.toStdString();
    ASSERT_TRUE(tmux.waitFor(QStringLiteral("EXIT="), 300000, &seen)) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("EXIT=0"))) << seen.toStdString();
    // A row of the report table the installer leaves on the terminal.
    EXPECT_TRUE(seen.contains(QStringLiteral("|  vexa-supervisor  |  7.5-1  |"))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("Install Complete"))) << seen.toStdString();
    expectWorkingTerminal(tmux);
}

TEST_F(CursesRun, InterruptEndsWithTheInterruptedStatusAndAWorkingTerminal)
{
    TmuxSession tmux;
    tmux.type(command);
    QString seen;
    // ASSERT, because interrupting before the installation starts would exercise a different path.
    ASSERT_TRUE(tmux.waitFor(QStringLiteral("Installing:"), 120000, &seen)) << seen.toStdString();
    tmux.interrupt();
    ASSERT_TRUE(tmux.waitFor(QStringLiteral("EXIT="), 120000, &seen)) << seen.toStdString();
    // 5 is the interrupted status, the same one the download interrupt tests expect.
    EXPECT_TRUE(seen.contains(QStringLiteral("EXIT=5"))) << seen.toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("Install Complete"))) << seen.toStdString();
    expectWorkingTerminal(tmux);
}

TEST_F(CursesRun, DownloadOnlyReportStaysOnTheTerminalAfterTheScreen)
{
    // Reuses the manifest that the fixture's publish call placed next to the kickstart. The new
    // kickstart gets its own file name so the fixture's one stays untouched.
    const QString manifest = QFileInfo(vks).dir().filePath(QStringLiteral("sample-7.5-1.vmf"));
    const QString downloadOnly = farm->writeKickstart(
        manifest,
        Registration{{QStringLiteral("install_components"), kInstallAll},
                     {QStringLiteral("selected_component_group"), QStringLiteral("d")}},
        QStringLiteral("download.vks"));
    TmuxSession tmux;
    tmux.type(testsupport::buildDir() + QStringLiteral("/src/vexaInstaller --curses ") + downloadOnly
              + QStringLiteral("; echo \"EX\"\"IT=$?\""));
    QString seen;
    ASSERT_TRUE(tmux.waitFor(QStringLiteral("EXIT="), 120000, &seen)) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("EXIT=0"))) << seen.toStdString();
    // Printed after the curses screen was given back, so leaving it does not wipe the box.
    EXPECT_TRUE(seen.contains(QStringLiteral("Vexa Download Report"))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("|  vexa-supervisor  |  Downloaded  |"))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("Download Complete"))) << seen.toStdString();
    expectWorkingTerminal(tmux);
}

}  // namespace
