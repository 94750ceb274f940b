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

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    // Qt 5's hook between fork and exec; Qt 6 takes a child process modifier instead.
    void setupChildProcess() override { prepareChild(); }
#endif

private:
    // Runs in the child between fork and exec: only async-signal-safe calls.
    void prepareChild();

    JobAccount m_account;
};

}  // namespace samplefarm
