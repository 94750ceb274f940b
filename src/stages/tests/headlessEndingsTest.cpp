// How a headless run that installs ends when not everything asked could be done: Ctrl-C or
// SIGTERM during the downloads or the installs, and a vx.conf that cannot be written. Real
// packages, real dpkg, each case in a throwaway host of its own.
#include "tests/support/loopbackServer.h"
#include "tests/support/sampleFarmFixture.h"
#include "tests/support/tempRoot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

using e2e::PackagedSampleFarm;

// The install_components value naming all three sample packages, written as a quoted list string
// in the same form as the registration's empty uninstall_components value "[]".
const QString kAll = QStringLiteral("['vexa-core', 'vexa-supervisor', 'vexa-worker']");
// The one config path these tests check. The interrupt cases compare it before and after a run,
// and the unwritable cases bind-mount it read-only.
const QString kVxConf = QStringLiteral("/etc/vx.conf");

// Registration for a kickstart that only installs, because uninstall_components is empty.
// vx_domain and vx_supervisor are the farm settings the first two unwritable cases expect their
// report error to name.
Registration installRegistration(const QString &components)
{
    return Registration{{QStringLiteral("install_components"), components},
                        {QStringLiteral("uninstall_components"), QStringLiteral("[]")},
                        {QStringLiteral("selected_component_group"), QStringLiteral("c")},
                        {QStringLiteral("vx_supervisor"), QStringLiteral("localhost")},
                        {QStringLiteral("vx_domain"), QStringLiteral("test.farm")},
                        {QStringLiteral("worker_mode"), QStringLiteral("service")}};
}

// Returns the exit code, or -1 when the program has not finished within 60 s or did not exit
// normally. A caller comparing with 0 therefore counts a hang or a crash as failure.
int runCommand(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Any value other than SIGTERM gives "SIGINT". The result fills the expected "Caught …" and
// "Stopped by …" texts and also becomes the suffix of each parameterised test's name.
QString signalName(int signal)
{
    return signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
}

// The installer running on its own, its output read as it comes.
class RunningInstaller {
public:
    // Starts the installer without waiting for it. LOGNAME is set to root in its environment, and
    // closing its standard input means any read of it gets end-of-file instead of blocking.
    explicit RunningInstaller(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOGNAME"), QStringLiteral("root"));
        process_.setProcessEnvironment(env);
        process_.start(testsupport::buildDir() + QStringLiteral("/src/vexaInstaller"), args);
        process_.closeWriteChannel();
    }
    // Kills and reaps an installer still running when the object goes away, for example after a
    // failed ASSERT returns early from a test.
    ~RunningInstaller()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // Waits until standard output holds text; false after timeoutMs.
    bool waitForOutput(const QString &text, int timeoutMs)
    {
        // Reads before each check, so text that arrived before the call is found at once. Output
        // accumulates in out_, so a match may come from any earlier point of the run. Each pass
        // then waits at most 100 ms for more output.
        for (QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired();) {
            read();
            if (out_.contains(text))
                return true;
            process_.waitForReadyRead(100);
        }
        return false;
    }
    // Sends the chosen signal straight to the installer's PID, so a test can deliver SIGINT or
    // SIGTERM rather than only what QProcess::terminate sends.
    void signal(int signal) { ::kill(pid_t(process_.processId()), signal); }
    // Waits up to five minutes, then kills the installer. The status is -1 when it crashed or was
    // killed, so a hung run can never match the expected exit codes 3 or 5.
    e2e::InstallerRun finish()
    {
        if (!process_.waitForFinished(300000))
            process_.kill();
        read();
        return {process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1, out_, err_};
    }

private:
    // Drains both channels into the accumulated text. This keeps the pipes from filling while the
    // tests poll.
    void read()
    {
        out_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        err_ += QString::fromLocal8Bit(process_.readAllStandardError());
    }
    QProcess process_;
    QString out_;
    QString err_;
};

// "component action" -> result of a JSON report.
QMap<QString, QString> results(const QJsonObject &report)
{
    // An empty map when the report has no "components" array. For an entry
    // {"name":"vexa-worker","action":"download","result":"interrupted"} the key is "vexa-worker
    // download" and the value "interrupted". A later entry with the same name and action
    // overwrites an earlier one.
    QMap<QString, QString> found;
    for (const QJsonValue &entry : report.value(QStringLiteral("components")).toArray()) {
        const QJsonObject e = entry.toObject();
        found.insert(e.value(QStringLiteral("name")).toString() + QLatin1Char(' ')
                         + e.value(QStringLiteral("action")).toString(),
                     e.value(QStringLiteral("result")).toString());
    }
    return found;
}

QJsonObject readReport(const QString &path)
{
    // A missing or unparsable report gives an empty object, so each check on it fails instead of
    // crashing the test.
    return QJsonDocument::fromJson(testsupport::readFile(path)).object();
}

class HeadlessEndings : public e2e::SampleFarmTest {
protected:
    // Lives in this fixture's temporary directory, which is removed with the fixture, so each case
    // gets a fresh report.
    QString reportPath() const { return reports_.filePath(QStringLiteral("report.json")); }

    // Every dpkg action of the run takes a few seconds longer, so a signal can land while one runs.
    static void slowDownDpkg()
    {
        // The pre-invoke line makes dpkg run "sleep 3" before each action. The installs then last
        // long enough for a signal sent on the first "Installing..." or "Uninstalling..." to
        // arrive mid-action.
        QDir().mkpath(QStringLiteral("/etc/dpkg/dpkg.cfg.d"));
        QFile hook(QStringLiteral("/etc/dpkg/dpkg.cfg.d/zz-slow-for-test"));
        ASSERT_TRUE(hook.open(QIODevice::WriteOnly));
        hook.write("pre-invoke=sleep 3\n");
    }

    QTemporaryDir reports_;
};

// Parameterised by the signal number. Each case is run once with SIGINT and once with SIGTERM.
class InterruptDuringDownloads : public HeadlessEndings, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptDuringDownloads, EndsTheRunBeforeAnyInstallActionOrVxConfWrite)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    // The worker's package comes from a server that sends one byte and then nothing.
    const testsupport::NoProxyGuard noProxy;
    testsupport::LoopbackServer stalling(testsupport::downloadSupportScript(QStringLiteral("faultServer.py")),
                                         {QStringLiteral("--root"), farm->root() + QStringLiteral("/7.5-1"),
                                          QStringLiteral("--log"), reports_.filePath(QStringLiteral("stall.log"))});
    // Points only the worker's URL in the published manifest at the stalling server. The ASSERT
    // first makes sure the URL is there; otherwise the replace would change nothing, and the
    // download would simply succeed.
    QString text = QString::fromUtf8(testsupport::readFile(manifest));
    const QString workerUrl = farm->baseUrl() + QStringLiteral("/7.5-1/vexa-worker_7.5-1_all.deb");
    ASSERT_TRUE(text.contains(workerUrl));
    text.replace(workerUrl, QStringLiteral("http://127.0.0.1:%1/stall/vexa-worker_7.5-1_all.deb").arg(stalling.port()));
    QFile rewritten(manifest);
    ASSERT_TRUE(rewritten.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rewritten.write(text.toUtf8());
    rewritten.close();
    // Remembers whether vx.conf existed and what it held, so the test can show afterwards that the
    // interrupted run neither created nor changed it.
    const bool confExisted = QFileInfo::exists(kVxConf);
    const QByteArray confBefore = confExisted ? testsupport::readFile(kVxConf) : QByteArray();
    const QString vks = farm->writeKickstart(manifest, installRegistration(kAll));
    // The directory beside the manifest where the downloaded packages are looked for.
    const QString storage = QFileInfo(manifest).dir().filePath(QStringLiteral("Debian-12-amd64"));

    RunningInstaller installer({QStringLiteral("--report-json"), reportPath(), vks});
    // The other two packages are in place and verified; the worker's hangs.
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired(); QThread::msleep(50)) {
        if (QFileInfo::exists(storage + QStringLiteral("/vexa-core_7.5-1_all.deb"))
            && QFileInfo::exists(storage + QStringLiteral("/vexa-supervisor_7.5-1_all.deb")))
            break;
    }
    ASSERT_TRUE(installer.waitForOutput(QStringLiteral("-- Downloading --"), 10000));
    // Sent while the worker's download hangs and the other two are done, so the interrupt falls in
    // the download phase.
    installer.signal(GetParam());
    const e2e::InstallerRun run = installer.finish();

    EXPECT_EQ(run.status, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("Caught %1").arg(signalName(GetParam())))) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("Install Interrupted\n"))) << run.err.toStdString();
    // Neither the config update nor any install began before the run ended.
    EXPECT_FALSE(run.err.contains(QStringLiteral("Updating local config"))) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("Installing"))) << run.out.toStdString();
    for (const char *package : {"vexa-core", "vexa-supervisor", "vexa-worker"})
        EXPECT_EQ(PackagedSampleFarm::installedVersion(QString::fromUtf8(package)), QString()) << package;
    // ASSERT so the contents are compared only when the file's presence matches what it was
    // before.
    ASSERT_EQ(QFileInfo::exists(kVxConf), confExisted);
    if (confExisted) {
        EXPECT_EQ(testsupport::readFile(kVxConf), confBefore);
    }

    const QJsonObject report = readReport(reportPath());
    EXPECT_EQ(report.value(QStringLiteral("exit_status")).toInt(), 5);
    EXPECT_TRUE(report.value(QStringLiteral("interrupted")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("errors")).toArray(),
              QJsonArray{QStringLiteral("Stopped by %1 during the downloads: nothing was installed or uninstalled")
                             .arg(signalName(GetParam()))});
    const QMap<QString, QString> done = results(report);
    EXPECT_EQ(done.value(QStringLiteral("vexa-worker download")), QStringLiteral("interrupted"));
    EXPECT_EQ(done.value(QStringLiteral("vexa-core download")), QStringLiteral("ok"));
    // Every key is checked: no install or uninstall was recorded at all, not even as interrupted.
    // In the installs case below, actions not started are listed as "interrupted".
    for (const QString &key : done.keys())
        EXPECT_FALSE(key.endsWith(QLatin1String(" install")) || key.endsWith(QLatin1String(" uninstall")))
            << key.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptDuringDownloads, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &info) { return signalName(info.param).toStdString(); });

class InterruptDuringInstalls : public HeadlessEndings, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptDuringInstalls, FinishesTheRunningActionAndStartsNoOther)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    const QString vks = farm->writeKickstart(manifest, installRegistration(kAll));
    slowDownDpkg();

    RunningInstaller installer({QStringLiteral("--report-json"), reportPath(), vks});
    // The first "Installing..." appears as the first install starts. The 3 s dpkg delay keeps that
    // install running when the signal lands. The long timeout allows for the slowed dpkg.
    ASSERT_TRUE(installer.waitForOutput(QStringLiteral("Installing..."), 120000));
    installer.signal(GetParam());
    const e2e::InstallerRun run = installer.finish();

    EXPECT_EQ(run.status, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("Install Interrupted\n"))) << run.err.toStdString();
    // The install that ran when the signal came was finished; the other two never began.
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-core")), QStringLiteral("7.5-1"));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-supervisor")), QString());
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-worker")), QString());
    // Exactly one "Installing..." shows that no second install was started after the signal.
    EXPECT_EQ(run.out.count(QStringLiteral("Installing...")), 1) << run.out.toStdString();
    // The summary table shows the finished component with its version and the others as "Not run".
    // The report below marks those same two as "interrupted".
    EXPECT_TRUE(run.out.contains(QStringLiteral("|        vexa-core  |    7.5-1  |\n"
                                                "|  vexa-supervisor  |  Not run  |\n"
                                                "|      vexa-worker  |  Not run  |\n")))
        << run.out.toStdString();

    const QJsonObject report = readReport(reportPath());
    EXPECT_EQ(report.value(QStringLiteral("exit_status")).toInt(), 5);
    EXPECT_TRUE(report.value(QStringLiteral("interrupted")).toBool());
    const QMap<QString, QString> done = results(report);
    EXPECT_EQ(done.value(QStringLiteral("vexa-core install")), QStringLiteral("ok"));
    EXPECT_EQ(done.value(QStringLiteral("vexa-supervisor install")), QStringLiteral("interrupted"));
    EXPECT_EQ(done.value(QStringLiteral("vexa-worker install")), QStringLiteral("interrupted"));
    const QJsonArray errors = report.value(QStringLiteral("errors")).toArray();
    // Checks only that this message is among the errors, so other errors may be present too.
    EXPECT_TRUE(errors.contains(QStringLiteral("Stopped by %1 during the installs: the actions not started were "
                                               "not run").arg(signalName(GetParam()))))
        << QJsonDocument(errors).toJson().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptDuringInstalls, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &info) { return signalName(info.param).toStdString(); });

TEST_F(HeadlessEndings, InterruptDuringAnUpgradesUninstallPutsThatComponentBack)
{
    // Both versions are published, and core and worker are installed at 7.4-2 directly with dpkg;
    // supervisor stays uninstalled. The run is an --upgrade against the manifest rather than a
    // kickstart.
    farm->publish(QStringLiteral("7.4-2"));
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    farm->dpkgInstall(QStringLiteral("7.4-2"), QStringLiteral("vexa-core"));
    farm->dpkgInstall(QStringLiteral("7.4-2"), QStringLiteral("vexa-worker"));
    slowDownDpkg();

    // The order is: uninstall worker, uninstall core, install core, install worker.
    RunningInstaller installer({QStringLiteral("--report-json"), reportPath(), QStringLiteral("--upgrade"), manifest});
    // Per the order above, the first "Uninstalling..." is the worker's removal, so the signal
    // comes while that removal runs.
    ASSERT_TRUE(installer.waitForOutput(QStringLiteral("Uninstalling..."), 120000));
    installer.signal(SIGINT);
    const e2e::InstallerRun run = installer.finish();

    // The worker, whose removal had begun, is put back at the new version; the core is left alone.
    EXPECT_EQ(run.status, 5) << run.err.toStdString();
    // The worker's removal that was under way is followed by its install at 7.5-1, and both are
    // reported "ok". Core's two actions never start, so it keeps 7.4-2 and both are "interrupted".
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-worker")), QStringLiteral("7.5-1"));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-core")), QStringLiteral("7.4-2"));
    const QMap<QString, QString> done = results(readReport(reportPath()));
    EXPECT_EQ(done.value(QStringLiteral("vexa-worker uninstall")), QStringLiteral("ok"));
    EXPECT_EQ(done.value(QStringLiteral("vexa-worker install")), QStringLiteral("ok"));
    EXPECT_EQ(done.value(QStringLiteral("vexa-core uninstall")), QStringLiteral("interrupted"));
    EXPECT_EQ(done.value(QStringLiteral("vexa-core install")), QStringLiteral("interrupted"));
}

// vx.conf held read-only by a bind mount: root cannot replace or rewrite it.
class ReadOnlyVxConf {
public:
    ReadOnlyVxConf()
    {
        // Bind-mounts the file onto itself, then remounts that bind read-only. The && runs the
        // remount only if the bind worked, and mounted_ is true only when both commands return 0.
        mounted_ = runCommand(QStringLiteral("mount"), {QStringLiteral("--bind"), kVxConf, kVxConf}) == 0
                   && runCommand(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro,bind"),
                                                           kVxConf}) == 0;
    }
    // Runs umount whether or not mounting succeeded and ignores its result. This also runs after a
    // failed ASSERT, because the object is destroyed on return.
    ~ReadOnlyVxConf() { runCommand(QStringLiteral("umount"), {kVxConf}); }
    bool mounted() const { return mounted_; }

private:
    bool mounted_ = false;
};

struct UnwritableCase {
    const char *name;
    // Only when true does the test add --conf with given.conf.
    bool replace;         // --conf names a file to replace vx.conf with
    // When true, the test installs all three packages at 7.5-1 before the run, so the run has
    // nothing to install.
    bool current;         // every component is installed and current before the run
    const char *error;    // the start of the report's error
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const UnwritableCase &c, std::ostream *os) { *os << c.name; }

class UnwritableVxConf : public HeadlessEndings, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableVxConf, EndsWithStatusThreeAndNamesItInTheReport)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    if (GetParam().current) {
        for (const char *package : {"vexa-core", "vexa-supervisor", "vexa-worker"})
            farm->dpkgInstall(QStringLiteral("7.5-1"), QString::fromUtf8(package));
    }
    // Already holds the farm key's line, so the core package leaves it alone.
    const QByteArray old = "farm_key_file = /etc/vexa/farm.key\n# old settings\n";
    {
        // Written before the read-only mount is made, while root can still change the file.
        QFile conf(kVxConf);
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write(old);
    }
    // Created in the reports directory in every case, but passed to the installer only in the
    // "Replaced" case.
    const QString given = testsupport::writeFile(reports_, QStringLiteral("given.conf"), "vx_log_level = 3\n");
    const QString vks = farm->writeKickstart(manifest, installRegistration(kAll));
    QStringList args{QStringLiteral("--report-json"), reportPath()};
    if (GetParam().replace)
        args << QStringLiteral("--conf") << given;
    args << vks;
    // Mounted after all setup writes so nothing else is blocked. If mounting fails, the ASSERT
    // ends the case before the installer runs.
    ReadOnlyVxConf readOnly;
    ASSERT_TRUE(readOnly.mounted());

    // Runs the installer to completion, unlike the interrupt cases that drive a RunningInstaller.
    const e2e::InstallerRun run = PackagedSampleFarm::runInstaller(args);

    // Status 3 sets this end apart from the 5 that the interrupted runs give.
    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("Install Finished With Errors\n"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("Install Complete")));
    // The file is byte-for-byte what was written before the mount, so neither an update nor a
    // replacement got through.
    EXPECT_EQ(testsupport::readFile(kVxConf), old);
    // The packages stay installed at 7.5-1 even though the config could not be written.
    for (const char *package : {"vexa-core", "vexa-supervisor", "vexa-worker"})
        EXPECT_EQ(PackagedSampleFarm::installedVersion(QString::fromUtf8(package)), QStringLiteral("7.5-1")) << package;
    const QJsonObject report = readReport(reportPath());
    EXPECT_EQ(report.value(QStringLiteral("exit_status")).toInt(), 3);
    const QJsonArray errors = report.value(QStringLiteral("errors")).toArray();
    ASSERT_FALSE(errors.isEmpty()) << run.err.toStdString();
    // Only the first error is checked, and only its start, because the message goes on with the
    // reason the write failed.
    EXPECT_TRUE(errors.at(0).toString().startsWith(QString::fromUtf8(GetParam().error)))
        << QJsonDocument(errors).toJson().toStdString();
}

// Covers updating with packages to install, updating with nothing to install, and replacing the
// file through --conf. Each test name takes its suffix from the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableVxConf,
    ::testing::Values(
        UnwritableCase{"Updated", false, false,
                       "vx.conf was not updated with the farm settings (vx_domain, vx_supervisor): "},
        UnwritableCase{"UpdatedWithNothingToInstall", false, true,
                       "vx.conf was not updated with the farm settings (vx_domain, vx_supervisor): "},
        UnwritableCase{"Replaced", true, false, "vx.conf was not replaced: Could not replace '/etc/vx.conf'"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
