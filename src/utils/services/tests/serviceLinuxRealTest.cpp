// Service and the desktop worker on this very machine (Linux, as root): a throw-away package that
// ships an init script for a throw-away daemon is installed with dpkg, started, stopped, enabled and
// disabled through Service, then purged; a throw-away desktop worker is started in the background and
// stopped with killall, inside a PID namespace of its own so that no other "worker" can be hit.
// Everything made here is removed again by the sandbox guards, pass or fail.
#include "serviceTestSupport.h"

#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/platform/commonUtils.h"
#include "utils/services/serviceUtils.h"
#include "utils/services/serviceUtilsInternal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct RunResult {
    int status = -1;
    QString output;
};

RunResult run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return RunResult{-1, process.errorString()};
    process.waitForFinished(-1);
    return RunResult{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
               QString::fromLocal8Bit(process.readAll())};
}

bool have(const QString &program)
{
    return run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("command -v ") + program}).status == 0;
}

bool waitFor(const std::function<bool()> &condition, int milliseconds = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(100);
    }
    return true;
}

bool writeExecutable(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

// A program that waits forever without children: it blocks reading a FIFO it holds open itself.
QByteArray holdingScript(const QString &fifo)
{
    return QStringLiteral("#!/bin/sh\nexec 3<> '%1'\nread line <&3\n").arg(fifo).toUtf8();
}

// The ids of processes whose command line contains a text (a path only our own processes have).
QList<pid_t> processesWith(const QString &text)
{
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid == getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = cmdline.readAll();
        if (!bytes.isEmpty() && QString::fromLocal8Bit(QByteArray(bytes).replace('\0', ' ')).contains(text))
            found.append(pid);
    }
    return found;
}

bool alive(pid_t pid)
{
    // A zombie is gone for our purposes: it runs nothing.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// Reaps a process that was handed to us (we are its subreaper or the namespace's first process).
void reap(pid_t pid)
{
    waitFor([pid] { return waitpid(pid, nullptr, WNOHANG) == pid || !alive(pid); }, 5000);
    waitpid(pid, nullptr, WNOHANG);
}

// A temporary folder whose path holds none of the words the process checks filter out.
std::unique_ptr<QTemporaryDir> cleanTempDir(const QString &prefix)
{
    for (;;) {
        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
        const QString path = dir->path().toLower();
        if (dir->isValid() && !path.contains(QStringLiteral("vks")) && !path.contains(QStringLiteral("grep"))
            && !path.contains(QStringLiteral("desktop")))
            return dir;
    }
}

QString randomSuffix()
{
    return QString::number(QRandomGenerator::global()->generate() % 0xffffff, 16).rightJustified(6, QLatin1Char('0'));
}

// A throw-away Debian package "vexa-zzztest-<random>" whose init script starts a daemon that lives in a
// temporary folder. Purged, and everything it made removed, when the guard goes.
class ServiceSandbox {
public:
    ServiceSandbox()
        : name(QStringLiteral("zzztest-") + randomSuffix())
        , package(QStringLiteral("vexa-") + name)
        , dir_(cleanTempDir(QStringLiteral("vexa_svcreal_")))
    {
        const QString fifo = dir_->filePath(QStringLiteral("hold.fifo"));
        daemon = dir_->filePath(QStringLiteral("bin/") + name);
        pidFile = dir_->filePath(QStringLiteral("daemon.pid"));
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0 || !writeExecutable(daemon, holdingScript(fifo))) {
            log += QStringLiteral("cannot make the daemon\n");
            return;
        }
        const QString root = dir_->filePath(QStringLiteral("package"));
        const QString init = QStringLiteral(
            "#!/bin/sh\n"
            "### BEGIN INIT INFO\n"
            "# Provides:          %1\n"
            "# Required-Start:    $local_fs\n"
            "# Required-Stop:     $local_fs\n"
            "# Default-Start:     2 3 4 5\n"
            "# Default-Stop:      0 1 6\n"
            "# Short-Description: throw-away service of the installer's tests\n"
            "### END INIT INFO\n"
            "case \"$1\" in\n"
            "start) '%2' </dev/null >/dev/null 2>&1 & echo $! > '%3' ;;\n"
            "stop) [ -f '%3' ] || exit 0; kill \"$(cat '%3')\" || exit 1; rm -f '%3' ;;\n"
            "*) exit 2 ;;\n"
            "esac\n"
            "exit 0\n").arg(name, daemon, pidFile);
        const QString control = QStringLiteral("Package: %1\nVersion: 1.0\nArchitecture: all\n"
                                               "Maintainer: Vexa installer tests <tests@localhost>\n"
                                               "Description: throw-away service of the installer's tests\n").arg(package);
        const QString postinst = QStringLiteral("#!/bin/sh\nset -e\nif [ \"$1\" = configure ]; then update-rc.d %1 defaults >/dev/null; fi\n").arg(name);
        const QString postrm = QStringLiteral("#!/bin/sh\nif [ \"$1\" = purge ] || [ \"$1\" = remove ]; then update-rc.d %1 remove >/dev/null 2>&1 || true; fi\n").arg(name);
        if (!writeExecutable(root + QStringLiteral("/etc/init.d/") + name, init.toUtf8())
            || !writeExecutable(root + QStringLiteral("/DEBIAN/postinst"), postinst.toUtf8())
            || !writeExecutable(root + QStringLiteral("/DEBIAN/postrm"), postrm.toUtf8())) {
            log += QStringLiteral("cannot write the package tree\n");
            return;
        }
        QFile controlFile(root + QStringLiteral("/DEBIAN/control"));
        controlFile.open(QIODevice::WriteOnly);
        controlFile.write(control.toUtf8());
        controlFile.close();
        const QString deb = dir_->filePath(package + QStringLiteral(".deb"));
        const RunResult build = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), root, deb});
        log += build.output;
        if (build.status != 0)
            return;
        installed_ = dpkg({QStringLiteral("-i"), deb});
    }

    ~ServiceSandbox()
    {
        // Our daemon, by its id (and any other process started from our own folder).
        QFile pid(pidFile);
        if (pid.open(QIODevice::ReadOnly)) {
            const pid_t id = pid_t(pid.readAll().trimmed().toInt());
            if (id > 0 && alive(id) && processesWith(daemon).contains(id)) {
                ::kill(id, SIGKILL);
                reap(id);  // handed to us as subreaper; left unreaped it would stay a zombie
            }
        }
        for (pid_t id : processesWith(daemon)) {
            ::kill(id, SIGKILL);
            reap(id);
        }
        purge();
        QFile::remove(QStringLiteral("/etc/init.d/") + name);
        for (const QString &rc : QDir(QStringLiteral("/etc")).entryList({QStringLiteral("rc*.d")}, QDir::Dirs)) {
            QDir runlevel(QStringLiteral("/etc/") + rc);
            for (const QString &link : runlevel.entryList({QStringLiteral("*") + name}, QDir::System | QDir::Files))
                runlevel.remove(link);
        }
    }

    ServiceSandbox(const ServiceSandbox &) = delete;
    ServiceSandbox &operator=(const ServiceSandbox &) = delete;

    bool installed() const { return installed_; }

    void purge()
    {
        if (dpkg({QStringLiteral("--purge"), package}))
            installed_ = false;
    }

    pid_t daemonPid() const
    {
        QFile pid(pidFile);
        return pid.open(QIODevice::ReadOnly) ? pid_t(pid.readAll().trimmed().toInt()) : 0;
    }

    bool anyStartLink() const
    {
        for (const QString &rc : QDir(QStringLiteral("/etc")).entryList({QStringLiteral("rc*.d")}, QDir::Dirs)) {
            if (!QDir(QStringLiteral("/etc/") + rc).entryList({QStringLiteral("S*") + name}, QDir::System | QDir::Files).isEmpty())
                return true;
        }
        return false;
    }

    const QString name;
    const QString package;
    QString daemon;
    QString pidFile;
    QString log;

private:
    // dpkg, waiting while another dpkg (another test, apt) holds the lock.
    bool dpkg(const QStringList &arguments)
    {
        for (int attempt = 0; attempt < 60; ++attempt) {
            const RunResult result = run(QStringLiteral("dpkg"), arguments);
            log += result.output;
            if (result.status == 0)
                return true;
            if (!result.output.contains(QStringLiteral("lock")))
                return false;
            QThread::sleep(1);
        }
        return false;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    bool installed_ = false;
};

bool realLinuxHost()
{
    return geteuid() == 0 && platform::current() == platform::Os::Linux && commonUtils::usesDpkg()
        && osPaths::root().isEmpty();
}

TEST(ServiceLinuxReal, InitScriptServiceThroughService)
{
    if (!realLinuxHost() || !have(QStringLiteral("dpkg-deb")) || !have(QStringLiteral("update-rc.d")))
        GTEST_SKIP() << "needs root on a dpkg distribution with dpkg-deb and update-rc.d";
    // The daemon outlives its init script; it is handed to us so we can reap it after it stops.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    ServiceSandbox box;
    ASSERT_TRUE(box.installed()) << box.log.toStdString();
    Service service(box.package);
    ASSERT_EQ(service.serviceName(), box.name);

    EXPECT_TRUE(service.isInstalled());
    EXPECT_EQ(service.isRunning(), QString());
    EXPECT_EQ(service.isAutostart(), serviceUtils::kService);  // the package made its default links

    EXPECT_TRUE(service.setAutostart(QString()));
    EXPECT_FALSE(box.anyStartLink());
    EXPECT_EQ(service.isAutostart(), QString());
    EXPECT_TRUE(service.setAutostart(serviceUtils::kService));
    EXPECT_TRUE(box.anyStartLink());
    EXPECT_EQ(service.isAutostart(), serviceUtils::kService);

    EXPECT_TRUE(service.start());
    EXPECT_TRUE(waitFor([&] { return service.isRunning() == serviceUtils::kService; }));
    const pid_t daemon = box.daemonPid();
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(alive(daemon));
    EXPECT_TRUE(service.start());  // already running: no second daemon
    EXPECT_EQ(box.daemonPid(), daemon);
    EXPECT_EQ(processesWith(box.daemon), QList<pid_t>{daemon});

    const ServiceStates states = service.states();
    EXPECT_TRUE(states.installed);
    EXPECT_EQ(states.autostart, serviceUtils::kService);
    EXPECT_EQ(states.running, serviceUtils::kService);

    EXPECT_TRUE(service.stop());
    reap(daemon);
    EXPECT_FALSE(alive(daemon));
    EXPECT_TRUE(waitFor([&] { return service.isRunning().isEmpty(); }));
    EXPECT_TRUE(service.stop());  // not running: nothing to do

    box.purge();
    EXPECT_FALSE(box.installed()) << box.log.toStdString();
    EXPECT_FALSE(service.isInstalled());
    EXPECT_FALSE(box.anyStartLink());
}

// The permission check reads vx.conf through the farm API (our native core) and hands the worker's
// files to the installing user with a real, elevated-if-needed chown.
TEST(ServiceLinuxReal, PermissionCheckReadsVxConfThroughTheFarmApi)
{
    if (!realLinuxHost())
        GTEST_SKIP() << "needs root on a dpkg distribution";
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    const QString journal = dir.filePath(QStringLiteral("spool/worker.jnl"));
    QStringList files{logs + QStringLiteral("/worker.log"), logs + QStringLiteral("/worker.log.1"), journal};
    for (const QString &file : files)
        ASSERT_TRUE(writeExecutable(file, QByteArray()));
    const QString conf = dir.filePath(QStringLiteral("vx.conf"));
    QFile confFile(conf);
    ASSERT_TRUE(confFile.open(QIODevice::WriteOnly));
    confFile.write(QStringLiteral("# worker files\nworker_logfile = %1/worker.log\nworker_journal_location = %2\n")
                       .arg(logs, journal).toUtf8());
    confFile.close();

    servicetest::ScopedEnv env;
    env.set("VX_CORE_PATH", QStringLiteral(VX_CORE_FILE));
    env.set("VX_CONF", conf);
    env.set("SUDO_USER", QStringLiteral("nobody"));
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    Service worker(QStringLiteral("worker"));
    EXPECT_TRUE(worker.verifyFilePermissionsForDesktopWorker());
    files.append(logs);
    for (const QString &path : files) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, nobody->pw_uid) << path.toStdString();
    }
    struct stat spool {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QStringLiteral("spool"))).constData(), &spool), 0);
    EXPECT_EQ(spool.st_uid, geteuid());  // only the journal itself, not its folder
}

const char *const kInNamespace = "VEXA_SERVICES_TEST_IN_PID_NAMESPACE";

// Runs in a PID namespace of its own (see below): killall there reaches only this test's processes.
TEST(ServiceLinuxReal, DesktopWorkerInTheBackground)
{
    if (!realLinuxHost())
        GTEST_SKIP() << "needs root on a dpkg distribution";
    if (qEnvironmentVariable(kInNamespace) != QStringLiteral("1")) {
        if (!have(QStringLiteral("unshare")))
            GTEST_SKIP() << "needs unshare for a private PID namespace";
        if (run(QStringLiteral("unshare"), {QStringLiteral("-pf"), QStringLiteral("--mount-proc"), QStringLiteral("true")}).status != 0)
            GTEST_SKIP() << "cannot make a PID namespace here";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kInNamespace), QStringLiteral("1"));
        const RunResult inner = run(QStringLiteral("unshare"),
                              {QStringLiteral("-pf"), QStringLiteral("--mount-proc"), QCoreApplication::applicationFilePath(),
                               QStringLiteral("--gtest_filter=ServiceLinuxReal.DesktopWorkerInTheBackground")},
                              env);
        EXPECT_EQ(inner.status, 0) << inner.output.toStdString();
        EXPECT_TRUE(inner.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << inner.output.toStdString();
        return;
    }

    // Inside the namespace: we are its first process, so the background worker becomes our child,
    // and whatever a failed run leaves behind dies with the namespace when we exit.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // killall -ABRT must not leave core files
    auto vx = cleanTempDir(QStringLiteral("vexa_dwreal_"));
    const QString fifo = vx->filePath(QStringLiteral("hold.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString program = vx->filePath(QStringLiteral("sbin/worker"));
    ASSERT_TRUE(writeExecutable(program, holdingScript(fifo)));
    servicetest::ScopedEnv env;
    env.set("VXDIR", vx->path());
    env.set("PYTHONPATH", QStringLiteral("/should/not/reach/the/worker"));

    Service worker(QStringLiteral("vexa-worker"));
    ASSERT_EQ(worker.isRunning(), QString());
    EXPECT_TRUE(worker.start(serviceUtils::kDesktop));
    EXPECT_TRUE(waitFor([&] { return worker.isRunning() == serviceUtils::kDesktop; }));
    const QList<pid_t> started = processesWith(program + QStringLiteral(" --desktop"));
    ASSERT_EQ(started.size(), 1);
    QFile environ(QStringLiteral("/proc/%1/environ").arg(started.at(0)));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    const QByteArray environment = environ.readAll();
    EXPECT_TRUE(environment.contains("VXDIR="));
    EXPECT_FALSE(environment.contains("PYTHONPATH="));
    EXPECT_TRUE(worker.start(serviceUtils::kDesktop));  // already running as asked
    EXPECT_EQ(processesWith(program).size(), 1);
    EXPECT_EQ(worker.isAutostart(), QString());  // no autostart for desktop workers on Linux

    EXPECT_TRUE(worker.stop());
    reap(started.at(0));
    EXPECT_FALSE(alive(started.at(0)));
    EXPECT_TRUE(waitFor([&] { return worker.isRunning().isEmpty(); }));
}

}  // namespace
