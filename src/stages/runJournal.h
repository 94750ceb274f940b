// The component changes a run has started and not finished, kept in one small file so that the
// next run, after a kill or a power cut, knows what was half done and can finish it. The file is
// JSON in the installer's state folder (utils/base/osPaths.h), which only root may change: the
// folder is made 0700 and refused when it is a link, another account's or writable by others; the
// file is replaced as a whole (a new file, synced, renamed into place) at every change, so a
// reader sees the journal before or after a change, never half of one.
//
//   {"schema": 1, "steps": [{"component": "vexa-worker", "phase": "uninstalling",
//     "version_before": "7.4-2", "version_after": "7.5-1", "package": "/srv/.../vexa-worker.deb",
//     "digest": "md5:0f3c...", "started_at": "2026-12-18T03:00:00Z"}]}
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace runJournal {

// One component's change: its old version removed, a new one installed, or both in turn.
struct Step {
    QString component;
    QString phase;                         // "uninstalling" or "installing"
    std::optional<QString> versionBefore;  // installed when the step began; nothing: not installed
    QString versionAfter;                  // what the step installs; empty when it only removes
    QString package;                       // the verified package it installs from
    QString digest;                        // "md5:<hex>" or "sha256:<hex>" of that package; may be empty
    QDateTime startedAt;

    bool operator==(const Step &other) const;
};

class Journal {
public:
    // The journal in folder (the installer's state folder by default).
    explicit Journal(QString folder = QString());

    QString path() const;

    // Reads what an earlier run left. An error text when the file is there but cannot be trusted
    // or read (a link, another account's, too large, not a journal): the caller must not act on
    // the machine as if nothing were half done.
    std::optional<QString> load();
    const QList<Step> &steps() const { return steps_; }

    // Records that a step begins (or moves to its next phase), before the package tool runs.
    std::optional<QString> begin(const Step &step);
    // The component's step is over (done, undone or given up, as the log and report say).
    std::optional<QString> finish(const QString &component);

private:
    std::optional<QString> write() const;

    QString folder_;
    QList<Step> steps_;
};

}  // namespace runJournal
