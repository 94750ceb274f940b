// The account a job runs as. A worker started as root never runs a job as root: the job's own user
// when that account exists and is not root, else the sample packages' unprivileged account. A worker
// that is not root cannot change accounts and runs jobs as itself.
#pragma once

#include <QString>
#include <sys/types.h>
#include <vector>

namespace samplefarm {

struct JobAccount {
    bool switchAccount = false;  // false: the job runs as the worker's own account
    QString name;
    QString home;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, looked up before the fork
};

// False, with the reason, when a root worker has no unprivileged account for the job.
bool chooseJobAccount(const QString &jobUser, const QString &fallbackAccount, JobAccount *account,
                      QString *problem);

}  // namespace samplefarm
