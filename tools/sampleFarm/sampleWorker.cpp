#include "sampleWorker.h"

#include <QHostInfo>

#include "asyncRequest.h"
#include "daemonRuntime.h"
#include "recordQuery.h"

namespace samplefarm {

SampleWorker::SampleWorker(const WorkerOptions &options, QObject *parent)
    : QObject(parent),
      m_options(options),
      m_server([this](const QString &op, const QJsonArray &args, const QHostAddress &peer) {
          return handle(op, args, peer);
      })
{
    if (m_options.name.isEmpty())
        m_options.name = QHostInfo::localHostName();
    m_supervisor = vxfarm::parseEndpoint(m_options.supervisor, vxfarm::kDefaultSupervisorPort);
    connect(&m_heartbeat, &QTimer::timeout, this, &SampleWorker::heartbeat);
}

SampleWorker::~SampleWorker()
{
    for (QProcess *process : qAsConst(m_running)) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
    }
}

bool SampleWorker::start(QString *error)
{
    const QHostAddress literal(m_supervisor.host);
    m_supervisorAddresses = literal.isNull() ? QHostInfo::fromName(m_supervisor.host).addresses()
                                             : QList<QHostAddress>{literal};
    if (!m_server.listen(m_options.listenAddress, m_options.port, error))
        return false;
    if (m_options.reportedAddress.isEmpty())
        m_options.reportedAddress = vxfarm::reportedAddress(m_options.listenAddress);
    heartbeat();
    m_heartbeat.start(m_options.heartbeatMs);
    return true;
}

// Jobs run commands, so only the supervisor may hand them out.
bool SampleWorker::fromSupervisor(const QHostAddress &peer) const
{
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    const QHostAddress plain = isV4 ? QHostAddress(v4) : peer;
    for (const QHostAddress &address : m_supervisorAddresses) {
        if (address.isEqual(plain, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

QJsonObject SampleWorker::handle(const QString &operation, const QJsonArray &arguments, const QHostAddress &peer)
{
    if (operation == QLatin1String("ping"))
        return resultAnswer(vxfarm::pingLine(vxfarm::addressWithPort(m_options.reportedAddress, port(),
                                                                     vxfarm::kDefaultWorkerPort),
                                             vxfarm::localMacAddress(),
                                             {QStringLiteral("running=%1").arg(m_running.size())}));
    if (operation == QLatin1String("workerconfig"))
        return resultAnswer(m_options.config);
    if (operation == QLatin1String("run") || operation == QLatin1String("kill")) {
        if (!fromSupervisor(peer))
            return errorAnswer(QStringLiteral("only the supervisor may %1 jobs").arg(operation));
        return operation == QLatin1String("run") ? run(arguments) : kill(arguments);
    }
    return errorAnswer(QStringLiteral("'%1' is not supported by the sample worker").arg(operation));
}

QJsonObject SampleWorker::run(const QJsonArray &arguments)
{
    const QJsonObject order = arguments.at(0).toObject();
    const qint64 id = static_cast<qint64>(order.value(QLatin1String("id")).toDouble());
    const QString commandLine = valueText(order.value(QLatin1String("cmdline")));
    if (id <= 0 || commandLine.trimmed().isEmpty())
        return errorAnswer(QStringLiteral("a job needs an id and a command line"));
    if (m_running.contains(id))
        return resultAnswer(true);

    auto *process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VX_JOBID"), QString::number(id));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, id, process](int exitCode, QProcess::ExitStatus exitStatus) {
                const bool success = exitStatus == QProcess::NormalExit && exitCode == 0;
                logLine(QStringLiteral("job %1 ended with status %2").arg(id).arg(exitCode));
                m_unsentReports << QJsonObject{{QStringLiteral("id"), static_cast<double>(id)},
                                               {QStringLiteral("host"), m_options.name},
                                               {QStringLiteral("status"), success ? QStringLiteral("complete")
                                                                                  : QStringLiteral("failed")},
                                               {QStringLiteral("exitcode"), exitCode}};
                m_running.remove(id);
                process->deleteLater();
                sendReports();
            });
    connect(process, &QProcess::errorOccurred, this, [this, id, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;  // finished() follows for the other errors
        logLine(QStringLiteral("job %1 could not start: %2").arg(id).arg(process->errorString()));
        m_unsentReports << QJsonObject{{QStringLiteral("id"), static_cast<double>(id)},
                                       {QStringLiteral("host"), m_options.name},
                                       {QStringLiteral("status"), QStringLiteral("failed")},
                                       {QStringLiteral("exitcode"), -1}};
        m_running.remove(id);
        process->deleteLater();
        sendReports();
    });
    m_running.insert(id, process);
    logLine(QStringLiteral("job %1 runs: %2").arg(id).arg(commandLine));
    // Started after the answer is on its way: starting a process takes a while, and the supervisor
    // waits for the answer.
    QTimer::singleShot(0, process, [process, shell = m_options.shell, commandLine] {
        // The command line is the job's own: the worker's shell runs it as given.
        process->start(shell, {QStringLiteral("-c"), commandLine});
    });
    return resultAnswer(true);
}

QJsonObject SampleWorker::kill(const QJsonArray &arguments)
{
    const qint64 id = static_cast<qint64>(valueText(arguments.at(0)).section(QLatin1Char('.'), 0, 0).toLongLong());
    QProcess *process = m_running.value(id);
    if (process)
        process->kill();
    return resultAnswer(process != nullptr);
}

void SampleWorker::heartbeat()
{
    QStringList properties{QStringLiteral("host.worker_mode=%1").arg(m_options.workerMode)};
    properties << m_options.properties;
    const QJsonObject info{{QStringLiteral("name"), m_options.name},
                           {QStringLiteral("port"), static_cast<int>(port())},
                           {QStringLiteral("address"), m_options.reportedAddress},
                           {QStringLiteral("macaddress"), vxfarm::localMacAddress()},
                           {QStringLiteral("properties"), properties.join(QLatin1Char(','))},
                           {QStringLiteral("os"), vxfarm::osName()},
                           {QStringLiteral("version"), vxfarm::productVersion()},
                           {QStringLiteral("config"), m_options.config}};
    sendRequest(m_supervisor, QStringLiteral("registerworker"), QJsonArray{info}, m_options.requestTimeoutMs,
                this, [](const PeerAnswer &answer) {
                    if (!answer.ok)
                        logLine(QStringLiteral("registration failed: %1").arg(answer.error));
                });
    sendReports();
}

// One report at a time, in order; a report the supervisor could not be reached for is tried again
// at the next heartbeat.
void SampleWorker::sendReports()
{
    if (m_sending || m_unsentReports.isEmpty())
        return;
    m_sending = true;
    const QJsonObject report = m_unsentReports.first();
    sendRequest(m_supervisor, QStringLiteral("reportjob"), QJsonArray{report}, m_options.requestTimeoutMs, this,
                [this](const PeerAnswer &answer) {
                    m_sending = false;
                    if (!answer.reached) {
                        logLine(QStringLiteral("report not delivered: %1").arg(answer.error));
                        return;
                    }
                    if (!answer.ok)
                        logLine(QStringLiteral("report refused: %1").arg(answer.error));
                    m_unsentReports.removeFirst();
                    sendReports();
                });
}

}  // namespace samplefarm
