// The self-test of the built installer on the sample farm installed for real with dpkg: it passes on
// a healthy install, and fails naming what broke when the farm breaks underneath it. Leaves the
// machine as it found it (the fixture purges the packages and restores /etc/vx.conf).
#include "tests/support/sampleFarmFixture.h"
#include "tests/support/tempRoot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using e2e::PackagedSampleFarm;

const QString kVxConf = QStringLiteral("/etc/vx.conf");

struct Row {
    QString result;
    QString detail;
};

// The rows of the table the installer printed on standard output, by check name.
QMap<QString, Row> tableRows(const QString &out)
{
    QMap<QString, Row> rows;
    const int start = out.indexOf(QStringLiteral("-- Vexa self-test --\n"));
    if (start < 0)
        return rows;
    const QStringList lines = out.mid(start).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    static const QRegularExpression rowPattern(QStringLiteral("^(.+?)\\s{2,}(passed|failed|skipped)(?:\\s{2,}(.*))?$"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = rowPattern.match(line);
        if (match.hasMatch())
            rows.insert(match.captured(1), Row{match.captured(2), match.captured(3)});
    }
    return rows;
}

int runCommand(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool waitForPort(quint16 port)
{
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return true;
        QThread::msleep(100);
    }
    return false;
}

// Whether some process other than the installed worker's service carries the word "worker" in its
// command line (a sample daemon of a test running beside this one): the service check sees it too.
bool otherWorkerProcessRuns()
{
    QProcess ps;
    ps.start(QStringLiteral("ps"), {QStringLiteral("-eo"), QStringLiteral("args")});
    ps.waitForFinished(10000);
    static const QRegularExpression word(QStringLiteral("(^|[^A-Za-z0-9_])worker([^A-Za-z0-9_]|$)"));
    for (const QString &line : QString::fromLocal8Bit(ps.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (word.match(line).hasMatch() && !line.contains(QLatin1String("desktop")) && !line.contains(QLatin1String("grep")))
            return true;
    }
    return false;
}

class InstalledFarmSelfTest : public e2e::SampleFarmTest {};

}  // namespace

TEST_F(InstalledFarmSelfTest, PassesOnAHealthyInstallAndNamesWhatBrokeAfterwards)
{
    const QString manifest = farm->publish(QStringLiteral("7.5-1"));
    const Registration choices{{QStringLiteral("install_components"), QStringLiteral("['vexa-core', 'vexa-supervisor', 'vexa-worker']")},
                               {QStringLiteral("uninstall_components"), QStringLiteral("[]")},
                               {QStringLiteral("selected_component_group"), QStringLiteral("c")},
                               {QStringLiteral("vx_supervisor"), QStringLiteral("localhost")},
                               {QStringLiteral("vx_domain"), QStringLiteral("test.farm")},
                               {QStringLiteral("worker_mode"), QStringLiteral("service")}};
    const QString vks = farm->writeKickstart(manifest, choices);
    QTemporaryDir reports;
    const QString reportPath = reports.filePath(QStringLiteral("install.json"));

    // After the install: every check passes, in the table and under "self_test" in the JSON report.
    const e2e::InstallerRun installed = PackagedSampleFarm::runInstaller(
        {QStringLiteral("--self-test"), QStringLiteral("--report-json"), reportPath, vks});
    ASSERT_EQ(installed.status, 0) << installed.out.toStdString() << installed.err.toStdString();
    const QMap<QString, Row> afterInstall = tableRows(installed.out);
    for (const char *check : {"vexa-core version", "vexa-supervisor version", "vexa-worker version", "supervisor service",
                              "worker service", "supervisor ping", "worker ping", "worker known to supervisor", "test job"}) {
        EXPECT_EQ(afterInstall.value(QString::fromUtf8(check)).result, QStringLiteral("passed"))
            << check << "\n" << installed.out.toStdString();
    }
    const QJsonObject report = QJsonDocument::fromJson(testsupport::readFile(reportPath)).object();
    EXPECT_EQ(report.value(QStringLiteral("exit_status")).toInt(), 0);
    const QJsonArray selfTestRows = report.value(QStringLiteral("self_test")).toArray();
    ASSERT_EQ(selfTestRows.size(), afterInstall.size());
    for (const QJsonValue &row : selfTestRows)
        EXPECT_EQ(row.toObject().value(QStringLiteral("result")).toString(), QStringLiteral("passed"));

    // On demand, alone: the same verdict; and it changes nothing.
    const QByteArray confBefore = testsupport::readFile(kVxConf);
    const e2e::InstallerRun alone = PackagedSampleFarm::runInstaller({QStringLiteral("--self-test")});
    EXPECT_EQ(alone.status, 0) << alone.out.toStdString() << alone.err.toStdString();
    EXPECT_EQ(tableRows(alone.out).value(QStringLiteral("test job")).result, QStringLiteral("passed"));
    EXPECT_EQ(testsupport::readFile(kVxConf), confBefore);

    // vx.conf pointing at a supervisor that never answers: the ping fails at the farm API's
    // time-out, and the job is not tried.
    {
        QTcpServer silent;  // listens, never accepts: connections wait unanswered
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        QFile conf(kVxConf);
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write(QStringLiteral("vx_supervisor = 127.0.0.1:%1\nfarm_key_file = /etc/vexa/farm.key\n")
                       .arg(silent.serverPort())
                       .toUtf8());
        conf.close();
        const QByteArray deadConf = testsupport::readFile(kVxConf);
        const e2e::InstallerRun dead = PackagedSampleFarm::runInstaller({QStringLiteral("--self-test")});
        EXPECT_EQ(dead.status, 4) << dead.out.toStdString();
        const QMap<QString, Row> rows = tableRows(dead.out);
        EXPECT_EQ(rows.value(QStringLiteral("supervisor ping")).result, QStringLiteral("failed")) << dead.out.toStdString();
        EXPECT_TRUE(rows.value(QStringLiteral("supervisor ping")).detail.contains(QStringLiteral("did not answer within 2000 ms")))
            << dead.out.toStdString();
        EXPECT_EQ(rows.value(QStringLiteral("test job")).result, QStringLiteral("skipped")) << dead.out.toStdString();
        EXPECT_EQ(testsupport::readFile(kVxConf), deadConf);  // read, never repaired
        QFile restore(kVxConf);
        ASSERT_TRUE(restore.open(QIODevice::WriteOnly | QIODevice::Truncate));
        restore.write(confBefore);
    }

    // The worker service stopped: the worker's rows fail, and the job is not tried.
    ASSERT_EQ(runCommand(QStringLiteral("/etc/init.d/worker"), {QStringLiteral("stop")}), 0);
    const e2e::InstallerRun stopped = PackagedSampleFarm::runInstaller({QStringLiteral("--self-test")});
    EXPECT_EQ(stopped.status, 4) << stopped.out.toStdString();
    const QMap<QString, Row> stoppedRows = tableRows(stopped.out);
    EXPECT_EQ(stoppedRows.value(QStringLiteral("worker ping")).result, QStringLiteral("failed")) << stopped.out.toStdString();
    if (!otherWorkerProcessRuns()) {
        EXPECT_EQ(stoppedRows.value(QStringLiteral("worker service")).result, QStringLiteral("failed"));
        EXPECT_EQ(stoppedRows.value(QStringLiteral("worker service")).detail, QStringLiteral("worker is not running"));
    }
    EXPECT_EQ(stoppedRows.value(QStringLiteral("supervisor service")).result, QStringLiteral("passed"));
    EXPECT_EQ(stoppedRows.value(QStringLiteral("test job")).result, QStringLiteral("skipped"));

    // A worker that fails every job, in the service's place: the job check fails with the job's state.
    QProcess failingWorker;
    failingWorker.start(QStringLiteral("/opt/vexa/bin/vexa-sample-worker"),
                        {QStringLiteral("--key-file"), QStringLiteral("/etc/vexa/farm.key"), QStringLiteral("--supervisor"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("--shell"), QStringLiteral("/bin/false")});
    ASSERT_TRUE(failingWorker.waitForStarted());
    ASSERT_TRUE(waitForPort(45281));
    QThread::msleep(2500);  // one heartbeat: registered with the supervisor
    const e2e::InstallerRun failing = PackagedSampleFarm::runInstaller({QStringLiteral("--self-test")});
    failingWorker.terminate();
    failingWorker.waitForFinished(5000);
    EXPECT_EQ(failing.status, 4) << failing.out.toStdString();
    const Row job = tableRows(failing.out).value(QStringLiteral("test job"));
    EXPECT_EQ(job.result, QStringLiteral("failed")) << failing.out.toStdString();
    EXPECT_TRUE(job.detail.contains(QStringLiteral("ended 'failed'"))) << job.detail.toStdString();
}
