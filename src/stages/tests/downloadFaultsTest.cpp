// Download-only runs of the real installer against a loopback server that misbehaves on purpose:
// every fault must end the run with the documented status, say so in the JSON report, and leave
// nothing but verified packages in the storage directory. Group "d" installs nothing, so these runs
// do not change the machine.
#include "tests/support/loopbackServer.h"
#include "tests/support/tempRoot.h"
#include "utils/core/kickstart.h"
#include "utils/platform/hostNaming.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testsupport::LoopbackServer;

// Outcome of one installer process. A status of -1 marks a crash or a run killed on timeout, so it
// never equals an expected exit status.
struct InstallerRun {
    int status = -1;
    QString out;
    QString err;
};

// Runs the installer under the root login name with standard input closed, allowing 240 s. If the
// time runs out the process is killed and waited for, and the result's status is then -1.
InstallerRun runInstaller(const QStringList &args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOGNAME"), QStringLiteral("root"));  // the privilege check reads the name
    process.setProcessEnvironment(env);
    process.start(testsupport::buildDir() + QStringLiteral("/src/vexaInstaller"), args);
    // End-of-file on standard input makes any prompt fail at once instead of holding the run until
    // the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

QString md5Of(const QByteArray &bytes)
{
    // Lower-case hex of 32 characters, the form the manifest's md5 fields use. It is also how the
    // tests compare stored files with the served package.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// What the storage path is before the run.
enum class Storage { Missing, RegularFile, DanglingLink };

// One row of the fault table. name also becomes the gtest case name, so it may hold only letters,
// digits and underscores.
struct FaultCase {
    const char *name;
    const char *workerUrl;  // path on the server; %1 is the package's file name
    const char *workerMd5;  // "" for an empty md5, "good" for the right one, else the text itself
    Storage storage;
    int status;             // expected exit status
    const char *workerResult;  // expected JSON result of vexa-worker's download; "" when no entry
    // The expected digest field of vexa-worker's entry, "" when the row expects no entry.
    const char *workerDigest;
};

// Marker that the test replaces with the package's real MD5.
constexpr const char *kGood = "good";
// Well-formed MD5 text that differs from the package's digest.
constexpr const char *kWrong = "0123456789abcdef0123456789abcdef";

class DownloadRun : public ::testing::Test {
protected:
    // gtest calls this once for each suite derived from DownloadRun, and each call replaces the
    // shared statics. The package is 307200 random bytes, so any truncated or altered body changes
    // its digest. The same bytes are served under three names, so one MD5 fits all of them.
    static void SetUpTestSuite()
    {
        proxyGuard = std::make_unique<testsupport::NoProxyGuard>();
        served = std::make_unique<QTemporaryDir>();
        QByteArray bytes(300 * 1024, '\0');
        for (char &b : bytes)
            b = char(QRandomGenerator::global()->bounded(256));
        package = bytes;
        for (const char *name : {"core.deb", "worker.deb", "worker pkg é.deb"})
            testsupport::writeFile(*served, QString::fromUtf8(name), bytes);
        // The server serves files from the served folder and logs requests to requests.log. Tests
        // read that log to prove what was or was not fetched.
        server = std::make_unique<LoopbackServer>(
            testsupport::downloadSupportScript(QStringLiteral("faultServer.py")),
            QStringList{QStringLiteral("--root"), served->path(), QStringLiteral("--log"),
                        served->filePath(QStringLiteral("requests.log"))});
    }
    static void TearDownTestSuite()
    {
        // Reset in reverse order of creation, so the server stops before the folder it serves is
        // removed.
        server.reset();
        served.reset();
        proxyGuard.reset();
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server->port()).arg(path);
    }

    // A manifest with vexa-core (always good) and vexa-worker at the given url and md5, and a
    // download-only kickstart for both.
    QString writeRun(const QString &workerUrl, const QString &workerMd5, const QString &workerSha256 = QString())
    {
        // The installer looks up components under the current machine's key, so the manifest must
        // use it.
        const QString key = generalUtils::currentManifestOsKey();
        // Builds one Python-dict entry in group "d" with no dependencies. A sha256 field is added
        // only for vexa-worker, and only when one is given.
        const auto record = [&workerSha256](const QString &name, const QString &u, const QString &md5) {
            const QString sha256 = name == QLatin1String("vexa-worker") && !workerSha256.isEmpty()
                                       ? QStringLiteral("'sha256': '%1', ").arg(workerSha256)
                                       : QString();
            return QStringLiteral("{'name': '%1', 'display': '%1', 'version': '7.5-1', 'url': '%2', "
                                  "'md5': '%3', %4'grouping': ['d'], 'dependencies': []},")
                .arg(name, u, md5, sha256);
        };
        // Both entries sit under the one key, and "d" is the only group.
        const QString manifest =
            QStringLiteral("version = '7.5-1'\nall_components = {'%1': [\n%2\n%3\n]}\n"
                           "component_groups = [{'identifier': 'd', 'display': 'Download only', "
                           "'name': 'download'}]\n")
                .arg(key, record(QStringLiteral("vexa-core"), url(QStringLiteral("/file/core.deb")), md5Of(package)),
                     record(QStringLiteral("vexa-worker"), workerUrl, workerMd5));
        // Written into the per-test folder, so each test case gets its own manifest, report and
        // storage directory.
        const QString manifestPath = testsupport::writeFile(farm, QStringLiteral("release.vmf"), manifest.toUtf8());
        const QString vks = farm.filePath(QStringLiteral("run.vks"));
        kickstart::writeRegistration(
            vks, Registration{{QStringLiteral("install_components"), QStringLiteral("['vexa-core', 'vexa-worker']")},
                              {QStringLiteral("uninstall_components"), QStringLiteral("[]")},
                              {QStringLiteral("manifest_file_path"), manifestPath},
                              {QStringLiteral("selected_component_group"), QStringLiteral("d")}});
        return vks;
    }

    // The tests expect downloaded packages in a subfolder of the per-test folder named after the
    // manifest key.
    QString storage() const { return farm.filePath(generalUtils::currentManifestOsKey()); }

    // Returns an empty object when no report exists, so callers can test it with isEmpty.
    QJsonObject readReport() const
    {
        QFile file(farm.filePath(QStringLiteral("report.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Returns the first entry with that name. If none matches, the empty object yields "" for
    // every string field the tests read.
    static QJsonObject component(const QJsonObject &report, const QString &name)
    {
        for (const QJsonValue &entry : report.value(QStringLiteral("components")).toArray()) {
            if (entry.toObject().value(QStringLiteral("name")).toString() == name)
                return entry.toObject();
        }
        return {};
    }

    // A new temporary folder for each test object, removed when the object is destroyed.
    QTemporaryDir farm;
    static inline std::unique_ptr<testsupport::NoProxyGuard> proxyGuard;
    static inline std::unique_ptr<QTemporaryDir> served;
    static inline std::unique_ptr<LoopbackServer> server;
    // The served bytes, kept to compute the expected digests and sizes.
    static inline QByteArray package;
};

class DownloadFaults : public DownloadRun, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFaults, EndWithTheDocumentedStatusAndLeaveOnlyVerifiedFiles)
{
    const FaultCase &fault = GetParam();
    // Only the marker "good" becomes the real MD5. Any other text, including "", goes into the
    // manifest unchanged.
    const QString md5 = QString::fromUtf8(fault.workerMd5) == QLatin1String(kGood) ? md5Of(package)
                                                                                : QString::fromUtf8(fault.workerMd5);
    const QString vks = writeRun(url(QString::fromUtf8(fault.workerUrl)), md5);
    // Occupies the storage path before the run, either with a regular file or with a symlink to
    // "gone", which is never created.
    if (fault.storage == Storage::RegularFile)
        testsupport::writeFile(farm, generalUtils::currentManifestOsKey(), "not a directory");
    else if (fault.storage == Storage::DanglingLink)
        QFile::link(farm.filePath(QStringLiteral("gone")), storage());

    const QString reportPath = farm.filePath(QStringLiteral("report.json"));
    const InstallerRun run = runInstaller({QStringLiteral("--report-json"), reportPath, vks});

    EXPECT_EQ(run.status, fault.status) << run.err.toStdString();
    const QJsonObject report = readReport();
    // ASSERT, because every later check reads the report.
    ASSERT_FALSE(report.isEmpty()) << "no JSON report";
    EXPECT_EQ(report.value(QStringLiteral("schema_version")).toInt(), 1);
    EXPECT_EQ(report.value(QStringLiteral("exit_status")).toInt(), fault.status);
    EXPECT_EQ(report.value(QStringLiteral("group")).toString(), QStringLiteral("d"));
    EXPECT_FALSE(report.value(QStringLiteral("interrupted")).toBool());

    // A blocked storage path ends the test here. None of the download checks below apply to it.
    if (fault.storage != Storage::Missing) {
        // Like an unwritable directory: a critical line, nothing fetched, no component acted on.
        EXPECT_TRUE(run.err.contains(QStringLiteral("CRITICAL: Directory %1 exists but is not a directory")
                                         .arg(storage())))
            << run.err.toStdString();
        EXPECT_TRUE(report.value(QStringLiteral("components")).toArray().isEmpty());
        EXPECT_EQ(report.value(QStringLiteral("errors")).toArray(),
                  QJsonArray{QStringLiteral("Directory %1 exists but is not a directory").arg(storage())});
        EXPECT_FALSE(run.out.contains(QStringLiteral("-- Downloading --")));
        return;
    }

    // The end of the run is still shown, saying whether all was done, and the good component is
    // unaffected.
    const QString endLine = fault.status == 0 ? QStringLiteral("Download Complete\n")
                                              : QStringLiteral("Download Finished With Errors\n");
    EXPECT_TRUE(run.err.endsWith(endLine)) << run.err.toStdString();
    // Also rules out a failed run that prints the complete line somewhere before its last line.
    EXPECT_EQ(run.err.contains(QStringLiteral("Download Complete")), fault.status == 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Vexa Download Report"))) << run.out.toStdString();
    const QJsonObject core = component(report, QStringLiteral("vexa-core"));
    EXPECT_EQ(core.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(core.value(QStringLiteral("digest")).toString(), QStringLiteral("match"));
    // The core package is not stored before the run, so all 307200 bytes must be fetched.
    EXPECT_EQ(core.value(QStringLiteral("bytes_fetched")).toInt(), package.size());

    const QJsonObject worker = component(report, QStringLiteral("vexa-worker"));
    EXPECT_EQ(worker.value(QStringLiteral("action")).toString(), QStringLiteral("download"));
    EXPECT_EQ(worker.value(QStringLiteral("result")).toString(), QString::fromUtf8(fault.workerResult));
    EXPECT_EQ(worker.value(QStringLiteral("digest")).toString(), QString::fromUtf8(fault.workerDigest));
    // Every failed row must carry an error text in the report and an ERROR line on standard error.
    if (QString::fromUtf8(fault.workerResult) == QLatin1String("failed")) {
        EXPECT_FALSE(worker.value(QStringLiteral("error")).toString().isEmpty());
        EXPECT_TRUE(run.err.contains(QStringLiteral("ERROR: "))) << run.err.toStdString();
    }

    // Only files whose digest matched are left: no partial, unverified or temporary file.
    const QFileInfoList left = QDir(storage()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : left)
        EXPECT_EQ(md5Of(testsupport::readFile(file.absoluteFilePath())), md5Of(package)) << file.fileName().toStdString();
    // vexa-core is always verified, which gives 1. A worker that ends "ok" adds its own file,
    // which gives 2.
    const int verified = (QString::fromUtf8(fault.workerResult) == QLatin1String("ok")) ? 2 : 1;
    EXPECT_EQ(left.size(), verified);
}

// Statuses: 0 when all is fetched, 3 when a package fails, 1 when the storage path is unusable. A
// digest is "not_checked" when no complete body arrived. It is "mismatch" when a body arrived but
// its digest differs, as with a short body or a wrong or empty MD5. The path prefixes select the
// server's behaviour that each row's name states.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFaults,
    ::testing::Values(
        FaultCase{"AllGood", "/file/worker.deb", kGood, Storage::Missing, 0, "ok", "match"},
        FaultCase{"NotFound404", "/file/missing.deb", kGood, Storage::Missing, 3, "failed", "not_checked"},
        FaultCase{"ServerError500", "/status500/worker.deb", kGood, Storage::Missing, 3, "failed", "not_checked"},
        FaultCase{"ClosedMidBody", "/drop/worker.deb", kGood, Storage::Missing, 3, "failed", "not_checked"},
        FaultCase{"ShortBody", "/short/worker.deb", kGood, Storage::Missing, 3, "failed", "mismatch"},
        FaultCase{"RedirectLoop", "/loop/worker.deb", kGood, Storage::Missing, 3, "failed", "not_checked"},
        FaultCase{"RefusedRedirectScheme", "/badscheme/worker.deb", kGood, Storage::Missing, 3, "failed",
                  "not_checked"},
        FaultCase{"Md5Mismatch", "/file/worker.deb", kWrong, Storage::Missing, 3, "failed", "mismatch"},
        FaultCase{"EmptyMd5", "/file/worker.deb", "", Storage::Missing, 3, "failed", "mismatch"},
        FaultCase{"StalledServer", "/stall/worker.deb", kGood, Storage::Missing, 3, "failed", "not_checked"},
        FaultCase{"UrlWithoutFileName", "/pkgs/", kGood, Storage::Missing, 3, "failed", "not_checked"},
        FaultCase{"UrlWithOnlyAQuery", "/pkgs/?file=a.deb", kGood, Storage::Missing, 3, "failed", "not_checked"},
        FaultCase{"UrlWithBlankAndNonAscii", "/file/worker pkg é.deb", kGood, Storage::Missing, 0, "ok", "match"},
        FaultCase{"StoragePathIsARegularFile", "/file/worker.deb", kGood, Storage::RegularFile, 1, "", ""},
        FaultCase{"StoragePathIsADanglingLink", "/file/worker.deb", kGood, Storage::DanglingLink, 1, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A SHA-256 in the manifest decides: with the right MD5 but another SHA-256 the package is not kept,
// whether it was fetched now or was already in the storage directory.
struct Sha256Run {
    const char *name;
    bool sha256Right;
    bool alreadyStored;  // the package is in the storage directory before the run
    int status;
    const char *result;
    const char *digest;
};

// Lets gtest print just the case name when it describes a parameter.
void PrintTo(const Sha256Run &c, std::ostream *os) { *os << c.name; }

class DownloadSha256 : public DownloadRun, public ::testing::WithParamInterface<Sha256Run> {};

TEST_P(DownloadSha256, DecidesWhetherThePackageIsKept)
{
    const Sha256Run &c = GetParam();
    // Hex SHA-256 of the served package.
    const QString right = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    // Changes only the first hex digit, to "1" if it was "0" and to "0" otherwise. The text keeps
    // its length and always differs. For example, "a3f…" becomes "03f…" and "0b2…" becomes "1b2…".
    const QString wrong = QString(right).replace(0, 1, right.startsWith('0') ? QStringLiteral("1") : QStringLiteral("0"));
    // The MD5 is always right, so the SHA-256 alone decides each case.
    const QString vks = writeRun(url(QStringLiteral("/file/worker.deb")), md5Of(package), c.sha256Right ? right : wrong);
    // Puts the exact package where the download would land, so the installer must check a stored
    // copy as well.
    if (c.alreadyStored)
        testsupport::writeFile(farm, generalUtils::currentManifestOsKey() + QStringLiteral("/worker.deb"), package);

    const InstallerRun run = runInstaller({QStringLiteral("--report-json"), farm.filePath(QStringLiteral("report.json")), vks});

    EXPECT_EQ(run.status, c.status) << run.err.toStdString();
    const QJsonObject worker = component(readReport(), QStringLiteral("vexa-worker"));
    EXPECT_EQ(worker.value(QStringLiteral("result")).toString(), QString::fromUtf8(c.result));
    EXPECT_EQ(worker.value(QStringLiteral("digest")).toString(), QString::fromUtf8(c.digest));
    // The file is left exactly when the SHA-256 is right. This means a wrong SHA-256 also removes
    // a copy that was stored before the run.
    EXPECT_EQ(QFileInfo::exists(QDir(storage()).filePath(QStringLiteral("worker.deb"))), c.sha256Right);
    if (!c.sha256Right) {
        EXPECT_TRUE(worker.value(QStringLiteral("error")).toString().contains(QStringLiteral("SHA-256 mismatch")))
            << worker.value(QStringLiteral("error")).toString().toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("failed SHA-256 check"))) << run.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadSha256,
    ::testing::Values(Sha256Run{"RightSha256", true, false, 0, "ok", "match"},
                      Sha256Run{"RightSha256AlreadyStored", true, true, 0, "ok", "match"},
                      Sha256Run{"WrongSha256RightMd5", false, false, 3, "failed", "mismatch"},
                      Sha256Run{"WrongSha256RightMd5AlreadyStored", false, true, 3, "failed", "mismatch"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DownloadFaults, TwoComponentsWithOneFileNameAreAManifestErrorBeforeAnyFetch)
{
    // Snapshot of the request log. Equality afterwards proves the run made no request at all.
    const QString log = served->filePath(QStringLiteral("requests.log"));
    const QByteArray before = testsupport::readFile(log);
    // vexa-worker's package has the same file name as vexa-core's, from another folder.
    const QString vks = writeRun(url(QStringLiteral("/redirect/core.deb")), md5Of(package));
    const QString reportPath = farm.filePath(QStringLiteral("report.json"));

    const InstallerRun run = runInstaller({QStringLiteral("--report-json"), reportPath, vks});

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("components vexa-core and vexa-worker both download to 'core.deb'")))
        << run.err.toStdString();
    EXPECT_EQ(testsupport::readFile(log), before) << "something was fetched";
    // The storage directory is not even created when the manifest is rejected.
    EXPECT_FALSE(QFileInfo::exists(storage()));
    EXPECT_EQ(readReport().value(QStringLiteral("exit_status")).toInt(), 1);
    const QJsonArray errors = readReport().value(QStringLiteral("errors")).toArray();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.at(0).toString().contains(QStringLiteral("components vexa-core and vexa-worker both download to 'core.deb'")))
        << errors.at(0).toString().toStdString();
}

TEST_F(DownloadFaults, RunRefusedForMissingRightsStillWritesItsReport)
{
    const QString vks = writeRun(url(QStringLiteral("/file/worker.deb")), md5Of(package));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The privilege check reads this name, so "nobody" makes the run refuse to start.
    env.insert(QStringLiteral("LOGNAME"), QStringLiteral("nobody"));
    process.setProcessEnvironment(env);
    process.start(testsupport::buildDir() + QStringLiteral("/src/vexaInstaller"),
                  {QStringLiteral("--report-json"), farm.filePath(QStringLiteral("report.json")), vks});
    ASSERT_TRUE(process.waitForFinished(60000));

    EXPECT_EQ(process.exitCode(), 1);
    const QJsonObject report = readReport();
    EXPECT_EQ(report.value(QStringLiteral("exit_status")).toInt(), 1);
    EXPECT_EQ(report.value(QStringLiteral("group")).toString(), QStringLiteral("d"));
    // The default of true makes a missing field fail the check instead of reading as false.
    EXPECT_FALSE(report.value(QStringLiteral("interrupted")).toBool(true));
    EXPECT_TRUE(report.value(QStringLiteral("components")).toArray().isEmpty());
    EXPECT_EQ(report.value(QStringLiteral("errors")).toArray(), QJsonArray{QStringLiteral("Not run as root")});
    EXPECT_FALSE(QFileInfo::exists(storage()));
}

// Ctrl-C and SIGTERM stop a run the same way.
class DownloadInterrupt : public DownloadRun, public ::testing::WithParamInterface<int> {};

TEST_P(DownloadInterrupt, EndsTheRunWithTheInterruptedStatusAndSaysSoInTheReport)
{
    // vexa-core is served normally, and vexa-worker's route stalls, so the run is caught waiting
    // mid-download.
    const QString vks = writeRun(url(QStringLiteral("/stall/worker.deb")), md5Of(package));
    const QString reportPath = farm.filePath(QStringLiteral("report.json"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOGNAME"), QStringLiteral("root"));
    process.setProcessEnvironment(env);
    process.start(testsupport::buildDir() + QStringLiteral("/src/vexaInstaller"),
                  {QStringLiteral("--report-json"), reportPath, vks});
    ASSERT_TRUE(process.waitForStarted());
    // Interrupt once the good package is in place and the other one hangs on the silent server.
    const QString verified = storage() + QStringLiteral("/core.deb");
    // Polls up to 200 × 50 ms = 10 s. Once core.deb exists, the run is past the first package and
    // waiting on the second.
    for (int i = 0; i < 200 && !QFileInfo::exists(verified); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(QFileInfo::exists(verified));
    ::kill(pid_t(process.processId()), GetParam());
    ASSERT_TRUE(process.waitForFinished(30000));

    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // A normal exit with code 5 shows the installer handled the signal itself rather than being
    // ended by it.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 5) << err.toStdString();
    const QString name = GetParam() == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
    EXPECT_TRUE(err.contains(QStringLiteral("Caught %1").arg(name))) << err.toStdString();
    EXPECT_TRUE(err.endsWith(QStringLiteral("Download Interrupted\n"))) << err.toStdString();
    const QJsonObject report = readReport();
    EXPECT_TRUE(report.value(QStringLiteral("interrupted")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("exit_status")).toInt(), 5);
    EXPECT_EQ(report.value(QStringLiteral("errors")).toArray(),
              QJsonArray{QStringLiteral("Stopped by %1 during the downloads").arg(name)});
    EXPECT_EQ(component(report, QStringLiteral("vexa-core")).value(QStringLiteral("result")).toString(),
              QStringLiteral("ok"));
    EXPECT_EQ(component(report, QStringLiteral("vexa-worker")).value(QStringLiteral("result")).toString(),
              QStringLiteral("interrupted"));
    // The half-fetched package is not left behind under any name.
    EXPECT_EQ(QDir(storage()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("core.deb")});
}

INSTANTIATE_TEST_SUITE_P(Signals, DownloadInterrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

// A report that cannot be written never lets a run read as good: a run that did everything ends
// with 6 instead of 0, one that failed keeps its own status, and standard error says why.
struct UnwrittenReport {
    // plan adds --plan to the run, and status is the expected exit status.
    const char *name;
    bool plan;
    const char *workerUrl;
    int status;
};

void PrintTo(const UnwrittenReport &c, std::ostream *os) { *os << c.name; }

class ReportNotWritten : public DownloadRun, public ::testing::WithParamInterface<UnwrittenReport> {};

TEST_P(ReportNotWritten, EndsNonZeroAndSaysSo)
{
    const QString vks = writeRun(url(QString::fromUtf8(GetParam().workerUrl)), md5Of(package));
    // The folder does not exist, so the report file cannot be created.
    const QString reportPath = farm.filePath(QStringLiteral("no such folder/report.json"));
    QStringList args{QStringLiteral("--report-json"), reportPath, vks};
    if (GetParam().plan)
        args.prepend(QStringLiteral("--plan"));

    const InstallerRun run = runInstaller(args);

    EXPECT_EQ(run.status, GetParam().status) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("ERROR: Cannot write the JSON report '%1': ").arg(reportPath)))
        << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(reportPath));
}

// A good run and a plan both end with 6 instead of 0. The failed run keeps its 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportNotWritten,
    ::testing::Values(UnwrittenReport{"GoodRun", false, "/file/worker.deb", 6},
                      UnwrittenReport{"FailedRunKeepsItsStatus", false, "/file/missing.deb", 3},
                      UnwrittenReport{"Plan", true, "/file/worker.deb", 6}),
    [](const auto &info) { return std::string(info.param.name); });

// A run interrupted mid-body keeps the bytes it got, and the next run asks the server only for the
// rest: by Ctrl-C (the worker is aborted) or by a kill that gives the installer no chance at all.
struct Interruption {
    const char *name;
    int signal;
};

void PrintTo(const Interruption &c, std::ostream *os) { *os << c.name; }

class DownloadResume : public DownloadRun, public ::testing::WithParamInterface<Interruption> {};

TEST_P(DownloadResume, NextRunFetchesOnlyTheRest)
{
    // The ranged route sends half of the file to a request without Range, then falls silent. A
    // file of its own per case keeps the server's log lines of the cases apart.
    const QString name = QStringLiteral("resume-%1.deb").arg(QString::fromLatin1(GetParam().name));
    testsupport::writeFile(*served, name, package);
    const QString path = QStringLiteral("/ranged/") + name;
    const QString vks = writeRun(url(path), md5Of(package));
    const QString reportPath = farm.filePath(QStringLiteral("report.json"));
    const QString stored = storage() + QLatin1Char('/') + name;
    // Where the test expects the kept bytes: a hidden ".<name>.<md5>.part" file in the storage
    // directory.
    const QString kept = storage() + QStringLiteral("/.%1.%2.part").arg(name, md5Of(package));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOGNAME"), QStringLiteral("root"));
    process.setProcessEnvironment(env);
    process.start(testsupport::buildDir() + QStringLiteral("/src/vexaInstaller"),
                  {QStringLiteral("--report-json"), reportPath, vks});
    ASSERT_TRUE(process.waitForStarted());
    // Waits up to 400 × 50 ms = 20 s for at least 64 KiB to be kept. The ranged route sends half
    // of the 307200 bytes and then stalls, so the signal arrives while the installer is waiting.
    for (int i = 0; i < 400 && QFileInfo(kept).size() < 65536; ++i)
        QThread::msleep(50);
    ASSERT_GE(QFileInfo(kept).size(), 65536);
    ::kill(pid_t(process.processId()), GetParam().signal);
    ASSERT_TRUE(process.waitForFinished(30000));
    if (GetParam().signal == SIGINT) {
        EXPECT_EQ(process.exitCode(), 5);
        EXPECT_EQ(component(readReport(), QStringLiteral("vexa-worker")).value(QStringLiteral("result")).toString(),
                  QStringLiteral("interrupted"));
    }
    // The kept bytes must be a proper, non-empty prefix of the package, and the final name must
    // not exist yet.
    const qint64 keptSize = QFileInfo(kept).size();
    ASSERT_GT(keptSize, 0);
    ASSERT_LT(keptSize, package.size());
    EXPECT_EQ(testsupport::readFile(kept), package.left(int(keptSize)));
    EXPECT_FALSE(QFileInfo::exists(stored));

    const InstallerRun run = runInstaller({QStringLiteral("--report-json"), reportPath, vks});

    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject worker = component(readReport(), QStringLiteral("vexa-worker"));
    EXPECT_EQ(worker.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    // Counts only the rest. For example, if 153600 of 307200 bytes were kept, then 153600 are
    // fetched.
    EXPECT_EQ(worker.value(QStringLiteral("bytes_fetched")).toInt(), package.size() - keptSize);
    EXPECT_EQ(testsupport::readFile(stored), package);
    // For example, "SENT /ranged/resume-CtrlC.deb 206 bytes=153600- 153600". This proves a ranged
    // request from the kept size got a 206 answer with exactly the remaining bytes.
    const QString sent = QStringLiteral("SENT %1 206 bytes=%2- %3").arg(path).arg(keptSize).arg(package.size() - keptSize);
    // The server logs an answer just after sending it, so the line may trail the installer's exit.
    QString requests;
    // Re-reads the log every 20 ms for up to 5 s.
    for (QDeadlineTimer deadline(5000); !deadline.hasExpired(); QThread::msleep(20)) {
        requests = QString::fromUtf8(testsupport::readFile(served->filePath(QStringLiteral("requests.log"))));
        if (requests.contains(sent + '\n'))
            break;
    }
    EXPECT_TRUE(requests.contains(sent + '\n')) << requests.toStdString();
    // Sorted, because entryList order is not part of the check. The partial file must be gone by
    // now.
    QStringList left = QDir(storage()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("core.deb"), name}));
}

INSTANTIATE_TEST_SUITE_P(Signals, DownloadResume,
                         ::testing::Values(Interruption{"CtrlC", SIGINT}, Interruption{"Killed", SIGKILL}),
                         [](const auto &info) { return std::string(info.param.name); });

// A plan as a user without rights, then the run: the plan fetches and stores nothing, and the run
// does what it said, action by action; the stored, verified package is the one it does not fetch.
TEST_F(DownloadFaults, PlanChangesNothingAndTheRunThenDoesWhatItSaid)
{
    const QString vks = writeRun(url(QStringLiteral("/file/worker.deb")), md5Of(package));
    // Stores a verified core.deb beforehand, so both the plan and the run should reuse it.
    testsupport::writeFile(farm, generalUtils::currentManifestOsKey() + QStringLiteral("/core.deb"), package);
    const QString log = served->filePath(QStringLiteral("requests.log"));
    const QByteArray requestsBefore = testsupport::readFile(log);
    // Snapshot of the storage directory, compared after the plan to show it stored nothing.
    const QStringList storedBefore = QDir(storage()).entryList(QDir::Files | QDir::Hidden);
    const QString planPath = farm.filePath(QStringLiteral("plan.json"));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOGNAME"), QStringLiteral("nobody"));  // a plan needs no root
    process.setProcessEnvironment(env);
    process.start(testsupport::buildDir() + QStringLiteral("/src/vexaInstaller"),
                  {QStringLiteral("--plan"), QStringLiteral("--report-json"), planPath, vks});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString planText = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(testsupport::readFile(log), requestsBefore) << "the plan made a request";
    EXPECT_EQ(QDir(storage()).entryList(QDir::Files | QDir::Hidden), storedBefore);
    EXPECT_TRUE(planText.contains(QStringLiteral("(stored package verified, nothing to fetch)"))) << planText.toStdString();
    // Nothing is to be fetched for core, and the worker's size is unknown before fetching, so it
    // is counted apart.
    EXPECT_TRUE(planText.contains(QStringLiteral("Bytes to fetch: 0, and 1 package(s) of unknown size"))) << planText.toStdString();

    QFile planFile(planPath);
    ASSERT_TRUE(planFile.open(QIODevice::ReadOnly));
    const QJsonObject plan = QJsonDocument::fromJson(planFile.readAll()).object();
    EXPECT_TRUE(plan.value(QStringLiteral("planned")).toBool());
    // The default of -1 makes a missing field fail instead of reading as 0.
    EXPECT_EQ(plan.value(QStringLiteral("exit_status")).toInt(-1), 0);

    const InstallerRun run = runInstaller({QStringLiteral("--report-json"), farm.filePath(QStringLiteral("report.json")), vks});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject report = readReport();
    const QJsonArray planned = plan.value(QStringLiteral("components")).toArray();
    const QJsonArray done = report.value(QStringLiteral("components")).toArray();
    // Plan and report must list the components in the same order, because they are compared index
    // by index.
    ASSERT_EQ(planned.size(), done.size());
    for (int i = 0; i < planned.size(); ++i) {
        const QJsonObject p = planned.at(i).toObject();
        const QJsonObject d = done.at(i).toObject();
        const QString name = p.value(QStringLiteral("name")).toString();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(name, d.value(QStringLiteral("name")).toString());
        EXPECT_EQ(p.value(QStringLiteral("action")), d.value(QStringLiteral("action")));
        EXPECT_EQ(p.value(QStringLiteral("version_before")), d.value(QStringLiteral("version_before")));
        EXPECT_EQ(p.value(QStringLiteral("result")).toString(), QStringLiteral("planned"));
        EXPECT_EQ(d.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        const bool reused = name == QLatin1String("vexa-core");
        // The plan gives 0 bytes to fetch for the reused core and null for the worker of unknown
        // size. The run then fetches 0 and 307200 bytes.
        EXPECT_EQ(p.value(QStringLiteral("bytes_to_fetch")), reused ? QJsonValue(0) : QJsonValue(QJsonValue::Null));
        EXPECT_EQ(d.value(QStringLiteral("bytes_fetched")).toDouble(), reused ? 0.0 : double(package.size()));
    }
}

TEST_F(DownloadFaults, PlanWithoutAKickstartOrUpgradeIsACommandLineError)
{
    // --plan alone, with no kickstart and no --upgrade, must end with the command-line error
    // status 2.
    const InstallerRun run = runInstaller({QStringLiteral("--plan")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("error: --plan needs a kickstart file or --upgrade"))) << run.err.toStdString();
}

}  // namespace
