// The contract every worker thread keeps, after KCoreAddons' KJob: settings through setters before
// start(), progress through the worker's own signals, and one result() per run at its end, also when
// the run was cancelled or its owner destroyed the worker. The result carries an error kind and a
// text, which error() and errorText() return from then on (until the next run ends). What else a run
// found is read through the worker's accessors once its result has come.
//
//   auto worker = std::make_unique<HttpWorker>(url, tag, path, md5);
//   worker->setSha256(sha256);
//   connect(worker.get(), &WorkerThread::result, this,
//           [this](WorkerThread::Error error, const QString &text) { ... });
//   worker->start();
//
// The result is sent on the thread that ran the work (the worker's own, or the caller's for a worker
// that can also work there) just before the run returns, so a direct connection acts before the
// thread's end wakes anyone, and a queued one is handled before the thread's finished().
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QThread>
#include <atomic>
#include <utility>

class WorkerThread : public QThread {
    Q_OBJECT
public:
    enum class Error {
        None,            // the work was done
        Cancelled,       // cancel() or the owner's destruction ended the run first
        Network,         // a transfer failed: no connection, an HTTP or FTP error, a silent server
        File,            // a local file or folder could not be made, written or moved into place
        DigestMismatch,  // the fetched bytes are not the file the manifest names
        Failed,          // the action itself failed (the package tool, or an exception)
        NoAnswer,        // nobody answered
        TimedOut,        // the worker gave up waiting
        Unavailable,     // the farm API cannot be loaded
    };
    Q_ENUM(Error)

    // widgetName: the caller's tag (the name of a progress row); progress signals carry it and the
    // scheduler's log names it.
    explicit WorkerThread(const QString &widgetName = QString(), QObject *parent = nullptr);

    const QString &widgetName() const { return widgetName_; }

    // The outcome of the latest run that ended: None and empty before the first.
    Error error() const;
    QString errorText() const;

    // cancel() was called (and not forgotten since), or the worker is being destroyed.
    bool cancelRequested() const;

public Q_SLOTS:
    // Asks the running work to end early. Each worker says when it looks, and whether a later run
    // forgets the request.
    void cancel();

Q_SIGNALS:
    void result(WorkerThread::Error error, const QString &errorText);

protected:
    struct Outcome {
        Error error = Error::None;
        QString errorText;
    };

    // One run's work, on the thread that calls runAndReport(). An exception that escapes it ends the
    // run as Failed with the exception's text.
    virtual Outcome work() = 0;
    // Runs work() here and sends its result, exactly once.
    void runAndReport();

    void forgetCancel();
    // For the destructor of a worker class: ends a running work early (cancelRequested() turns
    // true) and waits for it, so the result goes out while the whole object still exists.
    void stopAndWait();

    // A setting changes only while no run goes on; while one does, the change is refused with a
    // warning naming the setting.
    template <typename Setting, typename Value>
    void configure(Setting &setting, Value &&value, const char *name)
    {
        if (configurable(name))
            setting = std::forward<Value>(value);
    }

    // What a run publishes for its accessors besides the error is written and read under one lock
    // (error() takes it too).
    template <typename Value>
    void publish(Value &published, Value value)
    {
        QMutexLocker lock(&resultMutex_);
        published = std::move(value);
    }
    template <typename Value>
    Value published(const Value &value) const
    {
        QMutexLocker lock(&resultMutex_);
        return value;
    }

private:
    void run() final;
    bool configurable(const char *setting) const;

    const QString widgetName_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> destroying_{false};
    mutable QMutex resultMutex_;
    Outcome outcome_;  // guarded by resultMutex_
};
