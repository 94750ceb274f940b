/*
 * Starts the sample farm's supervisor and worker daemons from the build for tests, and points the
 * core at them. testFarmKeyFile makes one random, owner-only key per process; useBuiltCore exports
 * it to the core, and SampleDaemon hands it to each daemon unless its arguments name another. A
 * SampleDaemon starts its program on port 0 and learns the real port from the first line the
 * daemon prints, so a port of 0 afterwards means it never came up. LoopbackSampleFarm starts the
 * supervisor, then a worker pointed at it, and is ready only once the supervisor lists that
 * worker.
 */
#include "sampleFarmProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include "vx/nativeCore.h"

namespace testsupport {

// Function-local statics make the key once, on the first call; the directory and the key are
// removed when the process exits.
QString testFarmKeyFile()
{
    static QTemporaryDir keyDir;
    static const QString path = [] {
        const QString file = keyDir.filePath(QStringLiteral("farm.key"));
        QFile key(file);
        if (key.open(QIODevice::WriteOnly)) {
            // Writes 32 random bytes as 64 hex digits and a newline. If the file cannot be opened,
            // the path is still returned, with no key in it.
            quint32 words[8];
            QRandomGenerator::system()->fillRange(words);
            key.write(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex() + '\n');
            key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        return file;
    }();
    return path;
}

void useBuiltCore()
{
    qputenv("VX_CORE_PATH", QByteArray(VX_CORE_DIR));
    qputenv("VX_FARM_KEY_FILE", testFarmKeyFile().toUtf8());
}

QString useBuiltCoreWithPrivateConf()
{
    static QTemporaryDir confDir;
    const QString path = confDir.filePath(QStringLiteral("vx.conf"));
    qputenv("VX_CONF", path.toUtf8());
    useBuiltCore();
    return path;
}

void letJobsWrite(const QTemporaryDir &dir)
{
    // Read, write and search for owner, group and others, so a job running under another account
    // can create files in it.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther
                                          | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup);
}

SampleDaemon::SampleDaemon(Kind kind, const QStringList &arguments)
{
    const QString program = kind == Kind::Supervisor ? QStringLiteral(VX_SAMPLE_SUPERVISOR)
                                                     : QStringLiteral(VX_SAMPLE_WORKER);
    m_process.setStandardErrorFile(QDir(m_logDir.path()).filePath(QStringLiteral("daemon.log")));
    QStringList keyArguments;
    if (!arguments.contains(QStringLiteral("--key-file")))
        keyArguments << QStringLiteral("--key-file") << testFarmKeyFile();
    // The tests submit for other users; the user running them administers the test farm (root too,
    // the supervisor's default administrator).
    if (kind == Kind::Supervisor && !arguments.contains(QStringLiteral("--admin"))) {
        keyArguments << QStringLiteral("--admin") << QStringLiteral("root");
        const QString user = qEnvironmentVariable("USER");
        if (!user.isEmpty() && user != QLatin1String("root"))
            keyArguments << QStringLiteral("--admin") << user;
    }
    if (kind == Kind::Worker && !arguments.contains(QStringLiteral("--job-account")))
        keyArguments << QStringLiteral("--job-account") << QStringLiteral("nobody");
    m_process.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + keyArguments + arguments);
    // The daemon announces "... listening on address:port" once it accepts connections.
    const QDeadlineTimer deadline(10000);
    QByteArray output;
    // Stops at the first full line, at the 10 s deadline, or when the daemon exits, as it does
    // when it refuses to start.
    while (!output.contains('\n') && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        // Waits at least 1 ms, so a spent deadline never becomes a zero or negative wait.
        if (m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            output += m_process.readAllStandardOutput();
    }
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    m_port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).toUInt());
}

SampleDaemon::~SampleDaemon()
{
    stop();
}

void SampleDaemon::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString SampleDaemon::endpoint() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString SampleDaemon::log() const
{
    QFile file(QDir(m_logDir.path()).filePath(QStringLiteral("daemon.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

LoopbackSampleFarm::LoopbackSampleFarm(const QString &workerName, const QStringList &workerArguments,
                       const QStringList &supervisorArguments)
    : m_workerName(workerName)
{
    // Without a supervisor port the worker is not started, and ready() stays false.
    m_supervisor = std::make_unique<SampleDaemon>(SampleDaemon::Kind::Supervisor, supervisorArguments);
    if (!m_supervisor->running())
        return;
    m_worker = std::make_unique<SampleDaemon>(
        SampleDaemon::Kind::Worker,
        QStringList{QStringLiteral("--supervisor"), m_supervisor->endpoint(), QStringLiteral("--name"), workerName,
                    QStringLiteral("--heartbeat"), QStringLiteral("500")}
            + workerArguments);
    if (!m_worker->running())
        return;
    // Ready once the supervisor lists the worker.
    useBuiltCore();
    // The core is pointed at the supervisor so it can poll hostinfo, and it stays set after
    // construction.
    vx::native::call(QStringLiteral("setsupervisor"), {m_supervisor->endpoint()});
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const QVariantList hosts =
            vx::native::call(QStringLiteral("hostinfo"), {QVariantList{}, QVariantMap{{QStringLiteral("name"), workerName}}})
                .toList();
        if (!hosts.isEmpty()) {
            m_ready = true;
            return;
        }
        QThread::msleep(50);
    }
}

quint16 unusedPort()
{
    // Port 0 lets the system pick a free port; the server closes on return, releasing it.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString waitForJobStatus(const std::function<QString()> &statusOf, const QStringList &awaited)
{
    const QDeadlineTimer deadline(20000);
    QString status;
    while (!deadline.hasExpired()) {
        status = statusOf();
        if (awaited.contains(status))
            break;
        QThread::msleep(100);
    }
    return status;
}

}  // namespace testsupport
