// Kept partial files of interrupted downloads, against the fault server's ranged routes (ETag and
// Last-Modified, Range and If-Range) and an FTP server: the next fetch asks only for the rest, a
// server that sends the whole file or a file that changed starts over, and wrong kept bytes are
// caught by the digest and dropped.
#include "utils/download/httpWorker.h"
#include "tests/support/eventLoopWait.h"
#include "tests/support/loopbackServer.h"
#include "tests/support/tempRoot.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using testsupport::LoopbackServer;

namespace {

// Ten whole chunks: the half a ranged route sends first is whole chunks, all of them on disk.
constexpr int fileSize = 10 * 65536;
constexpr int half = fileSize / 2;  // what a ranged route sends to a request without Range

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The fault server's ETag of a file.
QByteArray etagOf(const QByteArray &bytes)
{
    return '"' + md5Of(bytes).toLatin1() + '"';
}

class ResumeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        proxyGuard = std::make_unique<testsupport::NoProxyGuard>();
        served = std::make_unique<QTemporaryDir>();
        QDir().mkpath(served->filePath("www"));
        httpLog = served->filePath("http.log");
        http = std::make_unique<LoopbackServer>(testsupport::downloadSupportScript("faultServer.py"),
                                                QStringList{"--root", served->filePath("www"), "--log", httpLog});
        ftp = std::make_unique<LoopbackServer>(testsupport::downloadSupportScript("ftpServer.py"),
                                               QStringList{"--root", served->filePath("www")});
    }
    static void TearDownTestSuite()
    {
        ftp.reset();
        http.reset();
        served.reset();
        proxyGuard.reset();
    }

    // A file of its own for each test, so a test that changes it disturbs no other.
    QByteArray serve(const QString &name, const QByteArray &bytes = randomBytes(fileSize))
    {
        testsupport::writeFile(*served, "www/" + name, bytes);
        return bytes;
    }

    static QString httpUrl(const QString &path)
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(http->port()).arg(path);
    }

    // The server's record of what it sent for a path: "SENT <path> <status> <range> <bytes>".
    // The server logs an answer once it has sent it, which can be just after the client is done:
    // wait (briefly) for the number of answers the test expects before reading them.
    static QStringList sentLines(const QString &path, int expected)
    {
        QDeadlineTimer deadline(5000);
        QStringList lines;
        do {
            lines.clear();
            for (const QString &line : QString::fromUtf8(testsupport::readFile(httpLog)).split('\n')) {
                if (line.startsWith("SENT " + path + ' '))
                    lines << line;
            }
            if (lines.size() >= expected)
                break;
            QThread::msleep(20);
        } while (!deadline.hasExpired());
        return lines;
    }

    QString out() const { return target.filePath("pkg/vexa-core.deb"); }
    QString kept(const QString &digest) const { return target.filePath("pkg/.vexa-core.deb." + digest + ".part"); }
    QString validator(const QString &digest) const { return kept(digest) + ".validator"; }

    // What an earlier, interrupted run left behind.
    void keep(const QString &digest, const QByteArray &bytes, const QByteArray &validatorText = QByteArray())
    {
        testsupport::writeFile(target, "pkg/.vexa-core.deb." + digest + ".part", bytes);
        if (!validatorText.isEmpty())
            testsupport::writeFile(target, "pkg/.vexa-core.deb." + digest + ".part.validator", validatorText + '\n');
    }

    // Starts a fetch on the worker's thread, waits until the server's first half has arrived (it
    // then stays silent), and aborts it, as a cancelled or interrupted run does.
    static void fetchHalfAndAbort(HttpWorker &worker, const QString &keptPath)
    {
        worker.start();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return worker.bytesFetched() >= half; }, 15000));
        worker.abortDownload();
        ASSERT_TRUE(worker.wait(15000));
        QCoreApplication::processEvents();
        EXPECT_EQ(QFileInfo(keptPath).size(), half);
    }

    static inline std::unique_ptr<testsupport::NoProxyGuard> proxyGuard;
    static inline std::unique_ptr<QTemporaryDir> served;
    static inline std::unique_ptr<LoopbackServer> http, ftp;
    static inline QString httpLog;

    QTemporaryDir target;
};

// --- An interrupted fetch and the one after it, for each validator the server may give.

struct ValidatorCase {
    const char *name;
    const char *route;
    bool sha256;  // the component carries a SHA-256, which then names the kept file
};

class ResumeByValidator : public ResumeTest, public ::testing::WithParamInterface<ValidatorCase> {};

TEST_P(ResumeByValidator, AbortedFetchKeepsItsBytesAndTheNextAsksOnlyForTheRest)
{
    const ValidatorCase &c = GetParam();
    const QString name = QStringLiteral("%1.bin").arg(c.name);
    const QByteArray bytes = serve(name);
    const QString path = QStringLiteral("/%1/%2").arg(c.route, name);
    const QString key = c.sha256 ? sha256Of(bytes) : md5Of(bytes);

    HttpWorker first(httpUrl(path), QString(), out(), md5Of(bytes));
    if (c.sha256)
        first.setSha256(sha256Of(bytes));
    fetchHalfAndAbort(first, kept(key));
    EXPECT_FALSE(QFileInfo::exists(out()));
    EXPECT_EQ(testsupport::readFile(kept(key)), bytes.left(half));
    EXPECT_TRUE(QFileInfo::exists(validator(key)));

    HttpWorker second(httpUrl(path), QString(), out(), md5Of(bytes));
    if (c.sha256)
        second.setSha256(sha256Of(bytes));
    QList<qint64> progress;
    QObject::connect(&second, &HttpWorker::dataTransferProgress, [&](qint64 read, qint64 total) {
        progress << read;
        EXPECT_EQ(total, fileSize);
    });
    second.downloadFile();

    EXPECT_TRUE(second.errorText().isEmpty()) << second.errorText().toStdString();
    EXPECT_EQ(testsupport::readFile(out()), bytes);
    EXPECT_EQ(second.bytesFetched(), fileSize - half);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_GT(progress.first(), half);
    EXPECT_EQ(progress.last(), fileSize);
    const QStringList sent = sentLines(path, 2);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.at(1), QStringLiteral("SENT %1 206 bytes=%2- %3").arg(path).arg(half).arg(fileSize - half));
    // Nothing is left beside the finished file.
    EXPECT_EQ(QDir(target.filePath("pkg")).entryList(QDir::Files | QDir::Hidden), QStringList{"vexa-core.deb"});
}

INSTANTIATE_TEST_SUITE_P(Resume, ResumeByValidator,
                         ::testing::Values(ValidatorCase{"ETag", "ranged", false},
                                           ValidatorCase{"LastModified", "lastmodified", false},
                                           ValidatorCase{"Sha256Named", "ranged", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ResumeTest, WithoutAStrongValidatorNothingIsKept)
{
    const QByteArray bytes = serve("weak.bin");
    HttpWorker worker(httpUrl("/weaketag/weak.bin"), QString(), out(), md5Of(bytes));
    worker.start();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return worker.bytesFetched() >= half; }, 15000));
    worker.abortDownload();
    ASSERT_TRUE(worker.wait(15000));
    EXPECT_TRUE(QDir(target.filePath("pkg")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ResumeTest, WithoutADigestNothingIsKept)
{
    serve("nodigest.bin");
    HttpWorker worker(httpUrl("/ranged/nodigest.bin"), QString(), out());
    worker.start();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return worker.bytesFetched() >= half; }, 15000));
    worker.abortDownload();
    ASSERT_TRUE(worker.wait(15000));
    EXPECT_TRUE(QDir(target.filePath("pkg")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A run killed just after it put the file in place leaves the kept file's lock behind, its owner
// dead; the next run finds the verified file and clears what is left of the fetch.
TEST_F(ResumeTest, LeftoversOfAKilledRunBesideAVerifiedFileAreCleared)
{
    const QByteArray bytes = serve("done.bin");
    testsupport::writeFile(target, "pkg/vexa-core.deb", bytes);
    keep(md5Of(bytes), bytes.left(half), etagOf(bytes));
    // The lock of a process that has ended, in the lock file's own layout.
    QProcess gone;
    gone.start(QStringLiteral("cat"), QStringList());
    ASSERT_TRUE(gone.waitForStarted(10000));
    const qint64 deadPid = gone.processId();
    gone.closeWriteChannel();
    ASSERT_TRUE(gone.waitForFinished(10000));
    testsupport::writeFile(target, "pkg/.vexa-core.deb." + md5Of(bytes) + ".part.lock",
                           QByteArray::number(deadPid) + "\nvexaInstaller\n"
                               + QSysInfo::machineHostName().toUtf8() + '\n');

    HttpWorker worker(httpUrl("/ranged/done.bin"), QString(), out(), md5Of(bytes));
    worker.downloadFile();

    EXPECT_TRUE(worker.errorText().isEmpty()) << worker.errorText().toStdString();
    EXPECT_EQ(worker.bytesFetched(), 0);
    EXPECT_EQ(QDir(target.filePath("pkg")).entryList(QDir::Files | QDir::Hidden), QStringList{"vexa-core.deb"});
}

// --- Kept bytes the server will not continue.

TEST_F(ResumeTest, ServerThatIgnoresRangesSendsTheWholeFileAgain)
{
    const QByteArray bytes = serve("norange.bin");
    keep(md5Of(bytes), bytes.left(half), etagOf(bytes));

    HttpWorker worker(httpUrl("/norange/norange.bin"), QString(), out(), md5Of(bytes));
    worker.downloadFile();

    EXPECT_TRUE(worker.errorText().isEmpty()) << worker.errorText().toStdString();
    EXPECT_EQ(testsupport::readFile(out()), bytes);
    EXPECT_EQ(worker.bytesFetched(), fileSize);
    EXPECT_EQ(sentLines("/norange/norange.bin", 1),
              QStringList{QStringLiteral("SENT /norange/norange.bin 200 bytes=%1- %2").arg(half).arg(fileSize)});
}

TEST_F(ResumeTest, FileChangedOnTheServerBetweenTheRunsIsFetchedWhole)
{
    // The manifest already names the new file while the mirror still serves the old one: the first
    // run is interrupted with half of the old file; then the mirror catches up.
    const QByteArray before = serve("changed.bin");
    const QByteArray after = randomBytes(fileSize);
    HttpWorker first(httpUrl("/ranged/changed.bin"), QString(), out(), md5Of(after));
    fetchHalfAndAbort(first, kept(md5Of(after)));
    EXPECT_EQ(testsupport::readFile(kept(md5Of(after))), before.left(half));
    serve("changed.bin", after);

    HttpWorker second(httpUrl("/ranged/changed.bin"), QString(), out(), md5Of(after));
    second.downloadFile();

    EXPECT_TRUE(second.errorText().isEmpty()) << second.errorText().toStdString();
    EXPECT_EQ(testsupport::readFile(out()), after);
    EXPECT_EQ(second.bytesFetched(), fileSize);
    const QStringList sent = sentLines("/ranged/changed.bin", 2);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.at(1), QStringLiteral("SENT /ranged/changed.bin 200 bytes=%1- %2").arg(half).arg(fileSize));
}

TEST_F(ResumeTest, WrongKeptBytesAreCaughtByTheDigestAndDropped)
{
    const QByteArray bytes = serve("wrong.bin");
    QByteArray wrong = bytes.left(half);
    wrong[1000] = char(wrong[1000] ^ 0x55);
    keep(md5Of(bytes), wrong, etagOf(bytes));

    HttpWorker worker(httpUrl("/ranged/wrong.bin"), QString(), out(), md5Of(bytes));
    worker.downloadFile();

    EXPECT_EQ(worker.error(), WorkerThread::Error::DigestMismatch);
    EXPECT_TRUE(worker.errorText().startsWith("MD5 mismatch for 'vexa-core.deb'")) << worker.errorText().toStdString();
    EXPECT_EQ(worker.bytesFetched(), fileSize - half);
    EXPECT_FALSE(QFileInfo::exists(out()));
    // Dropped, so the next run starts over.
    EXPECT_TRUE(QDir(target.filePath("pkg")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ResumeTest, WrongKeptBytesAreCaughtBySha256WhenTheMd5IsNotGiven)
{
    const QByteArray bytes = serve("wrongsha.bin");
    QByteArray wrong = bytes.left(half);
    wrong[0] = char(wrong[0] ^ 0x01);
    keep(sha256Of(bytes), wrong, etagOf(bytes));

    HttpWorker worker(httpUrl("/ranged/wrongsha.bin"), QString(), out(), std::nullopt);
    worker.setSha256(sha256Of(bytes));
    worker.downloadFile();

    EXPECT_EQ(worker.error(), WorkerThread::Error::DigestMismatch);
    EXPECT_TRUE(worker.errorText().startsWith("SHA-256 mismatch")) << worker.errorText().toStdString();
    EXPECT_TRUE(QDir(target.filePath("pkg")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ResumeTest, KeptFileThatIsAlreadyWholeIsCheckedWithoutFetchingItAgain)
{
    const QByteArray bytes = serve("whole.bin");
    keep(md5Of(bytes), bytes, etagOf(bytes));

    HttpWorker worker(httpUrl("/ranged/whole.bin"), QString(), out(), md5Of(bytes));
    worker.downloadFile();

    EXPECT_TRUE(worker.errorText().isEmpty()) << worker.errorText().toStdString();
    EXPECT_EQ(testsupport::readFile(out()), bytes);
    EXPECT_EQ(worker.bytesFetched(), 0);
    EXPECT_EQ(sentLines("/ranged/whole.bin", 1),
              QStringList{QStringLiteral("SENT /ranged/whole.bin 416 bytes=%1- 0").arg(fileSize)});
}

TEST_F(ResumeTest, FtpGoesOnFromTheKeptBytes)
{
    const QByteArray bytes = serve("ftp.bin");
    keep(md5Of(bytes), bytes.left(half));

    HttpWorker worker(QStringLiteral("ftp://127.0.0.1:%1/ftp.bin").arg(ftp->port()), QString(), out(), md5Of(bytes));
    worker.downloadFile();

    EXPECT_TRUE(worker.errorText().isEmpty()) << worker.errorText().toStdString();
    EXPECT_EQ(testsupport::readFile(out()), bytes);
    EXPECT_EQ(worker.bytesFetched(), fileSize - half);
}

TEST_F(ResumeTest, FtpKeptBytesLongerThanTheFileAreDropped)
{
    const QByteArray bytes = serve("ftplong.bin");
    keep(md5Of(bytes), bytes + "trailing bytes");

    HttpWorker worker(QStringLiteral("ftp://127.0.0.1:%1/ftplong.bin").arg(ftp->port()), QString(), out(), md5Of(bytes));
    worker.downloadFile();

    EXPECT_FALSE(worker.errorText().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out()));
    EXPECT_TRUE(QDir(target.filePath("pkg")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ResumeTest, KeptBytesOfAnotherDigestAreRemovedAndOtherFilesStay)
{
    const QByteArray bytes = serve("release.bin");
    const QString oldDigest = md5Of("an older release");
    keep(oldDigest, "old bytes", etagOf("an older release"));
    testsupport::writeFile(target, "pkg/.vexa-core.deb.notes.part", "not a kept download");
    testsupport::writeFile(target, "pkg/.vexa-worker.deb." + oldDigest + ".part", "another package's");

    HttpWorker worker(httpUrl("/ranged/release.bin"), QString(), out(), md5Of(bytes));
    worker.setStallTimeoutSeconds(1);  // without Range the route stops halfway; this fetch fails
    worker.downloadFile();

    EXPECT_FALSE(QFileInfo::exists(kept(oldDigest)));
    EXPECT_FALSE(QFileInfo::exists(validator(oldDigest)));
    EXPECT_TRUE(QFileInfo::exists(target.filePath("pkg/.vexa-core.deb.notes.part")));
    EXPECT_TRUE(QFileInfo::exists(target.filePath("pkg/.vexa-worker.deb." + oldDigest + ".part")));
    // What this fetch got before the server fell silent is kept under the new digest.
    EXPECT_EQ(testsupport::readFile(kept(md5Of(bytes))), bytes.left(half));
}

}  // namespace
