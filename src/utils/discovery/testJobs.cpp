/*
 * Builds and submits the test jobs, and finds the name under which the supervisor knows this
 * machine. identifyFarmHost() is fed with localAddresses() and the supervisor's host list. Its
 * result is the farm host name that basicJob() targets. submitJob() turns every outcome into a
 * Submission instead of throwing. statusDisplay() turns the watcher's later reports into label
 * text and a colour.
 */
#include "utils/discovery/testJobs.h"

#include "utils/base/log.h"
#include "vx/errors.h"
#include "vx/jobOperations.h"

#include <QHostAddress>
#include <QHostInfo>
#include <exception>

namespace testJobs {

vx::Job basicJob(const QString &farmHostName, const QString &userName)
{
    // Attributes pin the job to the farm host at priority 1 and run it as the given user; the
    // "cmdline" kind runs the single parameter "set" as its command line.
    return vx::Job({{QStringLiteral("hosts"), farmHostName},
                    {QStringLiteral("priority"), 1},
                    {QStringLiteral("user"), userName}},
                   QStringLiteral("Test (set) job for ") + farmHostName, QStringLiteral("cmdline"),
                   {{QStringLiteral("cmdline"), QStringLiteral("set")}});
}

Submission submitJob(const vx::Job &job)
{
    Submission outcome;
    try {
        const QList<vx::Job> submitted = vx::submit(job);
        bool isNumber = false;
        // value(0) on an empty list gives a default job, so the id check below covers both an
        // empty reply and a reply without a numeric id.
        const qint64 id = submitted.value(0).value(QStringLiteral("id")).toLongLong(&isNumber);
        if (!submitted.isEmpty() && isNumber)
            outcome.id = id;
        else
            outcome.error = QStringLiteral("the supervisor returned no job");
    } catch (const vx::Error &error) {
        // A vx::Error gives its message(); any other std::exception gives its what() text.
        outcome.error = error.message();
    } catch (const std::exception &error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    return outcome;
}

Submission submitBasicJob(const QString &farmHostName, const QString &userName)
{
    VLOG_INFO(QStringLiteral("Creating test (set) job..."));
    const Submission outcome = submitJob(basicJob(farmHostName, userName));
    if (outcome.id) {
        VLOG_INFO(QStringLiteral("Test (set) job is job id %1").arg(*outcome.id));
    } else {
        VLOG_ERROR(QStringLiteral("Something went wrong with simple submission"));
        VLOG_DEBUG(outcome.error);
    }
    return outcome;
}

std::optional<QString> identifyFarmHost(const QList<vx::Host> &hosts, const QString &hostName,
                                        const QStringList &localAddresses)
{
    // Hosts marked "down" are left out of both searches below.
    QList<vx::Host> up;
    for (const vx::Host &host : hosts) {
        if (host.value(QStringLiteral("state")).toString() != QLatin1String("down"))
            up << host;
    }
    // The name match is tried first over all up hosts and is skipped when hostName is empty.
    for (const vx::Host &host : up) {
        if (!hostName.isEmpty() && host.value(QStringLiteral("name")).toString() == hostName)
            return hostName;
    }
    for (const QString &address : localAddresses) {
        for (const vx::Host &host : up) {
            if (host.value(QStringLiteral("address")).toString() == address)
                return address;
        }
    }
    return std::nullopt;
}

QStringList localAddresses(const QString &hostName)
{
    QStringList found;
    // A blocking lookup of the machine's own name; a failed lookup is logged and gives an empty
    // list.
    const QHostInfo info = QHostInfo::fromName(hostName);
    if (info.error() != QHostInfo::NoError) {
        VLOG_DEBUG(QStringLiteral("Could not determine ip address: %1").arg(info.errorString()));
        return found;
    }
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString text = address.toString();
        // Loopback is dropped, and a repeated address keeps only its first place.
        if (text != QLatin1String("127.0.0.1") && !found.contains(text))
            found << text;
    }
    return found;
}

bool isFinalStatus(const QString &report)
{
    return report == QLatin1String("complete") || report == QLatin1String("failed")
        || report == QLatin1String("panic") || report == QLatin1String("killed");
}

StatusDisplay statusDisplay(const QString &report, qint64 jobId)
{
    // Only "complete" gets the "Success!" wording and green.
    if (report == QLatin1String("complete"))
        return {QStringLiteral("status: Success! (Job ID %1)").arg(jobId), QStringLiteral("green")};
    const QString text = QStringLiteral("status: %1 (Job ID %2)").arg(report).arg(jobId);
    // Reports that are not final, such as "running", "timeout" or "unavailable", stay uncoloured.
    // For example, "failed" for job 7 gives "status: failed (Job ID 7)" in red.
    if (isFinalStatus(report))
        return {text, QStringLiteral("red")};
    return {text, QString()};
}

}  // namespace testJobs
