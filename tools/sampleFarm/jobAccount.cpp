/*
 * Picks the account a job runs as from the password database. A root worker tries the job's user
 * first and the fallback account second. A name is rejected when it is empty, unknown or maps to
 * uid 0, so any name resolving to root fails, not only "root". A worker that is not root keeps the
 * default JobAccount, with switchAccount false.
 */
#include "jobAccount.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace samplefarm {

namespace {

bool lookUp(const QString &name, JobAccount *account)
{
    if (name.isEmpty())
        return false;
    const QByteArray encoded = name.toLocal8Bit();
    const passwd *entry = ::getpwnam(encoded.constData());
    if (!entry || entry->pw_uid == 0)
        return false;
    account->switchAccount = true;
    account->name = name;
    account->home = QString::fromLocal8Bit(entry->pw_dir);
    account->uid = entry->pw_uid;
    account->gid = entry->pw_gid;
    // The first call gets 32 slots. When the user has more groups, getgrouplist fails and writes
    // the needed count, so the buffer is resized and the call repeated.
    int count = 32;
    account->groups.assign(static_cast<size_t>(count), 0);
    if (::getgrouplist(encoded.constData(), entry->pw_gid, account->groups.data(), &count) < 0) {
        account->groups.assign(static_cast<size_t>(count), 0);
        ::getgrouplist(encoded.constData(), entry->pw_gid, account->groups.data(), &count);
    }
    // Trims the buffer to the number of groups actually written.
    account->groups.resize(static_cast<size_t>(qMax(0, count)));
    return true;
}

}  // namespace

bool chooseJobAccount(const QString &jobUser, const QString &fallbackAccount, JobAccount *account, QString *problem)
{
    *account = JobAccount();
    if (::geteuid() != 0)
        return true;
    if (lookUp(jobUser, account) || lookUp(fallbackAccount, account))
        return true;
    *problem = QStringLiteral("no account to run the job as: '%1' is root or unknown and '%2' is missing")
                   .arg(jobUser, fallbackAccount);
    return false;
}

}  // namespace samplefarm
