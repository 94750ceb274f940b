// The headless installer from end to end: real downloads from a loopback server, real dpkg, real
// services. Every test leaves the machine as it found it.
#include "tests/support/sampleFarmFixture.h"
#include "tests/support/tempRoot.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using e2e::PackagedSampleFarm;

// The install_components value naming all three packages, written in the list form a kickstart
// carries. Tests that install the whole farm pass it to installRegistration.
const QString kAll = QStringLiteral("['vexa-core', 'vexa-supervisor', 'vexa-worker']");

// Whether getent finds name in the database ("group", "passwd").
bool accountEntryExists(const QString &database, const QString &name)
{
    // getent exits 0 only when it finds the entry. A run that takes longer than 10 s, crashes or
    // exits non-zero counts as "not found". The uninstall test compares these answers before and
    // after a run rather than expecting fixed values.
    QProcess getent;
    getent.start(QStringLiteral("getent"), {database, name});
    return getent.waitForFinished(10000) && getent.exitStatus() == QProcess::NormalExit && getent.exitCode() == 0;
}

// Fills the registration a kickstart is written from. It names the components to install and none
// to uninstall, with the group defaulting to "c" and fixed supervisor, domain and worker-mode
// values. The uninstall tests pass "[]" with group "n", so nothing is installed and the installed
// components are removed.
Registration installRegistration(const QString &components, const QString &group = QStringLiteral("c"))
{
    return Registration{{QStringLiteral("install_components"), components},
                        {QStringLiteral("uninstall_components"), QStringLiteral("[]")},
                        {QStringLiteral("selected_component_group"), group},
                        {QStringLiteral("vx_supervisor"), QStringLiteral("localhost")},
                        {QStringLiteral("vx_domain"), QStringLiteral("test.farm")},
                        {QStringLiteral("worker_mode"), QStringLiteral("service")}};
}

// The stage lines of one component, in order ("Installing...", "7.5-1", ...).
QStringList statusLines(const QString &out, const QString &component)
{
    // Keeps only lines starting with the component name plus a space, so one name cannot match a
    // longer name it prefixes. Lines ending in '%' are dropped, which removes progress lines. For
    // "vexa-core   Installing..." the name is cut off and the rest trimmed, giving
    // "Installing...". Report-box rows start with '|' and never match.
    QStringList lines;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(component + QLatin1Char(' ')) && !line.endsWith(QLatin1Char('%')))
            lines << line.mid(component.size()).trimmed();
    }
    return lines;
}

// Index of the first stdout line that starts with the component and ends with the status.
int lineIndex(const QString &out, const QString &component, const QString &status)
{
    // Unlike statusLines, this takes the bare name as a prefix and compares the status against the
    // trimmed end of the line. The result is -1 when no line matches. The ordering tests compare
    // these indices, so a -1 would sort before every real line; that is why they assert one index
    // is found first.
    const QStringList lines = out.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(component) && lines[i].trimmed().endsWith(status))
            return i;
    }
    return -1;
}

// Gives the tests in this file their own suite name. SampleFarmTest provides the farm member each
// test publishes from and installs through.
class HeadlessInstall : public e2e::SampleFarmTest {};

TEST_F(HeadlessInstall, KickstartInstallsTheFarmAndPointsVxConfAtItsSupervisor)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    // An installed vx.conf that --conf replaces, keeping a dated copy.
    QFile::remove(QStringLiteral("/etc/vx.conf"));
    // The machine's old vx.conf, with one known line, so the backup it is moved to can be compared
    // byte for byte at the end.
    QFile old(QStringLiteral("/etc/vx.conf"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("# the machine's old settings\n");
    old.close();
    QTemporaryDir confDir;
    // The settings file handed to --conf. Its two lines are looked for in the installed vx.conf to
    // show it was used rather than the old one.
    const QString given = testsupport::writeFile(confDir, QStringLiteral("vx.conf"),
                                                 "# given settings\nvx_log_level = 3\n");
    const QString vks = farm->writeKickstart(manifest, installRegistration(kAll));

    // --conf and its file come before the kickstart path on the command line.
    const e2e::InstallerRun run = PackagedSampleFarm::runInstaller({QStringLiteral("--conf"), given, vks});

    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // "Install Complete" must be the very last line on stderr, not merely appear somewhere in it.
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("Install Complete\n"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("-- Downloading --\n")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("-- Download complete --\n")));
    for (const char *package : {"vexa-core", "vexa-supervisor", "vexa-worker"}) {
        EXPECT_EQ(PackagedSampleFarm::installedVersion(QString::fromUtf8(package)), QStringLiteral("7.5-1")) << package;
        // Each package shows exactly two stage lines, "Installing..." and then its version. Any
        // retry, failure or extra stage would change the list.
        EXPECT_EQ(statusLines(run.out, QString::fromUtf8(package)),
                  (QStringList{QStringLiteral("Installing..."), QStringLiteral("7.5-1")}))
            << package;
    }
    // The report rows right-align names in the first column. This fragment fixes the exact widths
    // and the order core, supervisor, worker.
    EXPECT_TRUE(run.out.contains(QStringLiteral("|   Vexa Installation Report  |\n"
                                                "+-------------------+---------+\n"
                                                "|        vexa-core  |  7.5-1  |\n"
                                                "|  vexa-supervisor  |  7.5-1  |\n"
                                                "|      vexa-worker  |  7.5-1  |\n"
                                                "+-------------------+---------+\n")))
        << run.out.toStdString();

    const QString conf = QString::fromUtf8(testsupport::readFile(QStringLiteral("/etc/vx.conf")));
    EXPECT_TRUE(conf.contains(QStringLiteral("# given settings")));
    EXPECT_TRUE(conf.contains(QStringLiteral("vx_log_level = 3")));
    EXPECT_TRUE(conf.contains(QStringLiteral("vx_supervisor = localhost")));
    EXPECT_TRUE(conf.contains(QStringLiteral("vx_domain = test.farm")));
    // The backup name is "/etc/vx.conf." followed by today's date as yyyyMMdd, eight digits.
    const QString backup = QStringLiteral("/etc/vx.conf.") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    EXPECT_EQ(testsupport::readFile(backup), QByteArray("# the machine's old settings\n"));

    // The farm key: made by the core package, named in vx.conf, readable by root and vexa-admin only;
    // the daemons do not start without it.
    EXPECT_TRUE(conf.contains(QStringLiteral("farm_key_file = /etc/vexa/farm.key"))) << conf.toStdString();
    const QFileInfo key(QStringLiteral("/etc/vexa/farm.key"));
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.owner(), QStringLiteral("root"));
    EXPECT_EQ(key.group(), QStringLiteral("vexa-admin"));
    // The mask covers every "other" bit and group write. The test requires all of them to be
    // clear, while owner bits and group read may be set.
    EXPECT_EQ(key.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::WriteGroup),
              QFile::Permissions());
    // The key, with surrounding whitespace trimmed, must hold at least 32 bytes.
    EXPECT_GE(testsupport::readFile(key.filePath()).trimmed().size(), 32);
    // Both daemons running shows they found the key named in vx.conf.
    EXPECT_TRUE(PackagedSampleFarm::processRunning(QStringLiteral("/opt/vexa/bin/vexa-sample-supervisor")));
    EXPECT_TRUE(PackagedSampleFarm::processRunning(QStringLiteral("/opt/vexa/bin/vexa-sample-worker")));
}

// Core and worker are at 7.4-2 and the supervisor is absent. The upgrade must remove in reverse
// manifest order (worker, then core) and install in manifest order (core, then worker). It must
// leave the uninstalled supervisor alone.
TEST_F(HeadlessInstall, UpgradeReinstallsEveryInstalledComponentInManifestOrder)
{
    // 7.4-2 is published first so dpkgInstall can put its packages on the machine. The manifest
    // passed to --upgrade is 7.5-1's.
    farm->publish(QStringLiteral("7.4-2"));
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    farm->dpkgInstall(QStringLiteral("7.4-2"), QStringLiteral("vexa-core"));
    farm->dpkgInstall(QStringLiteral("7.4-2"), QStringLiteral("vexa-worker"));

    const e2e::InstallerRun run = PackagedSampleFarm::runInstaller({QStringLiteral("--upgrade"), manifest});

    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("INFO: Upgrade using '%1'").arg(manifest)));
    const int uninstallWorker = lineIndex(run.out, QStringLiteral("vexa-worker"), QStringLiteral("Uninstalling..."));
    const int uninstallCore = lineIndex(run.out, QStringLiteral("vexa-core"), QStringLiteral("Uninstalling..."));
    const int installCore = lineIndex(run.out, QStringLiteral("vexa-core"), QStringLiteral("Installing..."));
    const int installWorker = lineIndex(run.out, QStringLiteral("vexa-worker"), QStringLiteral("Installing..."));
    // Guards the order checks below. A missing line gives -1, and the comparisons would then pass
    // or fail for the wrong reason.
    ASSERT_GE(uninstallWorker, 0) << run.out.toStdString();
    EXPECT_LT(uninstallWorker, uninstallCore);
    EXPECT_LT(uninstallCore, installCore);
    EXPECT_LT(installCore, installWorker);
    // The supervisor was never installed, so an upgrade gives it no stage lines at all.
    EXPECT_EQ(statusLines(run.out, QStringLiteral("vexa-supervisor")), QStringList());
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-core")), QStringLiteral("7.5-1"));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-worker")), QStringLiteral("7.5-1"));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-supervisor")), QString());
    EXPECT_TRUE(run.out.contains(QStringLiteral("Vexa Upgrade Report")));
}

// The actions of a JSON report: "name action before -> after", in order.
QStringList reportActions(const QString &path)
{
    // Turns each component entry into "name action before -> after", keeping the report's order. A
    // version that is JSON null or absent prints as "null". For example, name vexa-core, action
    // install, version_before null and version_after "7.5-1" give "vexa-core install null ->
    // 7.5-1". A missing or unreadable file gives an empty list.
    QStringList lines;
    const QJsonObject report = QJsonDocument::fromJson(testsupport::readFile(path)).object();
    for (const QJsonValue &value : report.value(QStringLiteral("components")).toArray()) {
        const QJsonObject c = value.toObject();
        lines << QStringLiteral("%1 %2 %3 -> %4")
                     .arg(c.value(QStringLiteral("name")).toString(), c.value(QStringLiteral("action")).toString(),
                          c.value(QStringLiteral("version_before")).toString(QStringLiteral("null")),
                          c.value(QStringLiteral("version_after")).toString(QStringLiteral("null")));
    }
    return lines;
}

// A --plan run must not touch dpkg, vx.conf, the server or the storage directory. A real run
// afterwards must then report the same actions as the plan.
TEST_F(HeadlessInstall, UpgradePlanChangesNothingAndTheUpgradeThenDoesWhatItSaid)
{
    farm->publish(QStringLiteral("7.4-2"));
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    farm->dpkgInstall(QStringLiteral("7.4-2"), QStringLiteral("vexa-core"));
    farm->dpkgInstall(QStringLiteral("7.4-2"), QStringLiteral("vexa-worker"));
    // Both existence and contents are recorded, so the check catches a plan that creates vx.conf
    // as well as one that rewrites it.
    const QByteArray confBefore = testsupport::readFile(QStringLiteral("/etc/vx.conf"));
    const bool confExisted = QFileInfo::exists(QStringLiteral("/etc/vx.conf"));
    // Every request to the loopback server is appended to this log. An unchanged log shows the
    // plan fetched nothing.
    const QByteArray requestsBefore = testsupport::readFile(farm->serverLog());
    const QString storage = QFileInfo(manifest).absolutePath();
    // Hidden entries are listed too, so a partial download left under a hidden name would also be
    // seen.
    const QStringList storedBefore = QDir(storage).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QTemporaryDir reports;
    const QString planPath = reports.filePath(QStringLiteral("plan.json"));

    // The second list wraps the installer in env with LOGNAME=nobody.
    const e2e::InstallerRun plan = PackagedSampleFarm::runInstaller(
        {QStringLiteral("--plan"), QStringLiteral("--report-json"), planPath, QStringLiteral("--upgrade"), manifest},
        {QStringLiteral("env"), QStringLiteral("LOGNAME=nobody")});

    EXPECT_EQ(plan.status, 0) << plan.err.toStdString();
    // The plan lists uninstalls worker first, then core, each as old version -> new version.
    EXPECT_TRUE(plan.out.contains(QStringLiteral("Uninstall:\n  vexa-worker: 7.4-2 -> 7.5-1\n  vexa-core: 7.4-2 -> 7.5-1\n")))
        << plan.out.toStdString();
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-core")), QStringLiteral("7.4-2"));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-worker")), QStringLiteral("7.4-2"));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-supervisor")), QString());
    // Checks the plan did not create or remove the file; the next line checks it did not rewrite
    // it.
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/etc/vx.conf")), confExisted);
    EXPECT_EQ(testsupport::readFile(QStringLiteral("/etc/vx.conf")), confBefore);
    EXPECT_EQ(testsupport::readFile(farm->serverLog()), requestsBefore) << "the plan made a request";
    EXPECT_EQ(QDir(storage).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), storedBefore);

    const QString runPath = reports.filePath(QStringLiteral("run.json"));
    const e2e::InstallerRun run =
        PackagedSampleFarm::runInstaller({QStringLiteral("--report-json"), runPath, QStringLiteral("--upgrade"),
                                          manifest});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The real run's actions, including versions, must match the plan's one for one and in the
    // same order.
    EXPECT_EQ(reportActions(planPath), reportActions(runPath));
    EXPECT_EQ(reportActions(planPath).size(), 6) << "two downloads, two uninstalls, two installs";
}

// Core and supervisor are installed, and a kickstart with nothing to install and group "n" must
// remove both, supervisor first. The group and accounts the core package creates, and the farm
// key, must be back to how they were before the test.
TEST_F(HeadlessInstall, UninstallKickstartRemovesEveryInstalledComponent)
{
    // Recorded before anything is installed, because the core package creates these entries and
    // removing it must restore exactly this state.
    const bool hadAdminGroup = accountEntryExists(QStringLiteral("group"), QStringLiteral("vexa-admin"));
    const bool hadJobAccount = accountEntryExists(QStringLiteral("passwd"), QStringLiteral("vexa-job"));
    const bool hadKey = QFileInfo::exists(QStringLiteral("/etc/vexa/farm.key"));
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    farm->dpkgInstall(QStringLiteral("7.5-1"), QStringLiteral("vexa-core"));
    farm->dpkgInstall(QStringLiteral("7.5-1"), QStringLiteral("vexa-supervisor"));
    Registration reg = installRegistration(QStringLiteral("[]"), QStringLiteral("n"));
    const QString vks = farm->writeKickstart(manifest, reg);

    const e2e::InstallerRun run = PackagedSampleFarm::runInstaller({vks});

    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-core")), QString());
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-supervisor")), QString());
    EXPECT_FALSE(PackagedSampleFarm::processRunning(QStringLiteral("/opt/vexa/bin/vexa-sample-supervisor")));
    // The supervisor is reported uninstalled before core, the reverse of manifest order.
    EXPECT_LT(lineIndex(run.out, QStringLiteral("vexa-supervisor"), QStringLiteral("Uninstalled")),
              lineIndex(run.out, QStringLiteral("vexa-core"), QStringLiteral("Uninstalled")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("|  vexa-supervisor  |  Uninstalled  |\n")));
    // Group "n" never writes farm settings.
    EXPECT_FALSE(run.err.contains(QStringLiteral("Updating local config")));
    // What the core package made for the farm key and its jobs is gone again.
    EXPECT_EQ(accountEntryExists(QStringLiteral("group"), QStringLiteral("vexa-admin")), hadAdminGroup);
    // Compared with the state before the test, so a machine that already had the account still
    // passes.
    EXPECT_EQ(accountEntryExists(QStringLiteral("passwd"), QStringLiteral("vexa-job")), hadJobAccount);
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/etc/vexa/farm.key")), hadKey);
}

// All three packages are installed and dpkg's front-end lock is held, so the first uninstall
// fails. The run must stop the remaining uninstalls, end with status 3, and still print a report
// marking the others "Not run".
TEST_F(HeadlessInstall, FailedUninstallDropsTheRemainingActionsButStillReports)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    for (const char *package : {"vexa-core", "vexa-supervisor", "vexa-worker"})
        farm->dpkgInstall(QStringLiteral("7.5-1"), QString::fromUtf8(package));
    const QString vks = farm->writeKickstart(manifest, installRegistration(QStringLiteral("[]"), QStringLiteral("n")));

    // dpkg cannot run while its front-end lock is held, so the first uninstall fails.
    const int lock = ::open("/var/lib/dpkg/lock-frontend", O_RDWR | O_CREAT, 0640);
    // The lock file is opened, and created if absent, so the test can hold a write lock on it
    // while the installer runs.
    ASSERT_GE(lock, 0);
    // Zero-initialised, so l_start and l_len are 0, which locks the whole file. F_SETLK fails at
    // once instead of waiting if another process already holds the lock.
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lock, F_SETLK, &region), 0);
    // The lock is held only for this one run and is released when the descriptor closes.
    const e2e::InstallerRun run = PackagedSampleFarm::runInstaller({vks});
    ::close(lock);

    // A failed uninstall is a component failure: the run ends with its own status, not 0.
    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    // The worker is the first to be uninstalled (reverse manifest order), so it is the one that
    // fails.
    EXPECT_GE(lineIndex(run.out, QStringLiteral("vexa-worker"), QStringLiteral("Failed Uninstall")), 0)
        << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("ERROR: Uninstall failed: ")));
    // After the failure, supervisor and core get no stage lines, meaning their uninstalls were
    // never started.
    EXPECT_EQ(statusLines(run.out, QStringLiteral("vexa-supervisor")), QStringList());
    EXPECT_EQ(statusLines(run.out, QStringLiteral("vexa-core")), QStringList());
    // The box names what failed and what was not run instead of the versions still installed.
    for (const char *row : {"|      vexa-worker  |   Failed  |", "|  vexa-supervisor  |  Not run  |",
                            "|        vexa-core  |  Not run  |"})
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(row))) << row << run.out.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("Install Finished With Errors\n")));
}

// The core package is missing from the server. Its download fails, the md5 check fails on the
// absent file, and the install is refused before the install worker sees it. The run ends with
// status 3 and a "Failed" row.
TEST_F(HeadlessInstall, MissingCorePackageAbortsItsInstallWithoutEndingTheRun)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    // The server no longer has the core package: the download fails and the file stays missing.
    QFile::remove(farm->root() + QStringLiteral("/7.5-1/vexa-core_7.5-1_all.deb"));
    const QString vks = farm->writeKickstart(manifest, installRegistration(QStringLiteral("['vexa-core']")));

    const e2e::InstallerRun run = PackagedSampleFarm::runInstaller({vks});

    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(run.err.contains(QStringLiteral("ERROR: HTTP download failed: "))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("ERROR: component_vexa-core failed md5 check")));
    // A package that did not arrive is not handed to the install worker at all.
    EXPECT_TRUE(run.err.contains(QStringLiteral("ERROR: Not installing vexa-core: ")));
    // That text belongs to the install worker's own failure, so its absence shows the worker never
    // ran for core.
    EXPECT_FALSE(run.err.contains(QStringLiteral("Errored out on core.")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("|  vexa-core  |  Failed  |"))) << run.out.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("Install Finished With Errors\n")));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-core")), QString());
}

// The served worker package no longer matches the manifest's digest, and a stale copy of it waits
// in storage. Core and supervisor must still install. The worker must fail both download and
// install, and the stale copy must be deleted.
TEST_F(HeadlessInstall, PackageFailingItsDigestIsRemovedAndNeverInstalledWhileTheOthersAre)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    // The server now has other bytes under the worker package's name than the manifest's digest.
    const QString served = farm->root() + QStringLiteral("/7.5-1/vexa-worker_7.5-1_all.deb");
    QFile package(served);
    ASSERT_TRUE(package.open(QIODevice::Append));
    package.write("tampered");
    package.close();
    const QString vks = farm->writeKickstart(manifest, installRegistration(kAll));
    // The storage directory is "Debian-12-amd64" beside the manifest, where the installer keeps
    // downloaded packages.
    const QString storage = QFileInfo(manifest).dir().filePath(QStringLiteral("Debian-12-amd64"));
    // A stale copy of those bytes left in the storage directory by an earlier run.
    QDir().mkpath(storage);
    // Copied after tampering, so the stored copy also fails the digest and cannot be used in place
    // of a download.
    ASSERT_TRUE(QFile::copy(served, storage + QStringLiteral("/vexa-worker_7.5-1_all.deb")));
    QTemporaryDir reportDir;
    const QString reportPath = reportDir.filePath(QStringLiteral("report.json"));

    const e2e::InstallerRun run = PackagedSampleFarm::runInstaller({QStringLiteral("--report-json"), reportPath, vks});

    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("Install Finished With Errors\n"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("ERROR: component_vexa-worker failed md5 check")));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-core")), QStringLiteral("7.5-1"));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-supervisor")), QStringLiteral("7.5-1"));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-worker")), QString());
    // Never handed to the install worker, and not left where a later run would take it.
    EXPECT_EQ(statusLines(run.out, QStringLiteral("vexa-worker")), QStringList()) << run.out.toStdString();
    // The bad stored copy has been removed, so a later run cannot pick it up.
    EXPECT_FALSE(QFileInfo::exists(storage + QStringLiteral("/vexa-worker_7.5-1_all.deb")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("|      vexa-worker  |  Failed  |"))) << run.out.toStdString();

    const QJsonObject report = QJsonDocument::fromJson(testsupport::readFile(reportPath)).object();
    EXPECT_EQ(report.value(QStringLiteral("exit_status")).toInt(), 3);
    // Keys are "name action". If the report held two entries with the same key, insert would keep
    // the later one.
    QMap<QString, QString> results;  // "component action" -> result
    for (const QJsonValue &entry : report.value(QStringLiteral("components")).toArray()) {
        const QJsonObject e = entry.toObject();
        results.insert(e.value(QStringLiteral("name")).toString() + QLatin1Char(' ')
                           + e.value(QStringLiteral("action")).toString(),
                       e.value(QStringLiteral("result")).toString());
    }
    // value() returns an empty string for a missing key, so an absent action fails these checks
    // rather than passing.
    EXPECT_EQ(results.value(QStringLiteral("vexa-worker download")), QStringLiteral("failed"));
    EXPECT_EQ(results.value(QStringLiteral("vexa-worker install")), QStringLiteral("failed"));
    EXPECT_EQ(results.value(QStringLiteral("vexa-core install")), QStringLiteral("ok"));
    EXPECT_EQ(results.value(QStringLiteral("vexa-supervisor install")), QStringLiteral("ok"));
}

// One case of the storage-directory check. name becomes the test's suffix, storageExists says
// whether the directory is created first, and message is the expected error with %1 for the
// storage path.
struct StorageCase {
    const char *name;
    bool storageExists;
    const char *message;
};

// Parameterised over StorageCase and sharing HeadlessInstall's farm fixture.
class StorageDirectory : public HeadlessInstall, public ::testing::WithParamInterface<StorageCase> {};

// Run as nobody, the installer cannot write the storage directory, whether it exists or only its
// parent does. It must stop with status 1 and name the cause in stderr and in the JSON report,
// before downloading anything.
TEST_P(StorageDirectory, ThatIsNotWritableEndsTheRunBeforeAnythingIsFetched)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    const QString storage = QFileInfo(manifest).dir().filePath(QStringLiteral("Debian-12-amd64"));
    // For "missing" the directory is not created, so the installer has to check whether its parent
    // is writable instead.
    if (GetParam().storageExists)
        QDir().mkpath(storage);
    const QString vks = farm->writeKickstart(manifest, installRegistration(kAll));
    // Snapshot of the server log; the run must add no request to it.
    const QString logBefore = QString::fromUtf8(testsupport::readFile(farm->serverLog()));

    // An ordinary account with the name root in its environment passes the privilege check but
    // cannot write into root's folders.
    QTemporaryDir reports;
    // Gives others write and search access to the report directory, so the installer running as
    // nobody can still create report.json there.
    QFile::setPermissions(reports.path(), QFile::permissions(reports.path()) | QFile::WriteOther | QFile::ExeOther);
    const QString reportPath = reports.filePath(QStringLiteral("report.json"));
    // setpriv changes the real and effective user to nobody and the group to nogroup, and drops
    // all supplementary groups. Root-owned directories are then not writable.
    const e2e::InstallerRun run = PackagedSampleFarm::runInstaller(
        {QStringLiteral("--report-json"), reportPath, vks},
        {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
         QStringLiteral("--clear-groups")});

    // Status 1 is the code for a stop before any component work; component failures elsewhere give
    // 3.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("CRITICAL: ")
                                 + QString::fromUtf8(GetParam().message).arg(storage)))
        << run.err.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(testsupport::readFile(reportPath)).object();
    EXPECT_EQ(report.value(QStringLiteral("exit_status")).toInt(), 1);
    // The errors array must hold exactly this one message, without the "CRITICAL: " prefix.
    EXPECT_EQ(report.value(QStringLiteral("errors")).toArray(),
              QJsonArray{QString::fromUtf8(GetParam().message).arg(storage)});
    EXPECT_FALSE(run.out.contains(QStringLiteral("-- Downloading --")));
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(farm->serverLog())), logBefore);
}

// The lambda names each case after StorageCase::name, giving suffixes "exists" and "missing".
// googletest only accepts names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Checks, StorageDirectory,
    ::testing::Values(StorageCase{"exists", true, "Directory %1 exists but is not writable"},
                      StorageCase{"missing", false,
                                  "Directory %1 does not exist and it's parent directory is not writable"}),
    [](const auto &info) { return std::string(info.param.name); });


// --- Runs that never leave the machine broken

QString commandOutput(const QString &program, const QStringList &args, int *status = nullptr)
{
    // stderr is merged into stdout, so the text returned carries both. The wait is up to 120 s.
    // When status is given, it receives the exit code, or -1 if the process did not exit normally.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    process.waitForFinished(120000);
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}

// The report's entry of one action, or an empty object.
QJsonObject reportEntry(const QString &reportPath, const QString &component, const QString &action)
{
    // Returns the first entry whose name and action both match. An empty object when there is none
    // lets tests use isEmpty() to show an action was never recorded.
    const QJsonObject report = QJsonDocument::fromJson(testsupport::readFile(reportPath)).object();
    for (const QJsonValue &value : report.value(QStringLiteral("components")).toArray()) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("name")).toString() == component
            && entry.value(QStringLiteral("action")).toString() == action)
            return entry;
    }
    return {};
}

// Tests that a failed or interrupted run leaves dpkg usable. Helpers rebuild a served package and
// check dpkg's state afterwards.
class SafeRuns : public HeadlessInstall {
protected:
    // For "7.5-1" and "vexa-worker" this gives <root>/7.5-1/vexa-worker_7.5-1_all.deb.
    QString servedPackage(const QString &version, const QString &component) const
    {
        return farm->root() + QStringLiteral("/%1/%2_%1_all.deb").arg(version, component);
    }

    // Rebuilds the served worker package of a version so it also depends on a library no machine
    // has, and gives the manifest its new digest.
    void makeWorkerNeedAMissingLibrary(const QString &version, const QString &manifest)
    {
        // The old digest is taken before the rebuild so it can be found and replaced in the
        // manifest afterwards.
        const QString deb = servedPackage(version, QStringLiteral("vexa-worker"));
        const QByteArray oldMd5 = QCryptographicHash::hash(testsupport::readFile(deb), QCryptographicHash::Md5).toHex();
        QTemporaryDir tree;
        ASSERT_TRUE(tree.isValid());
        int status = -1;
        // dpkg-deb -R unpacks the package's files and its DEBIAN control directory into the
        // temporary tree.
        commandOutput(QStringLiteral("dpkg-deb"), {QStringLiteral("-R"), deb, tree.path()}, &status);
        ASSERT_EQ(status, 0);
        const QString control = tree.filePath(QStringLiteral("DEBIAN/control"));
        QString text = QString::fromUtf8(testsupport::readFile(control));
        // Appends the extra dependency to a Depends field that starts with vexa-core.
        text.replace(QStringLiteral("Depends: vexa-core"), QStringLiteral("Depends: vexa-core, libvexa-missing (>= 2.1)"));
        QFile file(control);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        file.close();
        // dpkg-deb -b rebuilds the tree over the served file, so the server now hands out the
        // changed package.
        const QString output = commandOutput(QStringLiteral("dpkg-deb"), {QStringLiteral("-b"), tree.path(), deb}, &status);
        ASSERT_EQ(status, 0) << output.toStdString();
        const QByteArray newMd5 = QCryptographicHash::hash(testsupport::readFile(deb), QCryptographicHash::Md5).toHex();
        QByteArray vmf = testsupport::readFile(manifest);
        // The manifest must contain the old hex digest. Otherwise the replace would change nothing
        // and the download would fail its digest check instead of the install failing on the
        // dependency.
        ASSERT_TRUE(vmf.contains(oldMd5));
        vmf.replace(oldMd5, newMd5);
        QFile out(manifest);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(vmf);
    }

    static void expectDpkgConsistent()
    {
        // dpkg --audit prints nothing when no package is half-installed or unconfigured. apt-get
        // check exits 0 when the dependency state is sound.
        EXPECT_EQ(commandOutput(QStringLiteral("dpkg"), {QStringLiteral("--audit")}).trimmed(), QString());
        int status = -1;
        const QString check = commandOutput(QStringLiteral("apt-get"), {QStringLiteral("check")}, &status);
        EXPECT_EQ(status, 0) << "apt still works: " << check.toStdString();
    }
};

// Core and worker are at 7.4-2, and 7.5-1's worker package is gone from the server. Core must be
// upgraded. The worker must keep 7.4-2, never be uninstalled, and be reported as a failed install
// whose version stays 7.4-2.
TEST_F(SafeRuns, UpgradeWithOnePackageMissingRemovesNothingOfIt)
{
    farm->publish(QStringLiteral("7.4-2"));
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    for (const char *package : {"vexa-core", "vexa-worker"})
        farm->dpkgInstall(QStringLiteral("7.4-2"), QString::fromUtf8(package));
    ASSERT_TRUE(QFile::remove(servedPackage(QStringLiteral("7.5-1"), QStringLiteral("vexa-worker"))));  // 404
    QTemporaryDir reports;
    const QString reportPath = reports.filePath(QStringLiteral("run.json"));

    const e2e::InstallerRun run =
        PackagedSampleFarm::runInstaller({QStringLiteral("--report-json"), reportPath, QStringLiteral("--upgrade"), manifest});

    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-worker")), QStringLiteral("7.4-2"));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-core")), QStringLiteral("7.5-1"));
    // No "Uninstalling..." line for the worker: the installer refuses to remove it once its new
    // package is unavailable.
    EXPECT_EQ(lineIndex(run.out, QStringLiteral("vexa-worker"), QStringLiteral("Uninstalling...")), -1) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("ERROR: Not installing vexa-worker: its package failed to download or "
                                                "failed its digest check; the installed vexa-worker is not removed")))
        << run.err.toStdString();
    EXPECT_TRUE(reportEntry(reportPath, QStringLiteral("vexa-worker"), QStringLiteral("uninstall")).isEmpty());
    const QJsonObject install = reportEntry(reportPath, QStringLiteral("vexa-worker"), QStringLiteral("install"));
    EXPECT_EQ(install.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    // version_after records what is really installed after the run, the kept 7.4-2, not the
    // version that was asked for.
    EXPECT_EQ(install.value(QStringLiteral("version_after")).toString(), QStringLiteral("7.4-2"));
    expectDpkgConsistent();
}

// 7.4-2 is installed by the installer itself, so it keeps those packages. Then 7.5-1's worker is
// rebuilt to need a library nothing provides. The upgrade must install the new core, fail the new
// worker on the dependency, and put the kept 7.4-2 worker back.
TEST_F(SafeRuns, UpgradeWhoseInstallFailsRollsBackToTheKeptPackage)
{
    const QString oldManifest = farm->publish(QStringLiteral("7.4-2"));
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    // 7.4-2 installed by the installer, which keeps its packages for a rollback.
    const e2e::InstallerRun first = PackagedSampleFarm::runInstaller(
        {farm->writeKickstart(oldManifest, installRegistration(QStringLiteral("['vexa-core', 'vexa-worker']")))});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    // Called after the first run, so the 7.4-2 install used the untouched packages.
    makeWorkerNeedAMissingLibrary(QStringLiteral("7.5-1"), manifest);
    QTemporaryDir reports;
    const QString reportPath = reports.filePath(QStringLiteral("run.json"));

    const e2e::InstallerRun run =
        PackagedSampleFarm::runInstaller({QStringLiteral("--report-json"), reportPath, QStringLiteral("--upgrade"), manifest});

    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-worker")), QStringLiteral("7.4-2"));
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-core")), QStringLiteral("7.5-1"));
    EXPECT_TRUE(run.out.contains(QStringLiteral("vexa-worker  |  Rolled back to 7.4-2  |"))) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("rolled back to 7.4-2"))) << run.err.toStdString();
    const QJsonObject install = reportEntry(reportPath, QStringLiteral("vexa-worker"), QStringLiteral("install"));
    // The result is "rolled_back", with version_before and version_after both 7.4-2. The error
    // names the dependency that stopped the new worker.
    EXPECT_EQ(install.value(QStringLiteral("result")).toString(), QStringLiteral("rolled_back"));
    EXPECT_EQ(install.value(QStringLiteral("version_before")).toString(), QStringLiteral("7.4-2"));
    EXPECT_EQ(install.value(QStringLiteral("version_after")).toString(), QStringLiteral("7.4-2"));
    EXPECT_TRUE(install.value(QStringLiteral("error")).toString().contains(
        QStringLiteral("vexa-worker needs libvexa-missing (>= 2.1), which is not installed")))
        << install.value(QStringLiteral("error")).toString().toStdString();
    // The restored worker's daemon is running again.
    EXPECT_TRUE(PackagedSampleFarm::processRunning(QStringLiteral("/opt/vexa/bin/vexa-sample-worker")));
    expectDpkgConsistent();
}

// A fresh install in which the worker depends on a library nothing provides. The worker fails and
// is not left installed, the others install, and dpkg stays consistent.
TEST_F(SafeRuns, APackageWithAMissingDependencyLeavesDpkgConsistent)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    makeWorkerNeedAMissingLibrary(QStringLiteral("7.5-1"), manifest);
    QTemporaryDir reports;
    const QString reportPath = reports.filePath(QStringLiteral("run.json"));

    const e2e::InstallerRun run = PackagedSampleFarm::runInstaller(
        {QStringLiteral("--report-json"), reportPath, farm->writeKickstart(manifest, installRegistration(kAll))});

    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-worker")), QString());
    EXPECT_EQ(PackagedSampleFarm::installedVersion(QStringLiteral("vexa-supervisor")), QStringLiteral("7.5-1"));
    EXPECT_TRUE(run.out.contains(QStringLiteral("|      vexa-worker  |  Failed  |"))) << run.out.toStdString();
    const QJsonObject install = reportEntry(reportPath, QStringLiteral("vexa-worker"), QStringLiteral("install"));
    EXPECT_EQ(install.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    const QString error = install.value(QStringLiteral("error")).toString();
    // The dependency message is the error's first line. A later line says the package dpkg left
    // behind was removed.
    EXPECT_TRUE(error.startsWith(QStringLiteral("vexa-worker needs libvexa-missing (>= 2.1), which is not installed\n")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("package it left was removed"))) << error.toStdString();
    expectDpkgConsistent();
}

// Simulates a run killed mid-install: the worker is unpacked but not configured, and the journal
// names the step. The next run must first finish the half-done dpkg work with dpkg --configure -a.
// It then completes the install, deletes the journal and reports the recovery.
TEST_F(SafeRuns, ARunAfterAKilledOneFinishesTheJournalFirst)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    farm->dpkgInstall(QStringLiteral("7.5-1"), QStringLiteral("vexa-core"));
    // What a kill during the worker's install leaves: the package unpacked, never configured, and
    // the journal's step naming the verified package it was installed from.
    const QString storage = QFileInfo(manifest).dir().filePath(QStringLiteral("Debian-12-amd64"));
    QDir().mkpath(storage);
    const QString stored = storage + QStringLiteral("/vexa-worker_7.5-1_all.deb");
    ASSERT_TRUE(QFile::copy(servedPackage(QStringLiteral("7.5-1"), QStringLiteral("vexa-worker")), stored));
    int status = -1;
    // --unpack without configuring leaves the package in the state a kill between unpack and
    // configure would.
    commandOutput(QStringLiteral("dpkg"), {QStringLiteral("--unpack"), stored}, &status);
    ASSERT_EQ(status, 0);
    // Confirms the setup really left dpkg with work to finish, so the recovery below has something
    // to do.
    ASSERT_FALSE(commandOutput(QStringLiteral("dpkg"), {QStringLiteral("--audit")}).trimmed().isEmpty());
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/lib/vexa-installer")));
    // The directory is made owner-only (0700), and the journal below owner read-write (0600).
    QFile::setPermissions(QStringLiteral("/var/lib/vexa-installer"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The digest written into the journal is the md5 of the stored copy, so the journal's step
    // matches the package it names.
    const QByteArray md5 = QCryptographicHash::hash(testsupport::readFile(stored), QCryptographicHash::Md5).toHex();
    QFile journal(QStringLiteral("/var/lib/vexa-installer/run-journal.json"));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    // One step: the worker with no earlier version, in phase "installing", with the stored package
    // path and its digest as "md5:" plus hex.
    journal.write(QStringLiteral("{\"schema\": 1, \"steps\": [{\"component\": \"vexa-worker\", \"phase\": \"installing\", "
                                 "\"version_before\": null, \"version_after\": \"7.5-1\", \"package\": \"%1\", "
                                 "\"digest\": \"md5:%2\", \"started_at\": \"2026-01-01T03:00:00Z\"}]}")
                      .arg(stored, QString::fromLatin1(md5)).toUtf8());
    journal.close();
    QFile::setPermissions(journal.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTemporaryDir reports;
    const QString reportPath = reports.filePath(QStringLiteral("run.json"));

    const e2e::InstallerRun run = PackagedSampleFarm::runInstaller(
        {QStringLiteral("--report-json"), reportPath, farm->writeKickstart(manifest, installRegistration(kAll))});

    // Status 0 means the recovery succeeded and the normal install that followed succeeded too.
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // dpkg --audit names the unpacked worker; dpkg --configure -a finishes it before anything else.
    EXPECT_TRUE(run.err.contains(QStringLiteral("Finishing what an interrupted run left half done: dpkg: dpkg --audit: ")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("; ran dpkg --configure -a\n"))) << run.err.toStdString();
    for (const char *package : {"vexa-core", "vexa-supervisor", "vexa-worker"})
        EXPECT_EQ(PackagedSampleFarm::installedVersion(QString::fromUtf8(package)), QStringLiteral("7.5-1")) << package;
    // The journal is deleted once every step is done.
    EXPECT_FALSE(QFileInfo::exists(journal.fileName())) << "every step is finished";
    const QJsonArray recovered =
        QJsonDocument::fromJson(testsupport::readFile(reportPath)).object().value(QStringLiteral("recovered")).toArray();
    // Exactly one recovered entry, for dpkg, naming the command run and the result "ok".
    ASSERT_EQ(recovered.size(), 1) << testsupport::readFile(reportPath).toStdString();
    EXPECT_EQ(recovered.at(0)[QStringLiteral("component")].toString(), QStringLiteral("dpkg"));
    EXPECT_EQ(recovered.at(0)[QStringLiteral("done")].toString(), QStringLiteral("ran dpkg --configure -a"));
    EXPECT_EQ(recovered.at(0)[QStringLiteral("result")].toString(), QStringLiteral("ok"));
    expectDpkgConsistent();
}

// The journal path is a symlink to a file the installer did not write. The run must stop with
// status 1, with a CRITICAL message about the journal, before installing any package.
TEST_F(SafeRuns, AJournalThatCannotBeTrustedStopsTheRunWithStatusOne)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/lib/vexa-installer")));
    QFile::setPermissions(QStringLiteral("/var/lib/vexa-installer"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QFile::link creates a symbolic link at the journal's path, pointing at /etc/hostname.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), QStringLiteral("/var/lib/vexa-installer/run-journal.json")));

    const e2e::InstallerRun run =
        PackagedSampleFarm::runInstaller({farm->writeKickstart(manifest, installRegistration(kAll))});

    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("CRITICAL: Cannot go on with the install stage: the run journal"))) << run.err.toStdString();
    // None of the three packages is installed, so the stop came before the install stage changed
    // anything.
    for (const char *package : {"vexa-core", "vexa-supervisor", "vexa-worker"})
        EXPECT_EQ(PackagedSampleFarm::installedVersion(QString::fromUtf8(package)), QString()) << package;
}

}  // namespace
