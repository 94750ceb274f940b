// The process of one job: the shell running its command line in a session and process group of its
// own (so killing the job reaches every process it started), under the job's account.
#pragma once

#include <QProcess>

#include "jobAccount.h"

namespace samplefarm {

class JobProcess : public QProcess {
public:
    // environment gets the account's HOME, USER and LOGNAME; the job starts in its home folder
    // (or "/" when it has none).
    JobProcess(const JobAccount &account, QProcessEnvironment environment, QObject *parent = nullptr);

    // Kills the job's whole process group.
    void killGroup();

protected:
    // Runs in the child between fork and exec: only async-signal-safe calls.
    void setupChildProcess() override;

private:
    JobAccount m_account;
};

}  // namespace samplefarm
