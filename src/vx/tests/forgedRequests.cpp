/*
 * Builds the table of farm requests sent without the farm key, and the checks that read the farm
 * back afterwards. Each entry names an operation, says whether it goes to the worker or the
 * supervisor, builds its JSON arguments from a ForgeryTarget and carries a check. The checks query
 * state through vx::native::call: job status and named jobs via jobinfo, hosts and their locks via
 * hostinfo, users via getusers. A check returns an empty string while nothing changed and a
 * sentence naming the change otherwise. The table is built once and shared by reference, and its
 * names feed gtest's parameter names and printing.
 */
#include "forgedRequests.h"

#include <QJsonObject>
#include <QVariantList>
#include <QVariantMap>

#include "vx/nativeCore.h"

namespace testsupport {

namespace {

using vx::native::call;

// jobinfo takes three positional arguments here, the middle map filtering by id; a job no longer
// listed reads as (gone), so a deleted job counts as changed.
QString jobStatus(int id)
{
    const QVariantList jobs =
        call(QStringLiteral("jobinfo"), {QVariantList{}, QVariantMap{{QStringLiteral("id"), id}}, QVariantMap{}}).toList();
    return jobs.isEmpty() ? QStringLiteral("(gone)") : jobs.first().toMap().value(QStringLiteral("status")).toString();
}

// The running job must still run: no forgery may end or kill it.
QString runningJobChanged(const ForgeryTarget &target)
{
    const QString status = jobStatus(target.runningJobId);
    // Any status other than running, including (gone), is reported as the change.
    return status == QLatin1String("running") ? QString() : QStringLiteral("the running job is now %1").arg(status);
}

QString hostListed(const QString &name)
{
    const QVariantList hosts =
        call(QStringLiteral("hostinfo"), {QVariantList{}, QVariantMap{{QStringLiteral("name"), name}}}).toList();
    // Any host returned under the name means the forged registration took effect.
    return hosts.isEmpty() ? QString() : QStringLiteral("host %1 was registered").arg(name);
}

QString jobNamed(const QString &name)
{
    const QVariantList jobs =
        call(QStringLiteral("jobinfo"), {QVariantList{}, QVariantMap{{QStringLiteral("name"), name}}, QVariantMap{}}).toList();
    return jobs.isEmpty() ? QString() : QStringLiteral("job %1 was stored").arg(name);
}

QString userListed(const QString &name)
{
    // getusers gives a map keyed by user name, so contains finds the forged user if it was added.
    return call(QStringLiteral("getusers")).toMap().contains(name) ? QStringLiteral("user %1 was added").arg(name)
                                                                  : QString();
}

QString workerLocked(const ForgeryTarget &target)
{
    const QVariantList hosts =
        call(QStringLiteral("hostinfo"), {QVariantList{}, QVariantMap{{QStringLiteral("name"), target.workerName}}}).toList();
    // A worker not found and an empty locks field both read as unlocked.
    const QString locks = hosts.isEmpty() ? QString() : hosts.first().toMap().value(QStringLiteral("locks")).toString();
    return locks.isEmpty() ? QString() : QStringLiteral("the worker was locked: %1").arg(locks);
}

// A cmdline job whose command would create the marker file, with the name jobNamed looks for and
// the user the forgery claims to be.
QJsonObject commandJob(const QString &name, const QString &marker, const QString &user)
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("prototype"), QStringLiteral("cmdline")},
                       {QStringLiteral("user"), user},
                       {QStringLiteral("package"), QJsonObject{{QStringLiteral("cmdline"), QStringLiteral("touch '%1'").arg(marker)}}}};
}

}  // namespace

const std::vector<ForgedRequest> &forgedRequests()
{
    // Initialized once on first call, even if several threads call at the same time; each entry
    // lists name, whether it goes to the worker, operation, argument builder and change check, in
    // that order.
    static const std::vector<ForgedRequest> requests{
        {"RunOrderToTheWorker", true, QStringLiteral("run"),
         [](const ForgeryTarget &t) {
             // A run order carries its own command line and user; if it were obeyed the command
             // would create the marker, and the check also requires the running job to still be
             // running.
             return QJsonArray{QJsonObject{{QStringLiteral("id"), 9001},
                                           {QStringLiteral("cmdline"), QStringLiteral("touch '%1'").arg(t.marker)},
                                           {QStringLiteral("user"), QStringLiteral("root")}}};
         },
         runningJobChanged},
        {"KillOrderToTheWorker", true, QStringLiteral("kill"),
         [](const ForgeryTarget &t) { return QJsonArray{t.runningJobId}; }, runningJobChanged},
        {"JobReportedComplete", false, QStringLiteral("reportjob"),
         [](const ForgeryTarget &t) {
             // A report of the running job as complete would end it in the records, which
             // runningJobChanged sees as a status other than running.
             return QJsonArray{QJsonObject{{QStringLiteral("id"), t.runningJobId},
                                           {QStringLiteral("host"), t.workerName},
                                           {QStringLiteral("status"), QStringLiteral("complete")},
                                           {QStringLiteral("exitcode"), 0}}};
         },
         runningJobChanged},
        {"WorkerRegistration", false, QStringLiteral("registerworker"),
         [](const ForgeryTarget &) {
             return QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("intruder")},
                                           {QStringLiteral("port"), 4444},
                                           {QStringLiteral("address"), QStringLiteral("127.0.0.1")}}};
         },
         [](const ForgeryTarget &) { return hostListed(QStringLiteral("intruder")); }},
        {"SubmitAsRoot", false, QStringLiteral("submit"),
         [](const ForgeryTarget &t) {
             // The job list comes first, then a true flag; a stored job named forged-root is what
             // the check looks for.
             return QJsonArray{QJsonArray{commandJob(QStringLiteral("forged-root"), t.marker, QStringLiteral("root"))}, true};
         },
         [](const ForgeryTarget &) { return jobNamed(QStringLiteral("forged-root")); }},
        {"SubmitAsAnotherUser", false, QStringLiteral("submit"),
         [](const ForgeryTarget &t) {
             return QJsonArray{QJsonArray{commandJob(QStringLiteral("forged-other"), t.marker, QStringLiteral("nobody"))},
                               true};
         },
         [](const ForgeryTarget &) { return jobNamed(QStringLiteral("forged-other")); }},
        {"GrantAdministration", false, QStringLiteral("setusers"),
         [](const ForgeryTarget &) {
             // The add operation for user intruder; the check afterwards looks for that name in
             // getusers.
             return QJsonArray{QStringLiteral("add"), QStringLiteral("intruder"), QString(), 1073741824};
         },
         [](const ForgeryTarget &) { return userListed(QStringLiteral("intruder")); }},
        {"LockTheWorker", false, QStringLiteral("workerlock"),
         [](const ForgeryTarget &t) {
             // The lock names the worker and a property expression; any non-empty locks field on
             // the worker afterwards counts as a change.
             return QJsonArray{QJsonObject{{QStringLiteral("name"), t.workerName}},
                               QStringLiteral("host.processor_all=1")};
         },
         workerLocked},
        {"KillThroughTheSupervisor", false, QStringLiteral("kill"),
         [](const ForgeryTarget &t) { return QJsonArray{t.runningJobId}; }, runningJobChanged},
        {"RemoveThroughTheSupervisor", false, QStringLiteral("remove"),
         [](const ForgeryTarget &t) { return QJsonArray{t.runningJobId}; }, runningJobChanged},
    };
    return requests;
}

// Gives the case name as a std::string for the name generator of the parameterized tests.
std::string forgedRequestName(const ForgedRequest &request)
{
    return request.name;
}

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ForgedRequest &request, std::ostream *out)
{
    *out << request.name;
}

}  // namespace testsupport
