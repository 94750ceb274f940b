/*
 * Runs the worker side of the sample farm. It registers with the supervisor at once and then on
 * every timer tick. It answers ping and workerconfig to anyone, but takes run and kill orders only
 * from the supervisor's resolved addresses. Orders are queued in m_waiting and moved into
 * m_running up to maxJobs, each as a shell process. Every run that starts or is refused leaves a
 * report in m_unsentReports. sendReports delivers those reports one at a time, in order, from the
 * heartbeat and from each job's end.
 */
#include "sampleWorker.h"

#include <QHostInfo>

#include "asyncRequest.h"
#include "daemonRuntime.h"
#include "recordQuery.h"

namespace samplefarm {

// The supervisor endpoint and the heartbeat connection are set up here, but nothing is resolved,
// listened on or sent until start() is called.
SampleWorker::SampleWorker(const WorkerOptions &options, QObject *parent)
    : QObject(parent),
      m_options(options),
      m_authenticator(options.farmKey),
      m_server([this](const QString &op, const QJsonArray &args, const QHostAddress &peer, const QString &) {
          // The server's fourth callback argument is ignored; only the operation, its arguments
          // and the peer address decide the answer.
          return handle(op, args, peer);
      })
{
    if (m_options.name.isEmpty())
        m_options.name = QHostInfo::localHostName();
    // A supervisor given without a port gets vxfarm::kDefaultSupervisorPort.
    m_supervisor = vxfarm::parseEndpoint(m_options.supervisor, vxfarm::kDefaultSupervisorPort);
    m_server.setAuthenticator(&m_authenticator);
    m_server.setMaxConnections(options.maxConnections);
    connect(&m_heartbeat, &QTimer::timeout, this, &SampleWorker::heartbeat);
}

SampleWorker::~SampleWorker()
{
    // Each process is first disconnected from this worker so its finished or error signals cannot
    // reach jobEnded while the worker is being destroyed. It is then killed, with up to one second
    // of waiting per job.
    for (JobProcess *process : qAsConst(m_running)) {
        process->disconnect(this);
        process->killGroup();
        process->waitForFinished(1000);
    }
}

bool SampleWorker::start(QString *error)
{
    // A host that is not an IP literal gives a null address and is looked up by name instead. The
    // lookup happens once, here, and fromSupervisor only ever compares against this list.
    const QHostAddress literal(m_supervisor.host);
    m_supervisorAddresses = literal.isNull() ? QHostInfo::fromName(m_supervisor.host).addresses()
                                             : QList<QHostAddress>{literal};
    if (!m_server.listen(m_options.listenAddress, m_options.port, error))
        return false;
    // The address is derived only after listen succeeds, and only when none was given.
    if (m_options.reportedAddress.isEmpty())
        m_options.reportedAddress = vxfarm::reportedAddress(m_options.listenAddress);
    // One registration goes out right away, so the supervisor does not have to wait a full
    // heartbeatMs for the first one.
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
    // The ping line carries the reported address with this worker's actual listening port and the
    // number of running jobs, for example running=2.
    if (operation == QLatin1String("ping"))
        return resultAnswer(vxfarm::pingLine(vxfarm::addressWithPort(m_options.reportedAddress, port(),
                                                                     vxfarm::kDefaultWorkerPort),
                                             vxfarm::localMacAddress(),
                                             {QStringLiteral("running=%1").arg(m_running.size())}));
    if (operation == QLatin1String("workerconfig"))
        return resultAnswer(m_options.config);
    // Only run and kill are checked against the peer. Ping and workerconfig answer any peer the
    // server lets through.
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
    // The id arrives as a JSON number. A missing or non-number id reads as 0 and is refused by the
    // check below, as is a negative one.
    const qint64 id = static_cast<qint64>(order.value(QLatin1String("id")).toDouble());
    const QString commandLine = valueText(order.value(QLatin1String("cmdline")));
    if (id <= 0 || commandLine.trimmed().isEmpty())
        return errorAnswer(QStringLiteral("a job needs an id and a command line"));
    // A repeated order for an id that is running or already waiting is answered true without being
    // queued again.
    if (m_running.contains(id))
        return resultAnswer(true);
    for (const QJsonObject &waiting : qAsConst(m_waiting)) {
        if (static_cast<qint64>(waiting.value(QLatin1String("id")).toDouble()) == id)
            return resultAnswer(true);
    }
    // Every accepted order is queued, even when a slot is free. Whether it starts is decided later
    // in startWaitingJobs. For example, with maxJobs 4 and 4 running, it is only logged as
    // waiting.
    m_waiting << order;
    if (m_running.size() >= m_options.maxJobs)
        logLine(QStringLiteral("job %1 waits: %2 jobs are running").arg(id).arg(m_running.size()));
    // Started after the answer is on its way: starting a process takes a while, and the supervisor
    // waits for the answer.
    QTimer::singleShot(0, this, &SampleWorker::startWaitingJobs);
    return resultAnswer(true);
}

void SampleWorker::startWaitingJobs()
{
    // The queue is drained in arrival order until maxJobs are running. This runs from the deferred
    // call in run and again after every job ends.
    while (m_running.size() < m_options.maxJobs && !m_waiting.isEmpty())
        startJob(m_waiting.takeFirst());
}

void SampleWorker::startJob(const QJsonObject &order)
{
    const qint64 id = static_cast<qint64>(order.value(QLatin1String("id")).toDouble());
    const QString commandLine = valueText(order.value(QLatin1String("cmdline")));
    const QString user = valueText(order.value(QLatin1String("user")));
    // Which dispatch of the job this run is; the report names it, so the supervisor can tell the
    // report of a run it took back from that of the job's next run.
    const QJsonValue attempt = order.value(QLatin1String("attempt"));
    JobAccount account;
    QString problem;
    // When no account can be chosen, the job is reported failed with exit code -1 and never runs.
    // The slot stays free for the next waiting order.
    if (!chooseJobAccount(user, m_options.jobAccount, &account, &problem)) {
        logLine(QStringLiteral("job %1 refused: %2").arg(id).arg(problem));
        m_unsentReports << QJsonObject{{QStringLiteral("id"), static_cast<double>(id)},
                                       {QStringLiteral("host"), m_options.name},
                                       {QStringLiteral("status"), QStringLiteral("failed")},
                                       {QStringLiteral("exitcode"), -1},
                                       {QStringLiteral("attempt"), attempt}};
        sendReports();
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VX_JOBID"), QString::number(id));
    // The process is a child of this worker. It is deleted later in jobEnded, not here.
    auto *process = new JobProcess(account, environment, this);
    process->setStandardOutputFile(QProcess::nullDevice());
    // What the job writes on standard error goes to the log line by line, escaped like any peer text.
    connect(process, &QProcess::readyReadStandardError, this, [id, process] {
        process->setReadChannel(QProcess::StandardError);
        while (process->canReadLine()) {
            // The read is bounded, so one very long line cannot be read in a single pass.
            const QString line = QString::fromLocal8Bit(process->readLine(4096)).trimmed();
            logLine(QStringLiteral("job %1: %2").arg(id).arg(line));
        }
        // A partial line that has reached 4096 bytes with no newline is logged as a raw chunk.
        // Without this, a job that never writes a newline would never reach the log.
        if (process->bytesAvailable() >= 4096)
            logLine(QStringLiteral("job %1: %2").arg(id).arg(QString::fromLocal8Bit(process->read(4096))));
    });
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, id, attempt, process](int exitCode, QProcess::ExitStatus exitStatus) {
                logLine(QStringLiteral("job %1 ended with status %2").arg(id).arg(exitCode));
                jobEnded(id, attempt, process, exitStatus == QProcess::NormalExit && exitCode == 0, exitCode);
            });
    // A failed start gives no finished signal, so this is the only path to jobEnded for that case.
    connect(process, &QProcess::errorOccurred, this, [this, id, attempt, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;  // finished() follows for the other errors
        logLine(QStringLiteral("job %1 could not start: %2").arg(id).arg(process->errorString()));
        jobEnded(id, attempt, process, false, -1);
    });
    // The job is entered in m_running before start, so a start failure reported from inside
    // start() still finds it there.
    m_running.insert(id, process);
    logLine(QStringLiteral("job %1 runs as %2: %3")
                .arg(id)
                .arg(account.switchAccount ? account.name : QStringLiteral("the worker's account"), commandLine));
    // The command line is the job's own: the worker's shell runs it as given.
    process->start(m_options.shell, {QStringLiteral("-c"), commandLine});
}

void SampleWorker::jobEnded(qint64 id, const QJsonValue &attempt, JobProcess *process, bool success, int exitCode)
{
    // Success means a normal exit with code 0. A crash or any non-zero code is reported as failed,
    // together with the code and the attempt that was dispatched.
    m_unsentReports << QJsonObject{{QStringLiteral("id"), static_cast<double>(id)},
                                   {QStringLiteral("host"), m_options.name},
                                   {QStringLiteral("status"), success ? QStringLiteral("complete")
                                                                      : QStringLiteral("failed")},
                                   {QStringLiteral("exitcode"), exitCode},
                                   {QStringLiteral("attempt"), attempt}};
    // The entry is removed only while the map still holds this very process for the id. An entry
    // for the same id under another process is left in place.
    if (m_running.value(id) == process)
        m_running.remove(id);
    process->deleteLater();
    sendReports();
    // Sending comes before refilling, so this job's report is queued ahead of the reports of any
    // jobs started now.
    startWaitingJobs();
}

QJsonObject SampleWorker::kill(const QJsonArray &arguments)
{
    // The id is read as text up to the first dot, so "12" and "12.0" both name job 12. Text that
    // is not a number gives 0.
    const qint64 id = static_cast<qint64>(valueText(arguments.at(0)).section(QLatin1Char('.'), 0, 0).toLongLong());
    for (int i = 0; i < m_waiting.size(); ++i) {
        if (static_cast<qint64>(m_waiting.at(i).value(QLatin1String("id")).toDouble()) == id) {
            // A job killed while still waiting is just dropped from the queue. No report is queued
            // for it.
            m_waiting.removeAt(i);
            return resultAnswer(true);
        }
    }
    JobProcess *process = m_running.value(id);
    if (process)
        process->killGroup();
    return resultAnswer(process != nullptr);
}

void SampleWorker::heartbeat()
{
    // The worker mode always comes first, followed by the extra properties, all joined with
    // commas.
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
    sendRequest(m_supervisor, QStringLiteral("registerworker"), QJsonArray{info}, m_options.farmKey,
                m_options.requestTimeoutMs, this, [](const PeerAnswer &answer) {
                    if (!answer.ok)
                        logLine(QStringLiteral("registration failed: %1").arg(answer.error));
                });
    // Each heartbeat also retries any report left undelivered.
    sendReports();
}

// One report at a time, in order; a report the supervisor could not be reached for is tried again
// at the next heartbeat.
void SampleWorker::sendReports()
{
    // The flag keeps a single report in flight, so reports arrive in queue order.
    if (m_sending || m_unsentReports.isEmpty())
        return;
    m_sending = true;
    const QJsonObject report = m_unsentReports.first();
    sendRequest(m_supervisor, QStringLiteral("reportjob"), QJsonArray{report}, m_options.farmKey,
                m_options.requestTimeoutMs, this,
                [this](const PeerAnswer &answer) {
                    m_sending = false;
                    // An unreached supervisor leaves the report at the head of the queue. It is
                    // retried on the next call, whether from a heartbeat or from a job ending.
                    if (!answer.reached) {
                        logLine(QStringLiteral("report not delivered: %1").arg(answer.error));
                        return;
                    }
                    // A report the supervisor reached but refused is only logged. It is dropped
                    // like a delivered one, so it cannot block the reports behind it.
                    if (!answer.ok)
                        logLine(QStringLiteral("report refused: %1").arg(answer.error));
                    m_unsentReports.removeFirst();
                    sendReports();
                });
}

}  // namespace samplefarm
