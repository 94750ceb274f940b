// PingWorker looks for a supervisor (or a worker) on its own thread without blocking the wizard:
// up to allowedDiscoveryTimeInSeconds tries, one second apart, and one report per start.
//
//   auto *worker = new PingWorker(/*ping_supervisor=*/true, /*timeout=*/1000, this);
//   connect(worker, &PingWorker::finishedSignal, this, &Page::updateSupervisorDiscovery);
//   worker->target = address;   // empty: the supervisor the farm API uses by default
//   worker->start();
//
// finishedSignal(result, workerMode): result is the ping mapping written as a literal
// ("{'address': ..., 'version': ...}", "{}" when nothing answered), to be read back as data;
// workerMode is "service", "desktop" or "False" after an answered worker ping (how the local worker
// service runs), "Unknown" otherwise.
#pragma once

#include <QString>
#include <QThread>
#include <functional>

class PingWorker : public QThread {
    Q_OBJECT
public:
    explicit PingWorker(bool ping_supervisor = true, int timeout = 1000, QObject *parent = nullptr);
    // Asks a running search to end after its current try, and waits for it.
    ~PingWorker() override;

    // True: ping a supervisor; false: ping a worker. Set while the worker is idle.
    bool ping_supervisor;
    // Host name or address to ping; empty for the default supervisor. Set before each start.
    QString target;
    // Milliseconds the caller allows one ping. Not armed by the worker: a single try is bounded by
    // the native core's per-call client time-out (vx::settimeout), which the core applies to every
    // request on the calling thread, host-name lookup included, so neither a silent peer nor a slow
    // name server can hold the worker (or its destructor, which waits for the current try).
    int timeout;
    int allowedDiscoveryTimeInSeconds = 30;
    // The wait before each try, in milliseconds.
    int tryIntervalMs = 1000;
    // How the local worker service runs: "service", "desktop", or empty when it is not running.
    // Asked after an answered worker ping; tests may replace it.
    std::function<QString()> workerRunningMode;

Q_SIGNALS:
    void finishedSignal(const QString &result, const QString &workerMode);

protected:
    void run() override;
};

// The default workerRunningMode: Service("worker").isRunning().
QString localWorkerRunningMode();
