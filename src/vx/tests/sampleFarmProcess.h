// Test support for the farm API: points the loader at the core we build, and runs the sample
// supervisor and worker daemons on free loopback ports for the length of a test.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace testsupport {

// Sets VX_CORE_PATH to the directory of the built core, and VX_FARM_KEY_FILE to the test farm key;
// call before the first farm API call.
void useBuiltCore();

// A farm key for the tests' sample daemons (a private file, made once per process); every
// SampleDaemon gets it unless its arguments name another --key-file.
QString testFarmKeyFile();

// Sets VX_CONF to vx.conf in a temporary directory that lives as long as the process (the core must
// never read or write the machine's own vx.conf from a test), then useBuiltCore(). Call before
// anything loads the core; returns the vx.conf path.
QString useBuiltCoreWithPrivateConf();

// A worker started as root runs jobs under an unprivileged account (the tests' workers use
// "nobody" unless their arguments name a --job-account); a folder a job writes into must let it.
void letJobsWrite(const QTemporaryDir &dir);

// One daemon of the sample farm, started with --port 0; stops it (SIGTERM, then kill) when destroyed.
class SampleDaemon {
public:
    enum class Kind { Supervisor, Worker };

    SampleDaemon(Kind kind, const QStringList &arguments);
    ~SampleDaemon();
    SampleDaemon(const SampleDaemon &) = delete;
    SampleDaemon &operator=(const SampleDaemon &) = delete;

    bool running() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString endpoint() const;  // "127.0.0.1:port"
    QString log() const;  // what the daemon wrote to standard error so far
    qint64 pid() const { return m_process.processId(); }
    void stop();

private:
    QTemporaryDir m_logDir;
    QProcess m_process;
    quint16 m_port = 0;
};

// A supervisor and one worker registered with it under workerName, run from the build on loopback
// ports (nothing installed; e2e::PackagedSampleFarm installs the farm's packages instead).
class LoopbackSampleFarm {
public:
    explicit LoopbackSampleFarm(const QString &workerName = QStringLiteral("farmtest-worker"),
                        const QStringList &workerArguments = {}, const QStringList &supervisorArguments = {});

    bool ready() const { return m_ready; }
    SampleDaemon &supervisor() { return *m_supervisor; }
    SampleDaemon &worker() { return *m_worker; }
    QString workerName() const { return m_workerName; }

private:
    std::unique_ptr<SampleDaemon> m_supervisor;
    std::unique_ptr<SampleDaemon> m_worker;
    QString m_workerName;
    bool m_ready = false;
};

// Polls a job's status until it is one of awaited or 20 s pass; returns the last status seen.
QString waitForJobStatus(const std::function<QString()> &statusOf,
                         const QStringList &awaited = {"complete", "failed", "killed"});

// A loopback port with nobody listening on it (bound, then released).
quint16 unusedPort();

}  // namespace testsupport
