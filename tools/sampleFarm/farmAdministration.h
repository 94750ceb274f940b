// The sample supervisor's administration: farm users with their permission bits (checked on every
// submit and administrative call), worker locks, global resource counters, workers' resources and
// properties set by administrators, submission preferences and pipeline variables. In memory only.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace samplefarm {

namespace permission {
constexpr qint64 kSubmitJob = 1;
constexpr qint64 kAllBasic = 2097151;  // bits 0 to 20
constexpr qint64 kLockHost = qint64(1) << 27;
constexpr qint64 kSudoAdmin = qint64(1) << 28;
constexpr qint64 kImpersonate = qint64(1) << 29;
constexpr qint64 kAdmin = qint64(1) << 30;
constexpr qint64 kEvery = -1;  // every bit, as the farm writes it
}  // namespace permission

struct PipelineVariable {
    QString key;
    QString value;
};

class FarmAdministration {
public:
    // administrators get every bit; a user the table lacks has every basic permission (whoever holds
    // the farm key may submit and control jobs, but neither impersonate nor administer).
    FarmAdministration(const QStringList &administrators, const QList<PipelineVariable> &pipelineVariables);

    // Whether caller may submit these jobs: submit_job, and impersonate for a job whose user is
    // another. The refusal's text in problem.
    bool maySubmit(const QString &caller, const QJsonArray &jobs, QString *problem) const;

    // The answer to an administration operation, or nothing when operation is none. hosts are the
    // records of the workers the supervisor knows (for workerlock's filters and worker names).
    std::optional<QJsonObject> handle(const QString &operation, const QJsonArray &arguments, const QString &caller,
                                      const QList<QJsonObject> &hosts);

    // A host's record with what administrators set: its locks, resources and extra properties.
    QJsonObject decorateHost(const QJsonObject &record) const;
    // Whether every processor of the host is locked (it takes no jobs then).
    bool isLocked(const QString &host) const;

private:
    qint64 permissionsOf(const QString &user) const;
    // Nothing when caller holds one of the bits; else the refusal naming the first one.
    std::optional<QJsonObject> refusal(const QString &caller, const QList<qint64> &anyOf, const QString &name) const;

    QJsonObject setUsers(const QJsonArray &arguments);
    QJsonObject workerLock(const QJsonArray &arguments, const QList<QJsonObject> &hosts);
    QJsonObject updateResource(const QJsonArray &arguments);
    QJsonObject updateWorkerPairs(const QJsonArray &arguments, const QList<QJsonObject> &hosts, bool resources);
    QJsonObject deleteWorkerPairs(const QJsonArray &arguments, bool resources);
    QJsonObject getPreferences(const QJsonArray &arguments) const;
    QJsonObject setPreference(const QJsonArray &arguments);
    QJsonObject deletePreference(const QJsonArray &arguments);
    QJsonObject getPipelineVariables(const QJsonArray &arguments) const;

    QMap<QString, QMap<QString, qint64>> m_users;  // user -> group ("" for the user's own) -> bits
    QMap<QString, QMap<QString, QString>> m_locks;  // host -> locking key -> value
    QMap<QString, QPair<qint64, qint64>> m_resources;  // name -> (used, total)
    QMap<QString, QMap<QString, QString>> m_workerResources;  // host -> name -> "used/total"
    QMap<QString, QMap<QString, QString>> m_workerProperties;  // host -> key -> value
    QList<QJsonObject> m_preferences;
    QList<QJsonObject> m_pipelineVariables;
};

}  // namespace samplefarm
