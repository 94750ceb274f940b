// The results a worker sent, counted as they are sent (a direct connection, on the sending thread),
// so a test sees every one, also one sent while the worker is being destroyed. Declare it before
// the worker, so it outlives the worker's last result.
#pragma once

#include "tests/support/eventLoopWait.h"
#include "utils/base/workerThread.h"

#include <QMetaEnum>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <ostream>

inline void PrintTo(WorkerThread::Error error, std::ostream *os)
{
    *os << QMetaEnum::fromType<WorkerThread::Error>().valueToKey(int(error));
}

namespace testsupport {

class WorkerResults {
public:
    WorkerResults() = default;
    explicit WorkerResults(WorkerThread &worker) { watch(worker); }

    void watch(WorkerThread &worker)
    {
        QObject::connect(&worker, &WorkerThread::result, &context_,
                         [this](WorkerThread::Error error, const QString &text) {
                             QMutexLocker lock(&mutex_);
                             ++count_;
                             error_ = error;
                             text_ = text;
                         },
                         Qt::DirectConnection);
    }

    int count() const
    {
        QMutexLocker lock(&mutex_);
        return count_;
    }
    // Of the latest result.
    WorkerThread::Error error() const
    {
        QMutexLocker lock(&mutex_);
        return error_;
    }
    QString text() const
    {
        QMutexLocker lock(&mutex_);
        return text_;
    }
    bool waitForFirst(int timeoutMs) const
    {
        return processEventsUntil([this] { return count() > 0; }, timeoutMs);
    }

private:
    QObject context_;
    mutable QMutex mutex_;
    int count_ = 0;
    WorkerThread::Error error_ = WorkerThread::Error::None;
    QString text_;
};

}  // namespace testsupport
