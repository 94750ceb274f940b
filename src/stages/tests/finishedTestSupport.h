// What the finished page's tests share (the model's and the page's): the manifest the run used and
// post-removal actions that record each call instead of touching the machine.
#pragma once

#include "stages/postRemovalActions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace finishedTests {

// vexa-core, vexa-supervisor (at `supervisorVersion`) and vexa-worker for Ubuntu-22.04-amd64.
inline QByteArray manifestText(const QString &supervisorVersion = QStringLiteral("7.5-1"))
{
    return QStringLiteral(R"(
version = '7.5-1'
all_components = {'Ubuntu-22.04-amd64': [
    {'name': 'vexa-core', 'version': '7.5-1'},
    {'name': 'vexa-supervisor', 'version': '%1'},
    {'name': 'vexa-worker', 'version': '7.5-1'},
]}
)")
        .arg(supervisorVersion)
        .toUtf8();
}

// Records the calls by name ("pgsql", "mysql", "vexasupe", "db", "logs", "vexaproxy", "dirs").
// The PostgreSQL grant answers with a note, the MySQL one with none; removing vexasupe and the
// logs succeeds, removing vexaproxy fails, and the database removal reports one error.
class RecordingActions : public PostRemovalActions {
public:
    QString add_current_user_as_admin_pgsql(const QString &userName) override
    {
        record(QStringLiteral("pgsql"));
        users << userName;
        return QStringLiteral("Added user '%1' to the Vexa user database as an admin").arg(userName);
    }
    QString add_current_user_as_admin_mysql(const QString &userName) override
    {
        record(QStringLiteral("mysql"));
        users << userName;
        return QString();
    }
    bool removeVexasupeAccount() override
    {
        record(QStringLiteral("vexasupe"));
        return true;
    }
    bool removeVexaproxyAccount() override
    {
        record(QStringLiteral("vexaproxy"));
        return false;
    }
    bool removeLogs() override
    {
        record(QStringLiteral("logs"));
        return true;
    }
    QStringList removeDb(double supervisorVersion) override
    {
        record(QStringLiteral("db"));
        dbVersions << supervisorVersion;
        return {QStringLiteral("Could not connect to database. Cannot remove db entries.")};
    }
    void removeVxdir() override { record(QStringLiteral("dirs")); }

    QStringList names;
    QStringList users;
    QList<double> dbVersions;
    // Called with each name as the call begins, to look at what the caller shows meanwhile.
    std::function<void(const QString &name)> onCall;

private:
    void record(const QString &name)
    {
        names << name;
        if (onCall)
            onCall(name);
    }
};

}  // namespace finishedTests
