// The sample supervisor: keeps the hosts that register with it and the jobs submitted to it, in
// memory, and dispatches "cmdline" jobs to matching active workers, which report the outcome back.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QTimer>

#include "farmAdministration.h"
#include "farmAuth.h"
#include "lineServer.h"

namespace samplefarm {

struct SupervisorOptions {
    QString listenAddress = QStringLiteral("127.0.0.1");
    quint16 port = 45280;
    QString reportedAddress;  // the address in ping replies; empty: derived from the listen address
    QString domain = QStringLiteral("vexa");
    int hostTimeoutMs = 10000;  // a worker not heard from for this long is "down"
    int requestTimeoutMs = 3000;
    QByteArray farmKey;  // signs orders to workers and checks registrations, reports and submits
    int maxConnections = 64;
    int jobTableSize = 10000;  // jobs kept at most; finished ones age out, oldest first
    QStringList administrators{QStringLiteral("root")};  // users with every permission
    QList<PipelineVariable> pipelineVariables;
};

class SampleSupervisor : public QObject {
    Q_OBJECT
public:
    explicit SampleSupervisor(const SupervisorOptions &options, QObject *parent = nullptr);

    bool start(QString *error);
    quint16 port() const { return m_server.port(); }

private:
    struct HostEntry {
        QJsonObject record;  // what hostinfo shows
        QString workerEndpoint;  // address:port of the worker's own server
        QJsonObject config;  // the worker's settings (workerconfig)
        QElapsedTimer lastSeen;
        int ordersInFlight = 0;  // "run" requests sent and not yet answered
    };

    QJsonObject handle(const QString &operation, const QJsonArray &arguments, const QHostAddress &peer,
                       const QString &caller);
    QJsonObject ping() const;
    QJsonObject registerWorker(const QJsonArray &arguments, const QHostAddress &peer);
    QJsonObject submit(const QJsonArray &arguments, const QString &caller);
    QJsonObject jobInfo(const QJsonArray &arguments) const;
    QJsonObject hostInfo(const QJsonArray &arguments) const;
    QJsonObject workerConfig(const QJsonArray &arguments) const;
    QJsonObject reportJob(const QJsonArray &arguments);
    QJsonObject killJobs(const QJsonArray &arguments);
    QJsonObject removeJobs(const QJsonArray &arguments);
    // Sends the jobs running on the host back to pending and has the worker end them.
    void purgeJobsOn(const QString &hostName);

    void dispatchPendingJobs();
    void markSilentHostsDown();
    QString chooseHost(const QJsonObject &job) const;
    void finishJob(qint64 id, const QString &status, const QJsonObject &extra = {});
    QJsonArray subjobsOnHost(const QString &host) const;
    bool makeRoomForJobs(int count);

    SupervisorOptions m_options;
    FarmAuthenticator m_authenticator;
    FarmAdministration m_administration;
    LineServer m_server;
    QTimer m_dispatchTimer;
    QTimer m_livenessTimer;
    QMap<QString, HostEntry> m_hosts;  // by host name
    QMap<qint64, QJsonObject> m_jobs;  // by job id
    qint64 m_nextJobId = 1;
    QHash<qint64, int> m_attempts;  // how often each job was dispatched
    // The jobs stored for each client token, so a repeated submission gets them back instead of
    // duplicates; the oldest tokens are forgotten first.
    QHash<QString, QList<qint64>> m_submissions;
    QStringList m_submissionOrder;
};

}  // namespace samplefarm
