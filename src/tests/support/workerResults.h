// The results a worker sent, counted as they are sent (a direct connection, on the sending thread),
// so a test sees every one, also one sent while the worker is being destroyed. Declare it before
// the worker, so it outlives the worker's last result. And the run of a worker to its end in each
// of the ways a run can end, for the tables that check one result per run.
#pragma once

#include "tests/support/eventLoopWait.h"
#include "utils/base/workerThread.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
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

// What ends a run: the work itself, cancel(), or the owner destroying the worker.
enum class Ending { Itself, Cancel, Destruction };

// Starts the worker and, once begun() holds, ends its run as asked (after a destruction the
// pointer is empty); then waits for the run's end. False when either wait runs out.
template <typename Worker>
bool runUntilItEnds(std::unique_ptr<Worker> &worker, Ending ending, const std::function<bool()> &begun,
                    int timeoutMs)
{
    worker->start();
    if (ending != Ending::Itself) {
        if (!processEventsUntil(begun, timeoutMs))
            return false;
        if (ending == Ending::Cancel)
            worker->cancel();
        else
            worker.reset();
    }
    const bool ended = !worker || processEventsUntil([&] { return worker->isFinished(); }, timeoutMs);
    QCoreApplication::processEvents();
    return ended;
}

// Exactly one result of that kind, with a text unless it is a success; a worker still there answers
// the same through error() and errorText().
inline void expectOneResult(const WorkerResults &results, WorkerThread::Error kind, const WorkerThread *worker)
{
    EXPECT_EQ(results.count(), 1);
    EXPECT_EQ(results.error(), kind);
    EXPECT_EQ(results.text().isEmpty(), kind == WorkerThread::Error::None) << results.text().toStdString();
    if (worker) {
        EXPECT_EQ(worker->error(), kind);
        EXPECT_EQ(worker->errorText(), results.text());
    }
}

}  // namespace testsupport
