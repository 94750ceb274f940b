#include "jobProcess.h"

#include <QDir>
#include <csignal>
#include <grp.h>
#include <unistd.h>

namespace samplefarm {

JobProcess::JobProcess(const JobAccount &account, QProcessEnvironment environment, QObject *parent)
    : QProcess(parent), m_account(account)
{
    if (m_account.switchAccount) {
        environment.insert(QStringLiteral("HOME"), m_account.home);
        environment.insert(QStringLiteral("USER"), m_account.name);
        environment.insert(QStringLiteral("LOGNAME"), m_account.name);
        setWorkingDirectory(QDir(m_account.home).exists() ? m_account.home : QStringLiteral("/"));
    }
    setProcessEnvironment(environment);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    setChildProcessModifier([this] { prepareChild(); });
#endif
}

void JobProcess::killGroup()
{
    const qint64 pid = processId();
    // The shell leads its own group (setsid below), so -pid names every process of the job.
    if (pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    kill();
}

void JobProcess::prepareChild()
{
    ::setsid();
    if (!m_account.switchAccount)
        return;
    // Groups first: after setuid the process may no longer change them. A job that cannot drop
    // root must not run at all.
    if (::setgroups(m_account.groups.size(), m_account.groups.data()) != 0 || ::setgid(m_account.gid) != 0
        || ::setuid(m_account.uid) != 0 || ::setuid(0) == 0)
        ::_exit(126);
}

}  // namespace samplefarm
