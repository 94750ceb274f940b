/*
 * Runs a subclass's work() and reports it once: runAndReport turns an escaping exception into
 * Failed with its text, stores the outcome under resultMutex_ for error() and errorText(), then
 * emits result(). Cancellation reads two atomic flags: cancel() sets one that forgetCancel()
 * clears, and stopAndWait() sets the other, which nothing here clears.
 */
#include "utils/base/workerThread.h"

#include "utils/base/log.h"

#include <QMutexLocker>
#include <exception>

WorkerThread::WorkerThread(const QString &widgetName, QObject *parent)
    : QThread(parent), widgetName_(widgetName)
{
    // Queued receivers get the kind as a value.
    qRegisterMetaType<WorkerThread::Error>();
}

WorkerThread::Error WorkerThread::error() const
{
    QMutexLocker lock(&resultMutex_);
    return outcome_.error;
}

QString WorkerThread::errorText() const
{
    QMutexLocker lock(&resultMutex_);
    return outcome_.errorText;
}

void WorkerThread::cancel()
{
    cancelled_ = true;
}

bool WorkerThread::cancelRequested() const
{
    return cancelled_ || destroying_;
}

void WorkerThread::forgetCancel()
{
    cancelled_ = false;
}

void WorkerThread::stopAndWait()
{
    if (!isRunning())
        return;
    destroying_ = true;
    wait();
}

bool WorkerThread::configurable(const char *setting) const
{
    if (!isRunning())
        return true;
    VLOG_WARNING(QStringLiteral("'%1': %2 cannot change while the worker runs")
                     .arg(widgetName_, QString::fromLatin1(setting)));
    return false;
}

void WorkerThread::run()
{
    runAndReport();
}

void WorkerThread::runAndReport()
{
    Outcome outcome;
    try {
        outcome = work();
    } catch (const std::exception &error) {
        // Nothing escapes the thread: Qt would end the process.
        outcome = {Error::Failed, QString::fromLocal8Bit(error.what())};
    } catch (...) {
        outcome = {Error::Failed, QStringLiteral("unknown error")};
    }
    {
        // Stored before the signal so a directly connected slot that calls error() already sees
        // this run.
        QMutexLocker lock(&resultMutex_);
        outcome_ = outcome;
    }
    Q_EMIT result(outcome.error, outcome.errorText);
}
