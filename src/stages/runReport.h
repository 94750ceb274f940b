// What a headless run did, component by component, for the exit status and for machines: fleet
// tools read the JSON document written by --report-json and the exit status, so the field names
// and the status values below are a contract and stay stable.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace runReport {

// Exit statuses of a headless run.
constexpr int kStatusDone = 0;               // everything asked was done
constexpr int kStatusChecksFailed = 1;       // privilege, manifest or storage-directory checks
constexpr int kStatusUnusableInput = 2;      // command line or kickstart unusable
constexpr int kStatusComponentFailures = 3;  // the run completed, but something asked was not done
constexpr int kStatusSelfTestFailed = 4;     // the self-test ran and one of its checks failed
constexpr int kStatusInterrupted = 5;        // Ctrl-C or SIGTERM stopped the run with actions not done
constexpr int kStatusReportUnwritten = 6;    // all went well, but the JSON report could not be written

// Version of the JSON document's layout; raised only when a field changes meaning or goes away.
constexpr int kSchemaVersion = 1;

// One action on one component: "download", "uninstall", "install" or "skip".
struct Entry {
    QString component;
    QString action;
    std::optional<QString> versionBefore;  // installed version before the run; nothing: not installed
    std::optional<QString> versionAfter;   // installed version at the end; nothing: not installed
    qint64 bytesFetched = 0;
    // "match", "mismatch", "none" (the manifest gives no digest) or "not_checked" (nothing to check)
    QString digest = QStringLiteral("not_checked");
    // "pending", "ok", "failed", "rolled_back" (an install failed and the version before is back),
    // "skipped", "not_run" (dropped after an earlier failure, or held back for a dependency's
    // package), "interrupted" (not done because the run was stopped), or "planned" in a plan
    QString result = QStringLiteral("pending");
    QString error;
    // Plans only: the bytes the run would fetch (0 for a stored package it reuses); nothing when
    // the size is not known before fetching.
    std::optional<qint64> bytesToFetch;
    // Plans only, with resolve_dependencies: the packages the resolver would bring for an install
    // ("libfoo 2.1-1"); nothing when it cannot tell.
    std::optional<QStringList> dependenciesToInstall;
};

// What the run found half done by an interrupted run before its first action, and did about it.
struct Recovery {
    QString component;  // or "dpkg"
    QString found;
    QString done;
    QString result;  // "ok" or "failed"
};

// Plans only: a vx.conf setting the run would write.
struct ConfChange {
    QString key;
    std::optional<QString> before;  // nothing: not set now
    QString after;
};

class RunReport {
public:
    QString installerVersion;
    QString manifestPath;
    QString manifestVersion;
    QString osKey;
    QString group;
    QDateTime startedAt;
    QDateTime endedAt;
    int exitStatus = kStatusDone;
    bool interrupted = false;
    // The self-test's rows ({"check", "result", "detail"}), under "self_test" when it ran.
    std::optional<QJsonArray> selfTest;
    // A plan (--plan): every action has the result "planned" and nothing was done.
    bool planned = false;
    QString vxConfPath;                   // plans only: the vx.conf the run would change
    QString vxConfReplacement;            // plans only: the file that would replace it (--conf); empty for none
    QList<ConfChange> vxConfChanges;      // plans only: the settings the run would merge into it
    QList<Recovery> recovered;            // under "recovered"; a failed one makes the status 3

    // The entry of a component's action, added at the end when there is none yet.
    Entry &entry(const QString &component, const QString &action);
    const Entry *find(const QString &component, const QString &action) const;
    const QList<Entry> &entries() const { return entries_; }

    // A failure of the run itself, outside any one component's action (a stage that could not go on).
    void failRun(const QString &error) { errors_ << error; }
    const QStringList &errors() const { return errors_; }
    // Marks an action as failed with its error text.
    void fail(const QString &component, const QString &action, const QString &error);
    // Whether some action failed, was rolled back or was not done, or the run itself failed.
    bool hasFailures() const;
    // Gives every action still pending the result "interrupted" (the run was stopped) or "not_run".
    void closePending(const QString &result);

    // The exit status of a run that reached its end.
    int completedStatus() const { return hasFailures() ? kStatusComponentFailures : kStatusDone; }

    QByteArray toJson() const;
    // Writes the document to a temporary file beside path and renames it into place, so a reader
    // never sees half a report. Returns the error text, or nothing.
    std::optional<QString> writeAtomically(const QString &path) const;
    // Ends the report with the run's exit status and writes it to path (nothing when path is
    // empty). A report that cannot be written is named on standard error, and a run that would
    // have ended with 0 ends with kStatusReportUnwritten instead: a tool that asked for the report
    // must not take the run as good without it. Returns the status the process ends with.
    int writeWithStatus(int status, const QString &path);

private:
    QList<Entry> entries_;
    QStringList errors_;
};

}  // namespace runReport
