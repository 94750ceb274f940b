/*
 * Keeps registered worker hosts and submitted jobs in memory and answers the line server's
 * requests by operation name. handle routes each request to a member that reads or changes
 * m_hosts, m_jobs, m_attempts and the client-token tables, and passes any other operation to the
 * administration object. Submitted jobs start pending. A 200 ms timer and zero-delay single shots
 * run dispatchPendingJobs, which gives each pending job a running subjob on a chosen host and
 * sends that worker a "run" order. The job reaches a final status through reportjob, kill or the
 * worker going silent, and finishJob records that status. start must succeed before either timer
 * runs.
 */
#include "sampleSupervisor.h"

#include <QDateTime>

#include "asyncRequest.h"
#include "daemonRuntime.h"
#include "recordQuery.h"
#include "vx/core/farmProtocol.h"

namespace samplefarm {

namespace {

// Fields holding nested lists: withAskedLists drops each of them from a jobinfo or hostinfo answer
// unless the fields argument names it.
const QStringList kJobLists{QStringLiteral("agenda"), QStringLiteral("subjobs"), QStringLiteral("callbacks")};
const QStringList kHostLists{QStringLiteral("subjobs")};
// Orders to one worker that may wait for their answer at once; the rest wait for the next round.
constexpr int kMaxOrdersInFlight = 4;
// Client tokens of submissions kept for answering retries, and the longest token taken.
constexpr int kMaxRememberedSubmissions = 10000;
constexpr int kMaxClientTokenLength = 128;

// Unix seconds from the system clock. Every time field written here uses it, so differences such
// as timecumulative are in seconds.
qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// After one of these statuses a job never changes again: finishJob ignores it, kill skips it, and
// makeRoomForJobs may evict only such jobs.
bool isFinal(const QString &status)
{
    return status == QLatin1String("complete") || status == QLatin1String("failed")
        || status == QLatin1String("killed");
}

// Job identifiers arrive as numbers or texts; subjob identifiers ("12.0") name their job.
QList<qint64> jobIds(const QJsonArray &arguments)
{
    // Example: arguments [12, ["13.0", "x"]] yield 12 and 13. The text before the first dot is
    // parsed, "x" fails toLongLong and is dropped, and duplicates are kept.
    QList<qint64> ids;
    for (const QJsonValue &argument : arguments) {
        const QJsonArray values = argument.isArray() ? argument.toArray() : QJsonArray{argument};
        for (const QJsonValue &value : values) {
            bool ok = false;
            const qint64 id = valueText(value).section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
            if (ok)
                ids << id;
        }
    }
    return ids;
}

}  // namespace

SampleSupervisor::SampleSupervisor(const SupervisorOptions &options, QObject *parent)
    : QObject(parent),
      m_options(options),
      m_authenticator(options.farmKey),
      m_administration(options.administrators, options.pipelineVariables),
      m_server([this](const QString &op, const QJsonArray &args, const QHostAddress &peer, const QString &caller) {
          return handle(op, args, peer, caller);
      })
{
    // The server checks requests with the member authenticator, which is built before m_server
    // because of the member order. The timers are connected here but run only once start()
    // succeeds.
    m_server.setAuthenticator(&m_authenticator);
    m_server.setMaxConnections(options.maxConnections);
    connect(&m_dispatchTimer, &QTimer::timeout, this, &SampleSupervisor::dispatchPendingJobs);
    connect(&m_livenessTimer, &QTimer::timeout, this, &SampleSupervisor::markSilentHostsDown);
}

// If listen fails, returns false with the error it left, and no timer starts.
bool SampleSupervisor::start(QString *error)
{
    if (!m_server.listen(m_options.listenAddress, m_options.port, error))
        return false;
    // The reported address is derived only after listening succeeds, because it uses port(), the
    // server's own port.
    if (m_options.reportedAddress.isEmpty())
        m_options.reportedAddress = vxfarm::addressWithPort(vxfarm::reportedAddress(m_options.listenAddress), port(),
                                                    vxfarm::kDefaultSupervisorPort);
    // Pending jobs are retried every 200 ms and host silence is checked every second.
    m_dispatchTimer.start(200);
    m_livenessTimer.start(1000);
    return true;
}

// Fixed operations are answered here. Any other operation goes to the administration object with a
// snapshot of the host records, and is unsupported only if that yields no answer.
QJsonObject SampleSupervisor::handle(const QString &operation, const QJsonArray &arguments,
                                     const QHostAddress &peer, const QString &caller)
{
    if (operation == QLatin1String("ping"))
        return ping();
    if (operation == QLatin1String("supervisorconfig"))
        return resultAnswer(QJsonObject{{QStringLiteral("vx_domain"), m_options.domain},
                                        {QStringLiteral("supervisor_port"), QString::number(port())}});
    if (operation == QLatin1String("registerworker"))
        return registerWorker(arguments, peer);
    if (operation == QLatin1String("submit"))
        return submit(arguments, caller);
    if (operation == QLatin1String("jobinfo"))
        return jobInfo(arguments);
    if (operation == QLatin1String("hostinfo"))
        return hostInfo(arguments);
    if (operation == QLatin1String("workerconfig"))
        return workerConfig(arguments);
    if (operation == QLatin1String("reportjob"))
        return reportJob(arguments);
    if (operation == QLatin1String("kill"))
        return killJobs(arguments);
    if (operation == QLatin1String("remove"))
        return removeJobs(arguments);
    if (operation == QLatin1String("currenttime"))
        return resultAnswer(static_cast<double>(now()));
    if (operation == QLatin1String("version"))
        return resultAnswer(vxfarm::productVersion());
    QList<QJsonObject> hosts;
    for (const HostEntry &host : m_hosts)
        hosts << host.record;
    if (const std::optional<QJsonObject> answer = m_administration.handle(operation, arguments, caller, hosts)) {
        // An aggressive lock takes the processors from the jobs running on them at once.
        if (operation == QLatin1String("workerlock") && answer->contains(QLatin1String("result"))
            && valueText(arguments.at(1)).split(QLatin1Char(',')).contains(QStringLiteral("host.lock_mode=aggressive"))) {
            for (const QJsonValue &name : answer->value(QLatin1String("result")).toArray()) {
                if (m_administration.isLocked(name.toString()))
                    purgeJobsOn(name.toString());
            }
        }
        return *answer;
    }
    return errorAnswer(QStringLiteral("'%1' is not supported by the sample supervisor").arg(operation));
}

QJsonObject SampleSupervisor::ping() const
{
    // The hosts count includes only active hosts and running counts only running jobs, while jobs
    // counts the whole table, finished jobs included. Each comparison adds 0 or 1.
    int active = 0;
    for (const HostEntry &host : m_hosts)
        active += host.record.value(QLatin1String("state")).toString() == QLatin1String("active");
    int running = 0;
    for (const QJsonObject &job : m_jobs)
        running += job.value(QLatin1String("status")).toString() == QLatin1String("running");
    return resultAnswer(vxfarm::pingLine(m_options.reportedAddress, vxfarm::localMacAddress(),
                                         {QStringLiteral("hosts=%1").arg(active),
                                          QStringLiteral("jobs=%1").arg(m_jobs.size()),
                                          QStringLiteral("running=%1").arg(running)}));
}

// Registering again under a known name replaces the record, endpoint and config and sets the state
// back to active. ordersInFlight is kept. lastSeen is restarted only here, so markSilentHostsDown
// counts silence from the latest registration.
QJsonObject SampleSupervisor::registerWorker(const QJsonArray &arguments, const QHostAddress &peer)
{
    const QJsonObject info = arguments.at(0).toObject();
    const QString name = info.value(QLatin1String("name")).toString().trimmed();
    const int workerPort = info.value(QLatin1String("port")).toInt();
    // Port 0, a port above 65535 or a blank name is refused before anything is stored.
    if (name.isEmpty() || workerPort <= 0 || workerPort > 65535)
        return errorAnswer(QStringLiteral("a worker registers with its name and port"));
    QString address = info.value(QLatin1String("address")).toString();
    if (address.isEmpty()) {
        bool isV4 = false;
        const quint32 v4 = peer.toIPv4Address(&isV4);
        address = isV4 ? QHostAddress(v4).toString() : peer.toString();
    }
    const bool isNew = !m_hosts.contains(name);
    HostEntry &host = m_hosts[name];
    host.record = QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("address"), address},
        {QStringLiteral("macaddress"), info.value(QLatin1String("macaddress")).toString()},
        {QStringLiteral("state"), QStringLiteral("active")},
        {QStringLiteral("properties"), info.value(QLatin1String("properties")).toString()},
        {QStringLiteral("cluster"), QStringLiteral("/")},
        {QStringLiteral("groups"), QString()},
        {QStringLiteral("resources"), QString()},
        {QStringLiteral("restrictions"), QString()},
        {QStringLiteral("os"), info.value(QLatin1String("os")).toString()},
        {QStringLiteral("version"), info.value(QLatin1String("version")).toString()},
    };
    host.workerEndpoint = QStringLiteral("%1:%2").arg(address.contains(QLatin1Char(':'))
                                                          ? QStringLiteral("[%1]").arg(address) : address)
                              .arg(workerPort);
    host.config = info.value(QLatin1String("config")).toObject();
    host.lastSeen.start();
    if (isNew)
        logLine(QStringLiteral("worker %1 registered from %2").arg(name, host.workerEndpoint));
    return resultAnswer(true);
}

QJsonObject SampleSupervisor::submit(const QJsonArray &arguments, const QString &caller)
{
    const QJsonArray jobs = arguments.at(0).toArray();
    if (jobs.isEmpty())
        return errorAnswer(QStringLiteral("no jobs to submit"));
    // submit(jobs, deferTableCreation, clientToken): a token seen before is a client retrying a
    // submission whose answer it missed; it gets the jobs stored then.
    const QString clientToken = valueText(arguments.at(2));
    // The length limit is checked before the lookup, so an over-long token is neither answered
    // from memory nor remembered.
    if (clientToken.size() > kMaxClientTokenLength)
        return errorAnswer(QStringLiteral("the client token is longer than %1 characters").arg(kMaxClientTokenLength));
    const auto earlier = m_submissions.constFind(clientToken);
    // An empty token is never looked up or remembered, so such submissions always store new jobs.
    if (!clientToken.isEmpty() && earlier != m_submissions.constEnd()) {
        QJsonArray stored;
        // Jobs evicted or removed since the first submission are left out, so a retry may get
        // fewer jobs than were stored.
        for (const qint64 id : *earlier) {
            const auto job = m_jobs.constFind(id);
            if (job != m_jobs.constEnd())
                stored.append(*job);
        }
        logLine(QStringLiteral("repeated submission: answered with its %1 stored job(s)").arg(stored.size()));
        return resultAnswer(stored);
    }
    // Check every job first, so a refused submission stores none of them.
    QString refusal;
    // Permission is checked for the whole batch before any job's content. The index in the
    // messages below is zero-based.
    if (!m_administration.maySubmit(caller, jobs, &refusal))
        return errorAnswer(refusal);
    for (int i = 0; i < jobs.size(); ++i) {
        const QJsonObject job = jobs.at(i).toObject();
        const QString prototype = job.value(QLatin1String("prototype")).toString();
        if (prototype != QLatin1String("cmdline"))
            return errorAnswer(QStringLiteral("job %1: the sample supervisor runs only \"cmdline\" jobs, not \"%2\"")
                                   .arg(i).arg(prototype));
        if (valueText(job.value(QLatin1String("package")).toObject().value(QLatin1String("cmdline"))).trimmed().isEmpty())
            return errorAnswer(QStringLiteral("job %1: the package has no cmdline").arg(i));
    }
    // Room for the whole batch is made before any job is stored, so a full table refuses all of
    // them.
    if (!makeRoomForJobs(jobs.size()))
        return errorAnswer(QStringLiteral("the job table is full: %1 jobs have not finished").arg(m_jobs.size()));
    QJsonArray stored;
    QList<qint64> storedIds;
    for (const QJsonValue &value : jobs) {
        QJsonObject job = value.toObject();
        // Ids only grow and are never reused, even after jobs are removed or evicted.
        const qint64 id = m_nextJobId++;
        // Client values are kept unless missing or null. pgrp defaults to the job's own id, so
        // each job is its own group unless told otherwise.
        const auto setDefault = [&job](const QString &key, const QJsonValue &fallback) {
            if (!job.contains(key) || job.value(key).isNull())
                job.insert(key, fallback);
        };
        job.insert(QStringLiteral("id"), static_cast<double>(id));
        setDefault(QStringLiteral("pid"), 0);
        setDefault(QStringLiteral("pgrp"), static_cast<double>(id));
        setDefault(QStringLiteral("priority"), 500);
        setDefault(QStringLiteral("cpus"), 1);
        setDefault(QStringLiteral("todo"), 1);
        setDefault(QStringLiteral("cluster"), QStringLiteral("/"));
        setDefault(QStringLiteral("hosts"), QString());
        setDefault(QStringLiteral("agenda"), QJsonArray());
        setDefault(QStringLiteral("callbacks"), QJsonArray());
        // Status, reason, subjobs and times are always overwritten, so a submitted job starts
        // pending whatever the client sent.
        job.insert(QStringLiteral("status"), QStringLiteral("pending"));
        job.insert(QStringLiteral("reason"), QString());
        job.insert(QStringLiteral("subjobs"), QJsonArray());
        job.insert(QStringLiteral("timesubmit"), static_cast<double>(now()));
        job.insert(QStringLiteral("lastupdate"), static_cast<double>(now()));
        job.insert(QStringLiteral("timestart"), 0);
        job.insert(QStringLiteral("timecomplete"), 0);
        m_jobs.insert(id, job);
        stored.append(job);
        storedIds << id;
        logLine(QStringLiteral("job %1 submitted: %2").arg(id).arg(job.value(QLatin1String("name")).toString()));
    }
    // A token is recorded only after every job is stored. The early return above means each token
    // enters m_submissionOrder once, and the 10001st token evicts the oldest.
    if (!clientToken.isEmpty()) {
        m_submissions.insert(clientToken, storedIds);
        m_submissionOrder << clientToken;
        while (m_submissionOrder.size() > kMaxRememberedSubmissions)
            m_submissions.remove(m_submissionOrder.takeFirst());
    }
    // The zero-delay shot runs after this answer returns, so new jobs need not wait up to 200 ms
    // for the timer.
    QTimer::singleShot(0, this, &SampleSupervisor::dispatchPendingJobs);
    return resultAnswer(stored);
}

// The table keeps at most jobTableSize jobs, so submitters cannot make the supervisor grow without
// bound: finished jobs make room, the oldest first; unfinished ones are never dropped.
bool SampleSupervisor::makeRoomForJobs(int count)
{
    // QMap walks ids in ascending order, so the lowest-numbered finished jobs go first, and the
    // loop stops once the batch fits. Example: a size of 10000, 9999 jobs and a batch of 3 evict
    // the first two finished jobs. Tokens in m_submissions may still name evicted ids.
    for (auto it = m_jobs.begin(); it != m_jobs.end() && m_jobs.size() + count > m_options.jobTableSize;) {
        if (isFinal(it->value(QLatin1String("status")).toString())) {
            m_attempts.remove(it.key());
            it = m_jobs.erase(it);
        }
        else
            ++it;
    }
    // False when too few jobs are finished. Any finished jobs evicted before that stay evicted.
    return m_jobs.size() + count <= m_options.jobTableSize;
}

QJsonObject SampleSupervisor::jobInfo(const QJsonArray &arguments) const
{
    const QJsonArray fields = arguments.at(0).toArray();
    const QJsonObject filters = arguments.at(1).toObject();
    const QJsonObject options = arguments.at(2).toObject();
    QList<QJsonObject> found;
    QString error;
    for (const QJsonObject &job : m_jobs) {
        bool matches = false;
        // The first malformed filter ends the whole query with its reason, even if earlier jobs
        // matched.
        if (!matchesFilters(job, filters, &matches, &error))
            return errorAnswer(error);
        if (matches)
            found << withAskedLists(job, kJobLists, fields);
    }
    // Ordering comes after filtering and before the limit, so the limit keeps the first jobs in
    // the asked order.
    if (!orderRecords(&found, options.value(QLatin1String("orderby")).toString(), &error))
        return errorAnswer(error);
    bool limited = false;
    // The limit applies only if it parses as an integer and is not negative. "0" gives an empty
    // answer, while "-1" or a non-number gives every match.
    const int limit = valueText(options.value(QLatin1String("limit"))).toInt(&limited);
    QJsonArray answer;
    for (const QJsonObject &job : found) {
        if (limited && limit >= 0 && answer.size() >= limit)
            break;
        answer.append(job);
    }
    return resultAnswer(answer);
}

// Collects only running subjobs of any job whose host field equals the name. This list is rebuilt
// on every hostinfo request and not stored in the host record.
QJsonArray SampleSupervisor::subjobsOnHost(const QString &host) const
{
    QJsonArray subjobs;
    for (const QJsonObject &job : m_jobs) {
        for (const QJsonValue &subjob : job.value(QLatin1String("subjobs")).toArray()) {
            const QJsonObject record = subjob.toObject();
            if (record.value(QLatin1String("host")).toString() == host
                && record.value(QLatin1String("status")).toString() == QLatin1String("running"))
                subjobs.append(record);
        }
    }
    return subjobs;
}

QJsonObject SampleSupervisor::hostInfo(const QJsonArray &arguments) const
{
    const QJsonArray fields = arguments.at(0).toArray();
    const QJsonObject filters = arguments.at(1).toObject();
    QJsonArray answer;
    QString error;
    for (const HostEntry &host : m_hosts) {
        // decorateHost adds the administration's view to a copy of the record, and the subjobs
        // list is attached before filtering, so filters can test both. Hosts come in name order,
        // with no ordering or limit options.
        QJsonObject record = m_administration.decorateHost(host.record);
        record.insert(QStringLiteral("subjobs"), subjobsOnHost(record.value(QLatin1String("name")).toString()));
        bool matches = false;
        if (!matchesFilters(record, filters, &matches, &error))
            return errorAnswer(error);
        if (matches)
            answer.append(withAskedLists(record, kHostLists, fields));
    }
    return resultAnswer(answer);
}

QJsonObject SampleSupervisor::workerConfig(const QJsonArray &arguments) const
{
    const QString name = valueText(arguments.at(0));
    const auto host = m_hosts.constFind(name);
    if (host == m_hosts.constEnd())
        return errorAnswer(QStringLiteral("unknown worker '%1'").arg(name));
    // The config is the one sent at the latest registration.
    return resultAnswer(host->config);
}

QString SampleSupervisor::chooseHost(const QJsonObject &job) const
{
    const QStringList wanted = valueText(job.value(QLatin1String("hosts")))
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Hosts are tried in name order and the first eligible one wins. A host is skipped when it is
    // not active, is locked, or has four orders unanswered.
    for (auto it = m_hosts.cbegin(); it != m_hosts.cend(); ++it) {
        if (it->record.value(QLatin1String("state")).toString() != QLatin1String("active")
            || it->ordersInFlight >= kMaxOrdersInFlight || m_administration.isLocked(it.key()))
            continue;
        if (wanted.isEmpty())
            return it.key();
        // A job names its hosts by host name or by address, as the farm knows them.
        const QString address = it->record.value(QLatin1String("address")).toString();
        for (const QString &name : wanted) {
            if (name.trimmed() == it.key() || name.trimmed() == address)
                return it.key();
        }
    }
    return {};
}

void SampleSupervisor::dispatchPendingJobs()
{
    // Jobs are tried in id order. A job that finds no host keeps its pending status and only its
    // reason changes, so the next round tries it again.
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
        QJsonObject &job = it.value();
        if (job.value(QLatin1String("status")).toString() != QLatin1String("pending"))
            continue;
        const QString hostName = chooseHost(job);
        if (hostName.isEmpty()) {
            job.insert(QStringLiteral("reason"), QStringLiteral("no matching active host"));
            continue;
        }
        const qint64 id = it.key();
        // A subjob record carries every field a supervisor's does.
        const QJsonObject subjob{{QStringLiteral("id"), 0},
                                 {QStringLiteral("pid"), static_cast<double>(id)},
                                 {QStringLiteral("host"), hostName},
                                 {QStringLiteral("status"), QStringLiteral("running")},
                                 {QStringLiteral("count"), 1},
                                 {QStringLiteral("retry"), 0},
                                 {QStringLiteral("allocations"), QString()},
                                 {QStringLiteral("data"), QString()},
                                 {QStringLiteral("package"), QJsonObject()},
                                 {QStringLiteral("result"), QString()},
                                 {QStringLiteral("resultpackage"), QJsonObject()},
                                 {QStringLiteral("slots"), 1},
                                 {QStringLiteral("timecumulative"), 0},
                                 {QStringLiteral("timesubmit"), job.value(QLatin1String("timesubmit"))},
                                 {QStringLiteral("timestart"), static_cast<double>(now())},
                                 {QStringLiteral("timecomplete"), 0},
                                 {QStringLiteral("lastupdate"), static_cast<double>(now())}};
        // The job is marked running before the order is sent, so a later round in the same event
        // loop turn or before the answer arrives does not send it again.
        job.insert(QStringLiteral("status"), QStringLiteral("running"));
        job.insert(QStringLiteral("reason"), QString());
        job.insert(QStringLiteral("subjobs"), QJsonArray{subjob});
        job.insert(QStringLiteral("timestart"), static_cast<double>(now()));
        job.insert(QStringLiteral("lastupdate"), static_cast<double>(now()));
        const QJsonObject order{{QStringLiteral("id"), static_cast<double>(id)},
                                {QStringLiteral("cmdline"),
                                 job.value(QLatin1String("package")).toObject().value(QLatin1String("cmdline"))},
                                {QStringLiteral("user"), job.value(QLatin1String("user"))},
                                {QStringLiteral("attempt"), ++m_attempts[id]}};
        logLine(QStringLiteral("job %1 dispatched to %2").arg(id).arg(hostName));
        // The entry exists, since chooseHost returned its name.
        HostEntry &host = m_hosts[hostName];
        ++host.ordersInFlight;
        const vxfarm::Endpoint worker = vxfarm::parseEndpoint(host.workerEndpoint, vxfarm::kDefaultWorkerPort);
        sendRequest(worker, QStringLiteral("run"), QJsonArray{order}, m_options.farmKey, m_options.requestTimeoutMs,
                    this,
                    [this, id, hostName](const PeerAnswer &answer) {
                        // The host is looked up again because the callback runs later. The count
                        // is clamped at zero, and a dispatch round follows because this host may
                        // have room again.
                        auto host = m_hosts.find(hostName);
                        if (host != m_hosts.end())
                            host->ordersInFlight = qMax(0, host->ordersInFlight - 1);
                        QTimer::singleShot(0, this, &SampleSupervisor::dispatchPendingJobs);
                        // A successful order leaves the job running until the worker sends
                        // reportjob.
                        if (answer.ok)
                            return;
                        // A worker that was reached but refused the order fails the job, with the
                        // worker's error as the reason.
                        if (answer.reached) {
                            finishJob(id, QStringLiteral("failed"), {{QStringLiteral("reason"), answer.error}});
                            return;
                        }
                        // The worker is gone: the job waits for another chance.
                        logLine(QStringLiteral("job %1: worker %2 unreachable: %3").arg(id).arg(hostName, answer.error));
                        // Whether it is down is for its heartbeat to tell.
                        auto job = m_jobs.find(id);
                        // The job goes back to pending only if it is still running, since a kill
                        // or report may have finished it meanwhile. m_attempts is not lowered, so
                        // the next dispatch gets a new attempt number.
                        if (job != m_jobs.end() && job->value(QLatin1String("status")).toString() == QLatin1String("running")) {
                            job->insert(QStringLiteral("status"), QStringLiteral("pending"));
                            job->insert(QStringLiteral("subjobs"), QJsonArray());
                        }
                    });
    }
}

void SampleSupervisor::finishJob(qint64 id, const QString &status, const QJsonObject &extra)
{
    auto job = m_jobs.find(id);
    // Unknown and already-final jobs are left alone, so the first final status wins, for example a
    // kill followed by a late report.
    if (job == m_jobs.end() || isFinal(job->value(QLatin1String("status")).toString()))
        return;
    job->insert(QStringLiteral("status"), status);
    job->insert(QStringLiteral("timecomplete"), static_cast<double>(now()));
    job->insert(QStringLiteral("lastupdate"), static_cast<double>(now()));
    // Extra keys such as reason or exitcode are written after status and times, so they would
    // overwrite those if named the same.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        job->insert(it.key(), it.value());
    QJsonArray subjobs = job->value(QLatin1String("subjobs")).toArray();
    for (int i = 0; i < subjobs.size(); ++i) {
        QJsonObject subjob = subjobs.at(i).toObject();
        subjob.insert(QStringLiteral("status"), status);
        subjob.insert(QStringLiteral("timecomplete"), static_cast<double>(now()));
        subjob.insert(QStringLiteral("lastupdate"), static_cast<double>(now()));
        // The run time in seconds is clamped at zero. Example: timestart 1000 and now 1042 give
        // 42. timestart is stored as a JSON double, hence the conversion through QVariant.
        subjob.insert(QStringLiteral("timecumulative"),
                      static_cast<double>(qMax<qint64>(0, now() - subjob.value(QLatin1String("timestart")).toVariant().toLongLong())));
        subjobs.replace(i, subjob);
    }
    job->insert(QStringLiteral("subjobs"), subjobs);
    logLine(QStringLiteral("job %1 %2").arg(id).arg(status));
}

QJsonObject SampleSupervisor::reportJob(const QJsonArray &arguments)
{
    const QJsonObject report = arguments.at(0).toObject();
    // The id arrives as a JSON number and is truncated to an integer.
    const qint64 id = static_cast<qint64>(report.value(QLatin1String("id")).toDouble());
    const QString host = report.value(QLatin1String("host")).toString();
    const QString status = report.value(QLatin1String("status")).toString();
    const auto job = m_jobs.constFind(id);
    if (job == m_jobs.constEnd())
        return errorAnswer(QStringLiteral("unknown job %1").arg(id));
    // Only the worker the job was given to may report on it.
    const QJsonArray subjobs = job->value(QLatin1String("subjobs")).toArray();
    // A pending job has no subjobs, so every report on it is refused. A finished job keeps its
    // subjobs, so a report from its host passes this check and is answered true while finishJob
    // changes nothing.
    if (subjobs.isEmpty() || subjobs.at(0).toObject().value(QLatin1String("host")).toString() != host)
        return errorAnswer(QStringLiteral("job %1 does not run on %2").arg(id).arg(host));
    if (status != QLatin1String("complete") && status != QLatin1String("failed"))
        return errorAnswer(QStringLiteral("a job ends complete or failed, not %1").arg(status));
    // A run taken back from the worker (a purging lock) may report after the job's next run began.
    if (report.contains(QLatin1String("attempt")) && report.value(QLatin1String("attempt")).toInt() != m_attempts.value(id))
        return errorAnswer(QStringLiteral("job %1: the report is of an earlier run").arg(id));
    finishJob(id, status, {{QStringLiteral("exitcode"), report.value(QLatin1String("exitcode"))}});
    return resultAnswer(true);
}

QJsonObject SampleSupervisor::killJobs(const QJsonArray &arguments)
{
    QJsonArray killed;
    // Only pending and running jobs are killed. A running job's worker gets a "kill" order whose
    // answer is ignored, and the job is marked killed whether or not the worker answers.
    for (const qint64 id : jobIds(arguments)) {
        const auto job = m_jobs.constFind(id);
        if (job == m_jobs.constEnd() || isFinal(job->value(QLatin1String("status")).toString()))
            continue;
        const QJsonArray subjobs = job->value(QLatin1String("subjobs")).toArray();
        if (job->value(QLatin1String("status")).toString() == QLatin1String("running") && !subjobs.isEmpty()) {
            const QString hostName = subjobs.at(0).toObject().value(QLatin1String("host")).toString();
            const vxfarm::Endpoint worker =
                vxfarm::parseEndpoint(m_hosts.value(hostName).workerEndpoint, vxfarm::kDefaultWorkerPort);
            sendRequest(worker, QStringLiteral("kill"), QJsonArray{static_cast<double>(id)}, m_options.farmKey,
                        m_options.requestTimeoutMs, this, [](const PeerAnswer &) {});
        }
        finishJob(id, QStringLiteral("killed"));
        // Killed jobs are answered as subjob identifiers such as "12.0".
        killed.append(QStringLiteral("%1.0").arg(id));
    }
    return resultAnswer(killed);
}

void SampleSupervisor::purgeJobsOn(const QString &hostName)
{
    // The endpoint is parsed once, since every job touched here runs on this host.
    const vxfarm::Endpoint worker =
        vxfarm::parseEndpoint(m_hosts.value(hostName).workerEndpoint, vxfarm::kDefaultWorkerPort);
    for (auto job = m_jobs.begin(); job != m_jobs.end(); ++job) {
        const QJsonArray subjobs = job->value(QLatin1String("subjobs")).toArray();
        if (job->value(QLatin1String("status")).toString() != QLatin1String("running") || subjobs.isEmpty()
            || subjobs.at(0).toObject().value(QLatin1String("host")).toString() != hostName)
            continue;
        // The job is sent back to pending right after the "kill" order. While the host stays
        // locked, chooseHost will not pick it again, and its attempt count is kept for the check
        // in reportJob.
        sendRequest(worker, QStringLiteral("kill"), QJsonArray{static_cast<double>(job.key())}, m_options.farmKey,
                    m_options.requestTimeoutMs, this, [](const PeerAnswer &) {});
        // Its report of the killed run is refused: the job no longer runs there.
        job->insert(QStringLiteral("status"), QStringLiteral("pending"));
        job->insert(QStringLiteral("subjobs"), QJsonArray());
        job->insert(QStringLiteral("reason"), QStringLiteral("purged from locked worker %1").arg(hostName));
        job->insert(QStringLiteral("lastupdate"), static_cast<double>(now()));
        logLine(QStringLiteral("job %1 purged from locked worker %2").arg(job.key()).arg(hostName));
    }
}

QJsonObject SampleSupervisor::removeJobs(const QJsonArray &arguments)
{
    QJsonArray removed;
    for (const qint64 id : jobIds(arguments)) {
        const auto job = m_jobs.constFind(id);
        if (job == m_jobs.constEnd())
            continue;
        // A running job is killed first, which also orders its worker to stop, and is then
        // dropped. Pending and final jobs are only dropped. Unknown ids are skipped, and ids are
        // answered as numbers, unlike kill.
        if (job->value(QLatin1String("status")).toString() == QLatin1String("running"))
            killJobs(QJsonArray{static_cast<double>(id)});
        m_jobs.remove(id);
        m_attempts.remove(id);
        removed.append(static_cast<double>(id));
    }
    return resultAnswer(removed);
}

void SampleSupervisor::markSilentHostsDown()
{
    for (auto it = m_hosts.begin(); it != m_hosts.end(); ++it) {
        // Only active hosts change state here. A down host stays down until it registers again.
        if (it->lastSeen.elapsed() > m_options.hostTimeoutMs
            && it->record.value(QLatin1String("state")).toString() == QLatin1String("active")) {
            it->record.insert(QStringLiteral("state"), QStringLiteral("down"));
            logLine(QStringLiteral("worker %1 is down").arg(it.key()));
            // Jobs it was running will never be reported; they fail rather than run forever.
            for (auto job = m_jobs.cbegin(); job != m_jobs.cend(); ++job) {
                const QJsonArray subjobs = job->value(QLatin1String("subjobs")).toArray();
                if (job->value(QLatin1String("status")).toString() == QLatin1String("running") && !subjobs.isEmpty()
                    && subjobs.at(0).toObject().value(QLatin1String("host")).toString() == it.key())
                    QTimer::singleShot(0, this, [this, id = job.key()] {
                        finishJob(id, QStringLiteral("failed"), {{QStringLiteral("reason"), QStringLiteral("worker down")}});
                    });
            }
        }
    }
}

}  // namespace samplefarm
