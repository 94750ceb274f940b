// The test jobs run on this machine's worker after an install, without any widget: the finished
// page shows their progress, the self-test waits for the basic one. A job is submitted as a
// "cmdline" job for the name under which the supervisor knows this machine (the farm host name).
//
//   const std::optional<QString> farmHost = testJobs::identifyFarmHost(vx::hostinfo(), hostName, ips);
//   const testJobs::Submission basic = testJobs::submitBasicJob(*farmHost, userName);
//   if (basic.id) watcher->setJobId(*basic.id);
#pragma once

#include "vx/host.h"
#include "vx/job.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace testJobs {

// The basic test: a job that runs "set" on the farm host, as the given user.
vx::Job basicJob(const QString &farmHostName, const QString &userName);

// The outcome of a submission: the job's id, or the reason nothing was submitted.
struct Submission {
    std::optional<qint64> id;
    QString error;
};

// Submits the basic job, logging as the finished page does; never throws.
Submission submitBasicJob(const QString &farmHostName, const QString &userName);
// Submits a job and reads back its id; logs nothing, so each caller keeps its own lines.
Submission submitJob(const vx::Job &job);

// The name under which the supervisor knows this machine among hosts that are not "down": the host
// name when one of them has it as its name, else the first local address that one of them has as
// its address; nothing when neither matches.
std::optional<QString> identifyFarmHost(const QList<vx::Host> &hosts, const QString &hostName,
                                        const QStringList &localAddresses);

// The IPv4 addresses the machine's own host name resolves to, without 127.0.0.1.
QStringList localAddresses(const QString &hostName);

// What a test job's label shows for a watcher's report: "status: Success! (Job ID 7)" in green
// for "complete", the report in red for a job that ended badly, uncoloured otherwise.
struct StatusDisplay {
    QString text;
    QString colour;  // "green", "red" or empty (unchanged)
};
StatusDisplay statusDisplay(const QString &report, qint64 jobId);

// Whether a watcher's report is a job's last state ("complete", "failed", "panic", "killed").
bool isFinalStatus(const QString &report);

}  // namespace testJobs
