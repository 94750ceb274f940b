// The sample worker: registers with the supervisor (and keeps doing so as a heartbeat), answers
// pings and its configuration, and runs the command lines of the jobs the supervisor gives it
// through the shell, reporting each job complete (exit status 0) or failed.
#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include "farmAuth.h"
#include "jobProcess.h"
#include "lineServer.h"
#include "vx/core/farmProtocol.h"

namespace samplefarm {

struct WorkerOptions {
    QString listenAddress = QStringLiteral("127.0.0.1");
    quint16 port = 45281;
    QString supervisor = QStringLiteral("127.0.0.1");  // host or host:port
    QString name;  // empty: the machine's host name
    QString reportedAddress;  // empty: derived from the listen address
    QString workerMode = QStringLiteral("service");
    QStringList properties;  // extra "key=value" host properties
    QJsonObject config;  // the settings workerconfig answers
    QString shell = QStringLiteral("/bin/sh");
    int heartbeatMs = 2000;
    int requestTimeoutMs = 3000;
    QByteArray farmKey;  // signs registrations and reports, and checks the supervisor's orders
    int maxConnections = 64;
    int maxJobs = 4;  // jobs running at once; further orders wait in turn
    QString jobAccount = QStringLiteral("vexa-job");  // for jobs whose user is root or unknown
};

class SampleWorker : public QObject {
    Q_OBJECT
public:
    explicit SampleWorker(const WorkerOptions &options, QObject *parent = nullptr);
    ~SampleWorker() override;

    bool start(QString *error);
    quint16 port() const { return m_server.port(); }

private:
    QJsonObject handle(const QString &operation, const QJsonArray &arguments, const QHostAddress &peer);
    QJsonObject run(const QJsonArray &arguments);
    QJsonObject kill(const QJsonArray &arguments);
    void startWaitingJobs();
    void startJob(const QJsonObject &order);
    void jobEnded(qint64 id, const QJsonValue &attempt, JobProcess *process, bool success, int exitCode);
    bool fromSupervisor(const QHostAddress &peer) const;
    void heartbeat();
    void sendReports();

    WorkerOptions m_options;
    vxfarm::Endpoint m_supervisor;
    QList<QHostAddress> m_supervisorAddresses;
    FarmAuthenticator m_authenticator;
    LineServer m_server;
    QTimer m_heartbeat;
    QMap<qint64, JobProcess *> m_running;  // by job id
    QList<QJsonObject> m_waiting;  // orders beyond maxJobs, in arrival order
    QList<QJsonObject> m_unsentReports;  // kept until the supervisor takes them
    bool m_sending = false;
};

}  // namespace samplefarm
