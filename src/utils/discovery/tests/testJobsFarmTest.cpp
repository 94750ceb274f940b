// The test jobs really run on the sample farm's worker, each watched by a job watcher: the worker
// runs them to "complete", a write into a folder the job may not write ends "failed", and a job
// that no worker takes ends in the watcher's time-out.
#include "sampleFarmFixture.h"

#include "utils/discovery/fileTestJobs.h"
#include "utils/discovery/jobWatcher.h"
#include "utils/discovery/testJobs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The worker runs jobs as "nobody" when the tests run as root, so the job account is given too.
const QString kJobUser = QStringLiteral("nobody");

class TestJobsOnFarm : public testsupport::SampleFarmTest {
protected:
    // Watches the job to its end on a short poll, as the page's watcher does; returns every report.
    static QStringList watch(qint64 id, int maxTries = 100)
    {
        JobWatcher watcher(id);
        watcher.setPollIntervalMs(100);
        watcher.setMaxTries(maxTries);
        QStringList reports;
        QObject receiver;
        QObject::connect(&watcher, &JobWatcher::statusReported, &receiver,
                         [&reports](const QString &status) { reports << status; });
        watcher.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, 60000));
        QCoreApplication::processEvents();
        return reports;
    }

    static std::string lastOf(const QStringList &reports)
    {
        return reports.isEmpty() ? std::string("no report") : reports.last().toStdString();
    }

    static qint64 submitted(const testJobs::Submission &submission)
    {
        EXPECT_TRUE(submission.id.has_value()) << submission.error.toStdString();
        return submission.id.value_or(-1);
    }
};

}  // namespace

TEST_F(TestJobsOnFarm, BasicReadAndWriteJobsRunToComplete)
{
    QTemporaryDir share;
    ASSERT_TRUE(share.isValid());
    testsupport::letJobsWrite(share);
    // A folder whose name a shell would expand if it were pasted unquoted.
    const QString outDir = share.filePath(QStringLiteral("out dir $(touch pwned) `x` \"q\""));
    ASSERT_TRUE(QDir().mkpath(outDir));
    QFile::setPermissions(outDir, QFile::permissions(share.path()));
    const QString readable = share.filePath(QStringLiteral("scene file.txt"));
    QFile file(readable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("frames\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);

    const QString host = farm.workerName();
    const qint64 basic = submitted(testJobs::submitBasicJob(host, kJobUser));
    EXPECT_EQ(lastOf(watch(basic)), "complete");
    const qint64 read = submitted(fileTestJobs::submit(fileTestJobs::readJob(host, kJobUser, readable)));
    EXPECT_EQ(lastOf(watch(read)), "complete");
    const qint64 write = submitted(fileTestJobs::submit(fileTestJobs::writeJob(host, kJobUser, outDir)));
    EXPECT_EQ(lastOf(watch(write)), "complete");

    QFile written(QDir(outDir).filePath(QStringLiteral("Vexa_test_file.txt")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << farm.worker().log().toStdString();
    EXPECT_EQ(written.readAll(), QByteArray("This file is writable\n"));
    EXPECT_EQ(QDir(share.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 2);
}

TEST_F(TestJobsOnFarm, ReadOfAMissingFileAndWriteIntoAFolderTheJobMayNotWriteEndFailed)
{
    QTemporaryDir share;
    ASSERT_TRUE(share.isValid());
    testsupport::letJobsWrite(share);
    const QString lockedDir = share.filePath(QStringLiteral("read only"));
    ASSERT_TRUE(QDir().mkpath(lockedDir));
    ASSERT_TRUE(QFile::setPermissions(lockedDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                     | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                     | QFileDevice::ExeOther));

    const QString host = farm.workerName();
    const qint64 write = submitted(fileTestJobs::submit(fileTestJobs::writeJob(host, kJobUser, lockedDir)));
    EXPECT_EQ(lastOf(watch(write)), "failed");
    EXPECT_FALSE(QFile::exists(QDir(lockedDir).filePath(QStringLiteral("Vexa_test_file.txt"))));

    const qint64 read = submitted(
        fileTestJobs::submit(fileTestJobs::readJob(host, kJobUser, share.filePath(QStringLiteral("missing")))));
    EXPECT_EQ(lastOf(watch(read)), "failed");
}

TEST_F(TestJobsOnFarm, JobThatNoWorkerRunsEndsInTheWatchersTimeout)
{
    farm.worker().stop();
    const qint64 basic = submitted(testJobs::submitBasicJob(farm.workerName(), kJobUser));
    const QStringList reports = watch(basic, 2);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), QStringLiteral("timeout"));
    EXPECT_FALSE(reports.contains(QStringLiteral("complete")));
    EXPECT_EQ(testJobs::statusDisplay(reports.last(), basic).text,
              QStringLiteral("status: timeout (Job ID %1)").arg(basic));
}

TEST_F(TestJobsOnFarm, SubmissionToASupervisorThatIsGoneReportsAnError)
{
    farm.supervisor().stop();
    const testJobs::Submission read =
        fileTestJobs::submit(fileTestJobs::readJob(farm.workerName(), kJobUser, QStringLiteral("/etc/hostname")));
    EXPECT_FALSE(read.id.has_value());
    EXPECT_FALSE(read.error.isEmpty());
}
