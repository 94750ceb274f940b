// PingWorker looks for a supervisor (or a worker) on its own thread without blocking the wizard:
// up to allowedDiscoveryTimeInSeconds tries, one second apart, and one result per start.
//
//   auto *worker = new PingWorker(/*ping_supervisor=*/true, /*timeout=*/1000, this);
//   connect(worker, &WorkerThread::result, this,
//           [this, worker] { updateSupervisorDiscovery(worker->answer(), worker->workerMode()); });
//   worker->setTarget(address);   // empty: the supervisor the farm API uses by default
//   worker->start();
//
// After the result, answer() is the ping mapping written as a literal ("{'address': ...,
// 'version': ...}", "{}" when nothing answered), to be read back as data; workerMode() is
// "service", "desktop" or "False" after an answered worker ping (how the local worker service
// runs), "Unknown" otherwise. The result is None when someone answered, NoAnswer after the last
// try, Unavailable without the farm API, and Cancelled when cancel() ended the search; a start
// forgets an earlier cancel.
#pragma once

#include "utils/base/workerThread.h"

#include <QString>
#include <functional>

class PingWorker final : public WorkerThread {
    Q_OBJECT
public:
    // ping_supervisor: true pings a supervisor, false a worker.
    explicit PingWorker(bool ping_supervisor = true, int timeout = 1000, QObject *parent = nullptr);
    // Asks a running search to end after its current try, and waits for its result.
    ~PingWorker() override;

    // --- Settings, before each start().
    // Host name or address to ping; empty for the default supervisor.
    void setTarget(const QString &target) { configure(target_, target, "the ping target"); }
    void setAllowedDiscoveryTimeInSeconds(int tries)
    {
        configure(allowedDiscoveryTimeInSeconds_, tries, "the number of tries");
    }
    // The wait before each try, in milliseconds.
    void setTryIntervalMs(int milliseconds) { configure(tryIntervalMs_, milliseconds, "the try interval"); }
    // How the local worker service runs: "service", "desktop", or empty when it is not running.
    // Asked after an answered worker ping; tests may replace it.
    void setWorkerRunningMode(std::function<QString()> workerRunningMode)
    {
        configure(workerRunningMode_, std::move(workerRunningMode), "the worker mode question");
    }

    bool pingsSupervisor() const { return pingSupervisor_; }
    const QString &target() const { return target_; }
    // Milliseconds the caller allows one ping. Not armed by the worker: a single try is bounded by
    // the native core's per-call client time-out (vx::settimeout), which the core applies to every
    // request on the calling thread, host-name lookup included, so neither a silent peer nor a slow
    // name server can hold the worker (or its destructor, which waits for the current try).
    int timeout() const { return timeout_; }
    int allowedDiscoveryTimeInSeconds() const { return allowedDiscoveryTimeInSeconds_; }

    // The outcome of the latest search that ended (see above).
    QString answer() const { return published(answer_); }
    QString workerMode() const { return published(workerMode_); }

private:
    Outcome work() override;
    void publishAnswer(const QString &answer, const QString &workerMode);

    const bool pingSupervisor_;
    const int timeout_;
    QString target_;
    int allowedDiscoveryTimeInSeconds_ = 30;
    int tryIntervalMs_ = 1000;
    std::function<QString()> workerRunningMode_;

    // Published by the run.
    QString answer_ = QStringLiteral("{}");
    QString workerMode_ = QStringLiteral("Unknown");
};

// The default workerRunningMode: Service("worker").isRunning().
QString localWorkerRunningMode();
