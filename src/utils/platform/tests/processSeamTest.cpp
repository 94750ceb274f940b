// The seam's per-OS pieces of the running process: Ctrl+C and SIGTERM, and the process's account name.
#include "tests/support/eventLoopWait.h"
#include "utils/platform/interruptSignal.h"
#include "utils/platform/processAccount.h"

#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(InterruptSignal, HandlerRunsLaterOnTheEventLoopEachTimeWithTheSignal)
{
    QList<int> received;
    bool onAppThread = true;
    QCoreApplication *app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    interruptSignal::install(*app, [&](int signal) {
        received << signal;
        onAppThread = onAppThread && QThread::currentThread() == app->thread();
    });

    const QList<int> sent{SIGINT, SIGTERM, SIGINT};
    for (int i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(std::raise(sent.at(i)), 0);
        // The signal itself only queues the work; nothing runs before the event loop does.
        EXPECT_EQ(received.size(), i);
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return received.size() == i + 1; }, 5000));
    }
    EXPECT_EQ(received, sent);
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
