// The seam's per-OS pieces of the running process: Ctrl+C and the process's account name.
#include "tests/support/eventLoopWait.h"
#include "utils/platform/interruptSignal.h"
#include "utils/platform/processAccount.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(InterruptSignal, HandlerRunsLaterOnTheEventLoopEachTime)
{
    int calls = 0;
    bool onAppThread = true;
    QCoreApplication *app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    interruptSignal::install(*app, [&] {
        ++calls;
        onAppThread = onAppThread && QThread::currentThread() == app->thread();
    });

    for (int expected = 1; expected <= 2; ++expected) {
        ASSERT_EQ(std::raise(SIGINT), 0);
        // The signal itself only queues the work; nothing runs before the event loop does.
        EXPECT_EQ(calls, expected - 1);
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return calls == expected; }, 5000));
    }
    EXPECT_TRUE(onAppThread);
}

TEST(ProcessAccount, NameIsTheAccountOfTheRealUser)
{
    QProcess id;
    id.start(QStringLiteral("id"), {QStringLiteral("-un")});
    ASSERT_TRUE(id.waitForFinished(10000));
    const QString expected = QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(platform::processAccountName(), expected);
}

}  // namespace
