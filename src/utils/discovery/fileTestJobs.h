// The read and write test jobs: after the basic job ran, the finished page checks that this
// machine's worker reaches the central file server. Widget-free: the page asks the user for the
// file or folder and shows the texts built here.
//
//   const std::optional<vx::Host> me = fileTestJobs::findThisHost(hosts, hostName, addresses);
//   const QString mode = fileTestJobs::workerMode(*me);
//   const vx::Job job = fileTestJobs::readJob(farmHost, userName, chosenFile);
//   const testJobs::Submission sent = fileTestJobs::submit(job);
#pragma once

#include "utils/discovery/testJobs.h"
#include "vx/host.h"
#include "vx/job.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace fileTestJobs {

enum class Shell { Posix, WindowsCmd };

// The shell that runs a command line on this machine's worker.
Shell thisMachineShell();

// The path as one double-quoted argument of the given shell: every character the shell would
// still treat specially inside double quotes is escaped, so a chosen name never runs anything.
QString quotedPath(const QString &path, Shell shell);

// "ls" (or "dir") and the quoted file.
QString readCommand(const QString &filePath, Shell shell = thisMachineShell());
// echo "This file is writable" > the quoted path of Vexa_test_file.txt in the folder.
QString writeCommand(const QString &directory, Shell shell = thisMachineShell());

vx::Job readJob(const QString &farmHostName, const QString &userName, const QString &filePath,
                Shell shell = thisMachineShell());
vx::Job writeJob(const QString &farmHostName, const QString &userName, const QString &directory,
                 Shell shell = thisMachineShell());

// This machine among the supervisor's hosts: the first whose name is the host name or whose
// address is one of the local addresses.
std::optional<vx::Host> findThisHost(const QList<vx::Host> &hosts, const QString &hostName,
                                     const QStringList &localAddresses);

// A host's "key=value,key=value" properties; empty when the text is empty or not of that form.
QMap<QString, QString> parseProperties(const QString &text);

// The host's host.worker_mode property, "service" when absent.
QString workerMode(const vx::Host &host);

// Why the file tests may behave differently by worker mode: for "service", the worker's
// configuration tells whether jobs run as the proxy account or as the submitting user.
QString explanation(const QString &mode, const QVariantMap &workerConfig, const QString &loginName);

enum class Kind { Read, Write };

// The whole text of the "Permissions" box shown before the chooser.
QString permissionsText(const QString &mode, const QString &explanation, Kind kind);

// Submits a read or write job, logging as the finished page does; never throws.
testJobs::Submission submit(const vx::Job &job);

}  // namespace fileTestJobs
