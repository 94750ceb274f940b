// The download worker against real servers on loopback: the fault server (HTTP and HTTPS with a
// certificate made for the test) and an anonymous FTP server, both from tests/support.
#include "utils/platform/digestCache.h"
#include "utils/download/httpWorker.h"
#include "utils/base/log.h"
#include "utils/download/threadScheduler.h"
#include "tests/support/eventLoopWait.h"
#include "tests/support/loopbackServer.h"
#include "tests/support/tempRoot.h"
#include "tests/support/workerResults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ios>
#include <functional>
#include <memory>

using testsupport::LoopbackServer;

namespace {

// Builds a deterministic pseudo-random buffer with a xorshift32 generator (shifts 13, 17, 5), so
// the served files and the bytes the tests compare against are identical on every run, and a chunk
// written at the wrong offset changes the content.
QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed nonzero seed makes every call produce the same sequence; a xorshift state of zero
    // would stay zero and give all-zero bytes.
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low eight bits of each new state become a byte.
        bytes[i] = char(x);
    }
    return bytes;
}

// Lower-case hexadecimal, the same form the worker's digestText and digestCache are compared
// against.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Lower-case hexadecimal SHA-256, the form passed to setSha256 and compared with
// digestCache::lookupSha256.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Everything one worker reported.
struct Outcome {
    // One (bytes read, total) pair per progress notification, in the order they arrived.
    QList<QPair<qint64, qint64>> progress;
    QStringList errors;  // the message each result shows its user
    // Counts every result notification, so tests can assert that a fetch reported exactly once.
    int doneCount = 0;
    // Of the first result.
    bool doneError = false;
    // Kind and text of the first result only; later results just raise doneCount.
    WorkerThread::Error kind = WorkerThread::Error::None;
    QString errorText;
};

// Collects a worker's notifications as this (the main) thread receives them: directly when the fetch
// runs here, queued when it runs on the worker's thread.
class Recording {
public:
    // Both connections use context_ as their receiver context, so they are dropped when the
    // Recording is destroyed and the lambdas never touch a dead object.
    explicit Recording(HttpWorker &worker)
    {
        QObject::connect(&worker, &HttpWorker::dataTransferProgress, &context_,
                         [this](qint64 read, qint64 total, const QString &widget) {
                             o.progress.append({read, total});
                             widgets << widget;
                         });
        QObject::connect(&worker, &WorkerThread::result, &context_,
                         [this](WorkerThread::Error error, const QString &text) {
                             // failureMessage yields nothing for some kinds: successful and
                             // cancelled fetches are expected to leave errors empty while still
                             // counting in doneCount.
                             if (const std::optional<QString> message = HttpWorker::failureMessage(error, text))
                                 o.errors << *message;
                             // Post-increment: the first result sees 0 and fills the fields; any
                             // later one only bumps the count.
                             if (o.doneCount++ == 0) {
                                 o.doneError = error != WorkerThread::Error::None;
                                 o.kind = error;
                                 o.errorText = text;
                             }
                         });
    }
    Outcome o;
    // Widget name carried by each progress notification, checked against worker.widgetName() by
    // fetchHere and the scheduler test.
    QStringList widgets;

private:
    // Plain QObject used only as connection context; it lives on the thread that builds the
    // Recording, which decides direct versus queued delivery.
    QObject context_;
};

// Keeps processing events, which is how queued notifications from a worker thread arrive, until
// the condition holds or 15 s pass; false on timeout.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 15000)
{
    return testsupport::processEventsUntil(condition, timeoutMs);
}

class HttpWorkerTest : public ::testing::Test {
protected:
    // With 65536-byte chunks: 3 × 65536 = 196608, leaving 3392 bytes for a fourth, partial chunk.
    static constexpr int smallSize = 200000;     // three full chunks and a partial one
    // 8 << 20 = 8388608 bytes, which is 128 full chunks of 65536.
    static constexpr int largeSize = 8 << 20;    // long enough to abort in the middle

    // Runs once per fixture suite; since TearDownTestSuite resets everything, each table suite
    // gets its own served tree and HTTP server.
    static void SetUpTestSuite()
    {
        // Created first and released last in TearDownTestSuite, so it spans the lifetime of every
        // server and fetch in the suite.
        proxyGuard = std::make_unique<testsupport::NoProxyGuard>();
        served = std::make_unique<QTemporaryDir>();
        // Kept in a static so tests can compare downloads and digests against it without reading
        // the served file back.
        small = patternBytes(smallSize);
        testsupport::writeFile(*served, "www/small.bin", small);
        testsupport::writeFile(*served, "www/large.bin", patternBytes(largeSize));
        // Zero-length body for EmptyBodyMakesAnEmptyFile.
        testsupport::writeFile(*served, "www/empty.bin", QByteArray());
        // Served as-is to the temporary-output test, which compares the fetched bytes with this
        // file.
        testsupport::writeFile(*served, "www/listing.html",
                               "<a href=\"vexa-installer-5.0-1.tgz\">5.0</a>\n"
                               "<a href='notes.txt'>notes</a>\n"
                               "<a href=\"vexa-installer-4.9-12-linux.tgz\">4.9</a>\n");
        const QString www = served->filePath("www");
        // Passed to the fault server as its log; httpRequests counts its lines to tell whether a
        // fetch hit the network.
        httpLog = served->filePath("http.log");
        httpsLog = served->filePath("https.log");
        // Only plain HTTP starts here; suites needing HTTPS or FTP call startHttpsAndFtp
        // afterwards, since it uses served.
        http = std::make_unique<LoopbackServer>(testsupport::downloadSupportScript("faultServer.py"),
                                                QStringList{"--root", www, "--log", httpLog});
    }

    // HTTPS (with a certificate made now) and FTP, for the suites that use them.
    static void startHttpsAndFtp()
    {
        const QString www = served->filePath("www");
        QString key;
        // ASSERT in a void helper returns early on failure, so neither HTTPS nor FTP is started
        // without a certificate; the certificate path stays in the static for setCaFile.
        ASSERT_TRUE(testsupport::makeLoopbackCertificate(served->path(), &certificate, &key));
        // Separate log file, so HTTPS requests do not change the count httpRequests reads from the
        // HTTP log.
        https = std::make_unique<LoopbackServer>(
            testsupport::downloadSupportScript("faultServer.py"),
            QStringList{"--root", www, "--log", httpsLog, "--cert", certificate, "--key", key});
        // FTP serves the same www tree, so "/small.bin" there is the file HTTP serves as
        // "/file/small.bin".
        ftp = std::make_unique<LoopbackServer>(testsupport::downloadSupportScript("ftpServer.py"),
                                               QStringList{"--root", www});
    }

    // Servers stop before their served directory is removed; the guard goes last, mirroring
    // creation order.
    static void TearDownTestSuite()
    {
        ftp.reset();
        https.reset();
        http.reset();
        served.reset();
        proxyGuard.reset();
    }

    static QString httpUrl(const QString &path)
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(http->port()).arg(path);
    }

    // One log line per request, counted by newlines; -1 when the log cannot be opened.
    static int httpRequests()
    {
        QFile file(httpLog);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
    }

    // Runs the fetch on this thread, so every notification has arrived when it returns.
    static Outcome fetchHere(HttpWorker &worker)
    {
        // Connected before downloadFile, so no notification is missed; since the fetch runs here
        // they arrive directly.
        Recording recording(worker);
        worker.downloadFile();
        for (const QString &widget : recording.widgets)
            EXPECT_EQ(widget, worker.widgetName());
        // Returns a copy; the Recording and its connections go away when this function returns.
        return recording.o;
    }

    // Resolves inside the per-test target directory, so each test starts without any output file.
    QString out(const QString &name = QStringLiteral("pkg/vexa-core.deb")) const
    {
        return target.filePath(name);
    }

    static inline std::unique_ptr<testsupport::NoProxyGuard> proxyGuard;
    static inline std::unique_ptr<QTemporaryDir> served;
    static inline std::unique_ptr<LoopbackServer> http, https, ftp;
    static inline QString httpLog, httpsLog, certificate;
    static inline QByteArray small;

    // Fresh per test and removed afterwards together with anything the worker wrote into it.
    QTemporaryDir target;
    // Gathers the log lines the tests look for with contains.
    vlog::Capture log;
};

// --- Fetches that end well or badly, over every scheme and fault the server can play.

enum class Via { Http, Https, HttpsUntrusted, Ftp, ClosedPort };

// One row of the fetch table: where to fetch from, whether it should succeed, and a fragment the
// failure message must contain.
struct FetchCase {
    const char *label;
    Via via;
    const char *path;
    bool succeeds;
    const char *messagePart;   // in the error text of a failure
    // False only for the server path that omits the body length; progress then reports bytes read
    // as the total too.
    bool knownLength = true;
};

// Lets gtest show the row's label instead of dumping the struct's bytes.
void PrintTo(const FetchCase &c, std::ostream *os) { *os << c.label; }

class FetchTable : public HttpWorkerTest, public ::testing::WithParamInterface<FetchCase> {
protected:
    // Hides the base hook, which gtest calls for this suite; the base must run first because
    // startHttpsAndFtp needs served.
    static void SetUpTestSuite()
    {
        HttpWorkerTest::SetUpTestSuite();
        startHttpsAndFtp();
    }
};

TEST_P(FetchTable, ReportsAndLeavesTheFileAsExpected)
{
    const FetchCase &c = GetParam();
    QString url;
    // Maps each way in to its URL; HTTPS trusted and untrusted share a server and differ only in
    // the CA file given below.
    switch (c.via) {
    case Via::Http: url = httpUrl(c.path); break;
    case Via::Https:
    case Via::HttpsUntrusted:
        url = QStringLiteral("https://127.0.0.1:%1%2").arg(https->port()).arg(c.path);
        break;
    case Via::Ftp: url = QStringLiteral("ftp://127.0.0.1:%1%2").arg(ftp->port()).arg(c.path); break;
    case Via::ClosedPort: url = QStringLiteral("http://127.0.0.1:1%1").arg(c.path); break;  // nothing listens
    }
    // Every row expects the MD5 of small, so successful fetches must also pass the digest check.
    HttpWorker worker(url, QStringLiteral("component_vexa-core"), out(), md5Of(small));
    // A one-second stall limit makes the silent and stalled rows fail quickly with the "too slow"
    // message.
    worker.setStallTimeoutSeconds(1);
    worker.setConnectTimeoutMs(5000);
    // HttpsUntrusted gets no CA file, so the test certificate is not trusted and the handshake
    // fails.
    if (c.via == Via::Https)
        worker.setCaFile(certificate);
    const Outcome o = fetchHere(worker);

    EXPECT_EQ(o.doneCount, 1);
    EXPECT_EQ(worker.widgetName(), "component_vexa-core");
    EXPECT_EQ(worker.outputPath(), out());
    EXPECT_EQ(worker.digestText(), md5Of(small));
    // fetched() holds after downloadFile returns, whatever the outcome.
    EXPECT_TRUE(worker.fetched());
    // The accessors answer what the result carried.
    EXPECT_EQ(worker.error(), o.kind);
    EXPECT_EQ(worker.errorText(), o.errorText);
    if (c.succeeds) {
        EXPECT_FALSE(o.doneError);
        EXPECT_EQ(o.kind, WorkerThread::Error::None);
        EXPECT_TRUE(o.errorText.isEmpty());
        EXPECT_TRUE(o.errors.isEmpty()) << o.errors.join('\n').toStdString();
        EXPECT_EQ(testsupport::readFile(out()), small);
        // Whole chunks, then the rest; a missing length reports the count as both values.
        ASSERT_EQ(o.progress.size(), (smallSize + 65535) / 65536);
        for (int i = 0; i < o.progress.size(); ++i) {
            // Example: for i = 3, min(4 × 65536, 200000) = 200000, the final partial chunk.
            const qint64 read = std::min<qint64>(qint64(i + 1) * 65536, smallSize);
            EXPECT_EQ(o.progress.at(i).first, read);
            EXPECT_EQ(o.progress.at(i).second, c.knownLength ? smallSize : read);
        }
        // The digest taken while streaming is what md5sum answers from now on.
        EXPECT_EQ(digestCache::lookup(out()), md5Of(small));
    } else {
        EXPECT_TRUE(o.doneError);
        EXPECT_EQ(o.kind, WorkerThread::Error::Network);
        ASSERT_EQ(o.errors.size(), 1);
        const QString &message = o.errors.first();
        EXPECT_TRUE(message.startsWith("Download failed: ")) << message.toStdString();
        EXPECT_TRUE(message.endsWith(".")) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.messagePart), Qt::CaseInsensitive))
            << message.toStdString();
        // The user message is exactly "Download failed: " plus the result text plus a period, so
        // messagePart is in effect checked against errorText.
        EXPECT_EQ(message, QStringLiteral("Download failed: %1.").arg(o.errorText));
        const QString logged = QStringLiteral("HTTP download failed: %1").arg(o.errorText);
        EXPECT_TRUE(log.contains(logged)) << logged.toStdString();
        // A failed fetch leaves no partial file at the output path.
        EXPECT_FALSE(QFileInfo::exists(out()));
    }
    // The exit line is logged for successes and failures alike and names only the output file's
    // name.
    EXPECT_TRUE(log.contains(QStringLiteral("httpWorker 'vexa-core.deb' exiting normally")));
}

// The last lambda turns each label into the test name, so failures show
// "Downloads/FetchTable.refused/…".
INSTANTIATE_TEST_SUITE_P(
    Downloads, FetchTable,
    ::testing::Values(
        FetchCase{"http", Via::Http, "/file/small.bin", true, ""},
        FetchCase{"noContentLength", Via::Http, "/nolength/small.bin", true, "", false},
        FetchCase{"redirect", Via::Http, "/redirect/small.bin", true, ""},
        FetchCase{"httpsTrusted", Via::Https, "/file/small.bin", true, ""},
        FetchCase{"ftp", Via::Ftp, "/small.bin", true, ""},
        FetchCase{"notFound", Via::Http, "/file/missing.bin", false, "404"},
        FetchCase{"droppedMidBody", Via::Http, "/drop/small.bin", false, "transfer closed"},
        // Given up after the stall limit (1 s here), whether nothing at all comes back or the body
        // stops after its first byte (curl averages the speed over 5 s: a first byte keeps the
        // average under the limit, a first kilobyte would hold it over the limit for 5 s).
        FetchCase{"silentServer", Via::Http, "/silent/small.bin", false, "too slow"},
        FetchCase{"stalledServer", Via::Http, "/stall/small.bin", false, "too slow"},
        FetchCase{"httpsUntrusted", Via::HttpsUntrusted, "/file/small.bin", false, "certificate"},
        FetchCase{"ftpMissing", Via::Ftp, "/missing.bin", false, "does not exist"},
        FetchCase{"refused", Via::ClosedPort, "/file/small.bin", false, "connect"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(HttpWorkerTest, OtherSchemesAreRefused)
{
    const QString local = testsupport::writeFile(target, "secret.txt", "local bytes");
    HttpWorker worker(QStringLiteral("file://") + local, QString(), out());
    const Outcome o = fetchHere(worker);
    EXPECT_TRUE(o.doneError);
    EXPECT_EQ(o.kind, WorkerThread::Error::Network);
    ASSERT_EQ(o.errors.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(out()));
}

// An empty body yields no chunk and so no progress notification, yet the output file must still be
// created.
TEST_F(HttpWorkerTest, EmptyBodyMakesAnEmptyFile)
{
    HttpWorker worker(httpUrl("/file/empty.bin"), QString(), out(), std::nullopt);
    const Outcome o = fetchHere(worker);
    EXPECT_FALSE(o.doneError);
    EXPECT_TRUE(o.progress.isEmpty());
    EXPECT_TRUE(QFileInfo(out()).isFile());
    EXPECT_EQ(QFileInfo(out()).size(), 0);
}

// --- A file already in place.

struct ExistingCase {
    const char *label;
    // Placeholder replaced in the test body by the MD5 of the bytes written there.
    std::optional<QString> md5;   // "<right>" stands for the digest of the file in place
    // Expected digestText when the given digest is not the right one; "None" when no digest was
    // given, "" for an empty one.
    const char *doneMd5;
};

void PrintTo(const ExistingCase &c, std::ostream *os) { *os << c.label; }

class ExistingFileTable : public HttpWorkerTest, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingFileTable, IsAcceptedWithoutAnyRequest)
{
    const ExistingCase &c = GetParam();
    const QByteArray inPlace = "already downloaded package";
    testsupport::writeFile(target, "pkg/vexa-core.deb", inPlace);
    std::optional<QString> md5 = c.md5;
    // Only the "<right>" placeholder is replaced; nullopt and the empty string pass through
    // unchanged.
    if (md5 && *md5 == "<right>")
        md5 = md5Of(inPlace);
    // Taken before the worker exists, so any request it made would show in the count below.
    const int requestsBefore = httpRequests();

    HttpWorker worker(httpUrl("/file/small.bin"), QStringLiteral("component_vexa-core"), out(), md5);
    const Outcome o = fetchHere(worker);

    EXPECT_EQ(httpRequests(), requestsBefore);
    // An accepted file reports one notification with 100 out of 100, not its byte count.
    EXPECT_EQ(o.progress, (QList<QPair<qint64, qint64>>{{100, 100}}));
    EXPECT_EQ(o.doneCount, 1);
    EXPECT_FALSE(o.doneError);
    // Trace: rightDigest gives md5Of(inPlace); noDigest has nullopt so doneMd5 "None"; emptyDigest
    // gives "" which differs from the file's MD5, so doneMd5 "".
    EXPECT_EQ(worker.digestText(), md5 && *md5 == md5Of(inPlace) ? md5Of(inPlace) : QString(c.doneMd5));
    EXPECT_EQ(testsupport::readFile(out()), inPlace);
    EXPECT_TRUE(log.contains(QStringLiteral("File already exists: '%1'").arg(out())));
}

// The empty digest row is accepted like no digest at all: an empty string does not trigger a
// check.
INSTANTIATE_TEST_SUITE_P(Downloads, ExistingFileTable,
                         ::testing::Values(ExistingCase{"rightDigest", QString("<right>"), ""},
                                           ExistingCase{"noDigest", std::nullopt, "None"},
                                           ExistingCase{"emptyDigest", QString(""), ""}),
                         [](const auto &info) { return std::string(info.param.label); });

// A file whose MD5 differs is replaced by a fresh fetch: exactly one more request and the served
// bytes.
TEST_F(HttpWorkerTest, MismatchingFileIsDeletedAndFetchedAgain)
{
    testsupport::writeFile(target, "pkg/vexa-core.deb", "stale bytes");
    const int requestsBefore = httpRequests();
    HttpWorker worker(httpUrl("/file/small.bin"), QString(), out(), md5Of(small));
    const Outcome o = fetchHere(worker);
    EXPECT_FALSE(o.doneError);
    EXPECT_EQ(httpRequests(), requestsBefore + 1);
    EXPECT_EQ(testsupport::readFile(out()), small);
    EXPECT_TRUE(log.contains(
        QStringLiteral("md5 of previously downloaded file does not match. Redownloading 'vexa-core.deb'")));
}

// The stale file is removed before the fetch, so even a 404 leaves nothing at the output path.
TEST_F(HttpWorkerTest, MismatchingFileIsGoneEvenWhenTheFetchFails)
{
    testsupport::writeFile(target, "pkg/vexa-core.deb", "stale bytes");
    HttpWorker worker(httpUrl("/file/missing.bin"), QString(), out(), md5Of(small));
    const Outcome o = fetchHere(worker);
    EXPECT_TRUE(o.doneError);
    EXPECT_FALSE(QFileInfo::exists(out()));
}

// --- A SHA-256 beside the MD5: when given it decides, and the MD5 must match as well.

enum class Given { Right, Wrong, None };

// One row of the digest table: which MD5 and SHA-256 are given, right, wrong or none, and whether
// the file survives.
struct Sha256Case {
    const char *label;
    Given md5;
    Given sha256;
    bool kept;  // the fetch succeeds and the file is in place
    // Fragment the single error message must contain when the file is not kept.
    const char *messagePart;
};

void PrintTo(const Sha256Case &c, std::ostream *os) { *os << c.label; }

class Sha256Table : public HttpWorkerTest, public ::testing::WithParamInterface<Sha256Case> {
protected:
    // Builds the digest a row asks for from the right one, or nothing for Given::None.
    static std::optional<QString> expected(Given given, const QString &right)
    {
        if (given == Given::None)
            return std::nullopt;
        // The wrong digest differs from the right one in its last digit only.
        return given == Given::Right ? right : right.left(right.size() - 1) + (right.endsWith('0') ? "1" : "0");
    }
};

TEST_P(Sha256Table, FetchedFileIsKeptOnlyWhenEveryGivenDigestMatches)
{
    const Sha256Case &c = GetParam();
    HttpWorker worker(httpUrl("/file/small.bin"), QStringLiteral("component_vexa-core"), out(),
                      expected(c.md5, md5Of(small)));
    worker.setSha256(expected(c.sha256, sha256Of(small)));
    const Outcome o = fetchHere(worker);

    EXPECT_EQ(o.doneError, !c.kept);
    // Any digest failure, MD5 or SHA-256, is reported as DigestMismatch, not as a network error.
    EXPECT_EQ(o.kind, c.kept ? WorkerThread::Error::None : WorkerThread::Error::DigestMismatch);
    EXPECT_EQ(QFileInfo::exists(out()), c.kept);
    if (c.kept) {
        EXPECT_EQ(testsupport::readFile(out()), small);
        // The SHA-256 taken while streaming is remembered for the file in place.
        EXPECT_EQ(digestCache::lookupSha256(out()), c.sha256 == Given::None ? std::nullopt
                                                                              : std::optional<QString>(sha256Of(small)));
    } else {
        ASSERT_EQ(o.errors.size(), 1);
        EXPECT_TRUE(o.errors.first().contains(QString::fromLatin1(c.messagePart))) << o.errors.first().toStdString();
    }
}

// sha256RightMd5Wrong shows that a matching SHA-256 does not excuse a wrong MD5.
INSTANTIATE_TEST_SUITE_P(
    Downloads, Sha256Table,
    ::testing::Values(Sha256Case{"bothRight", Given::Right, Given::Right, true, ""},
                      Sha256Case{"sha256OnlyRight", Given::None, Given::Right, true, ""},
                      Sha256Case{"sha256WrongMd5Right", Given::Right, Given::Wrong, false, "SHA-256 mismatch for 'vexa-core.deb'"},
                      Sha256Case{"sha256WrongNoMd5", Given::None, Given::Wrong, false, "SHA-256 mismatch"},
                      Sha256Case{"sha256RightMd5Wrong", Given::Wrong, Given::Right, false, "MD5 mismatch"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(HttpWorkerTest, FileInPlaceWithTheRightMd5ButAnotherSha256IsFetchedAgain)
{
    const QByteArray stale = "already downloaded package";
    testsupport::writeFile(target, "pkg/vexa-core.deb", stale);
    const int requestsBefore = httpRequests();
    HttpWorker worker(httpUrl("/file/small.bin"), QString(), out(), md5Of(stale));
    worker.setSha256(sha256Of(small));
    // The SHA-256 check alone rejects the file in place, even though its MD5 matches the digest
    // given.
    EXPECT_FALSE(worker.checkSha256(out()));
    const Outcome o = fetchHere(worker);
    EXPECT_EQ(httpRequests(), requestsBefore + 1);
    // The server's bytes have the right SHA-256 but not the stale MD5, so nothing is kept.
    EXPECT_TRUE(o.doneError);
    EXPECT_FALSE(QFileInfo::exists(out()));
}

// With only a SHA-256 given, a matching file in place is accepted and the server is never asked.
TEST_F(HttpWorkerTest, FileInPlaceWithTheRightSha256IsAcceptedWithoutARequest)
{
    const QByteArray inPlace = "already downloaded package";
    testsupport::writeFile(target, "pkg/vexa-core.deb", inPlace);
    const int requestsBefore = httpRequests();
    HttpWorker worker(httpUrl("/file/small.bin"), QString(), out(), std::nullopt);
    worker.setSha256(sha256Of(inPlace));
    const Outcome o = fetchHere(worker);
    EXPECT_FALSE(o.doneError);
    EXPECT_EQ(httpRequests(), requestsBefore);
    EXPECT_EQ(testsupport::readFile(out()), inPlace);
}

// --- Directories.

TEST_F(HttpWorkerTest, MissingDirectoriesAreCreated)
{
    // Three levels below target that do not exist yet.
    const QString deep = out("m/CENTOS-7-x86_64/sub/vexa-core.deb");
    HttpWorker worker(httpUrl("/file/small.bin"), QString(), deep);
    const Outcome o = fetchHere(worker);
    EXPECT_FALSE(o.doneError);
    EXPECT_EQ(testsupport::readFile(deep), small);
    // The log names the absolute parent directory being created.
    EXPECT_TRUE(log.contains(
        QStringLiteral("Creating directory %1").arg(QFileInfo(deep).absolutePath())));
}

TEST_F(HttpWorkerTest, DirectoryThatCannotBeCreatedFailsTheFetch)
{
    // A plain file where a parent directory should be: no user, root included, can make it.
    testsupport::writeFile(target, "blocker", "a file");
    const QString path = out("blocker/sub/vexa-core.deb");
    const int requestsBefore = httpRequests();
    HttpWorker worker(httpUrl("/file/small.bin"), QStringLiteral("component_vexa-core"), path);
    const Outcome o = fetchHere(worker);
    EXPECT_EQ(o.doneCount, 1);
    EXPECT_TRUE(o.doneError);
    EXPECT_EQ(o.kind, WorkerThread::Error::File);
    ASSERT_EQ(o.errors.size(), 1);
    EXPECT_TRUE(o.errors.first().startsWith("Download failed: ")) << o.errors.first().toStdString();
    // The failure comes before any network use: the request count does not change.
    EXPECT_EQ(httpRequests(), requestsBefore);
}

// --- Abort, threads and lifetime.

TEST_F(HttpWorkerTest, AbortInTheMiddleLeavesNoFileAndNoErrorMessage)
{
    // The slow path sends the large file gradually, so an abort lands in the middle of the body.
    HttpWorker worker(httpUrl("/slow/large.bin"), QStringLiteral("component_vexa-core"), out());
    Recording recording(worker);
    bool progressOnMainThread = true;
    // qApp as context makes this run on the main thread; it stays true only if every progress
    // notification was delivered there.
    QObject::connect(&worker, &HttpWorker::dataTransferProgress, qApp, [&] {
        progressOnMainThread = progressOnMainThread && QThread::currentThread() == qApp->thread();
    });
    // start() runs the fetch on the worker's own thread, so notifications reach the main thread
    // queued.
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return !recording.o.progress.isEmpty(); }));
    // Issued only after the first progress notification, so the fetch is mid-body.
    worker.abortDownload();
    ASSERT_TRUE(waitUntil([&] { return recording.o.doneCount > 0; }));
    // Waits for the thread to exit; processEvents then delivers any notifications still queued.
    ASSERT_TRUE(worker.wait(10000));
    QCoreApplication::processEvents();

    const Outcome &o = recording.o;
    EXPECT_EQ(o.doneCount, 1);
    EXPECT_TRUE(o.doneError);
    EXPECT_EQ(o.kind, WorkerThread::Error::Cancelled);
    // Cancellation produces a result but no user-facing message.
    EXPECT_TRUE(o.errors.isEmpty());
    // Fewer than 128 notifications means the transfer stopped before the whole 8 MiB arrived.
    EXPECT_LT(o.progress.size(), largeSize / 65536);
    EXPECT_FALSE(QFileInfo::exists(out()));
    EXPECT_TRUE(progressOnMainThread);
    EXPECT_TRUE(log.contains(QStringLiteral("HttpWorker running abortDownload.")));
}

TEST_F(HttpWorkerTest, AbortAskedBeforeTheFetchIsForgotten)
{
    HttpWorker worker(httpUrl("/file/small.bin"), QString(), out());
    // cancel() before the fetch starts; the fetch below must still complete and write the file.
    worker.cancel();
    const Outcome o = fetchHere(worker);
    EXPECT_FALSE(o.doneError);
    EXPECT_EQ(testsupport::readFile(out()), small);
}

TEST_F(HttpWorkerTest, DestroyingARunningWorkerEndsItsFetch)
{
    testsupport::WorkerResults results;
    auto worker = std::make_unique<HttpWorker>(httpUrl("/stall/large.bin"), QString(), out());
    results.watch(*worker);
    // An hour-long stall limit rules out the stall check, so only destruction can end this fetch.
    worker->setStallTimeoutSeconds(3600);
    worker->start();
    // Gives the thread time to connect and start receiving; no events are processed here.
    QThread::msleep(500);
    // The server stays silent for a minute after its first byte; only the abort on destruction
    // ends the fetch well before that (the margin is wide on purpose: this is no speed test).
    QElapsedTimer clock;
    clock.start();
    // Destroying the running worker must end its fetch and deliver its result before the object is
    // gone.
    worker.reset();
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_FALSE(QFileInfo::exists(out()));
    // Its result went out before it was gone.
    EXPECT_EQ(results.count(), 1);
    EXPECT_EQ(results.error(), WorkerThread::Error::Cancelled);
}

// --- One result per fetch on the worker's own thread, whatever ends it.

using testsupport::Ending;

struct ResultCase {
    const char *label;
    const char *path;
    // When set, the expected MD5 is that of other bytes, so a complete transfer ends in
    // DigestMismatch.
    bool wrongDigest;
    // Itself lets the fetch end on its own; the other endings are applied by runUntilItEnds.
    Ending ending;  // what ends the fetch once its first chunk has come (Itself: nothing)
    WorkerThread::Error kind;
};

void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.label; }

class ResultTable : public HttpWorkerTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultTable, IsSentOnceWithTheKindOfItsEnd)
{
    const ResultCase &c = GetParam();
    testsupport::WorkerResults results;
    auto worker = std::make_unique<HttpWorker>(httpUrl(c.path), QStringLiteral("component_vexa-core"), out(),
                                               c.wrongDigest ? md5Of("other bytes") : md5Of(small));
    results.watch(*worker);
    bool progressed = false;
    // Signals that the first chunk has arrived, the condition runUntilItEnds waits for before
    // applying the ending.
    QObject::connect(worker.get(), &HttpWorker::dataTransferProgress, qApp, [&] { progressed = true; });
    ASSERT_TRUE(testsupport::runUntilItEnds(worker, c.ending, [&] { return progressed; }, 15000));

    testsupport::expectOneResult(results, c.kind, worker.get());
    // The output survives only a successful fetch; every other ending leaves no file.
    EXPECT_EQ(QFileInfo::exists(out()), c.kind == WorkerThread::Error::None);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, ResultTable,
    ::testing::Values(
        ResultCase{"success", "/file/small.bin", false, Ending::Itself, WorkerThread::Error::None},
        ResultCase{"networkFailure", "/file/missing.bin", false, Ending::Itself, WorkerThread::Error::Network},
        ResultCase{"digestMismatch", "/file/small.bin", true, Ending::Itself, WorkerThread::Error::DigestMismatch},
        ResultCase{"cancelled", "/slow/large.bin", false, Ending::Cancel, WorkerThread::Error::Cancelled},
        ResultCase{"destroyed", "/slow/large.bin", false, Ending::Destruction, WorkerThread::Error::Cancelled}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(HttpWorkerTest, SettingsDoNotChangeWhileTheFetchRuns)
{
    HttpWorker worker(httpUrl("/slow/large.bin"), QString(), out());
    bool progressed = false;
    QObject::connect(&worker, &HttpWorker::dataTransferProgress, qApp, [&] { progressed = true; });
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return progressed; }));
    // Set while the fetch runs: the change is refused and logged, so sha256() is still nullopt
    // after the thread ends.
    worker.setSha256(sha256Of(small));
    worker.abortDownload();
    ASSERT_TRUE(worker.wait(15000));
    EXPECT_EQ(worker.sha256(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("'': the SHA-256 cannot change while the worker runs")));
}

// --- Workers on a scheduler, as the download stage runs them.

TEST_F(HttpWorkerTest, FiveWorkersOnASchedulerFetchEveryFile)
{
    // Shared because the scheduler keeps its own reference to the queue.
    auto queue = std::make_shared<WorkerQueue>();
    std::vector<std::unique_ptr<HttpWorker>> workers;
    std::vector<std::unique_ptr<Recording>> recordings;
    for (int i = 0; i < 5; ++i) {
        workers.push_back(std::make_unique<HttpWorker>(
            httpUrl(i % 2 ? "/file/small.bin" : "/redirect/small.bin"),
            QStringLiteral("component_c%1").arg(i), out(QStringLiteral("pkg/c%1.deb").arg(i)),
            md5Of(small)));
        // Each Recording is made on the main thread before its worker is queued, so no
        // notification is missed.
        recordings.push_back(std::make_unique<Recording>(*workers.back()));
        queue->put(workers.back().get());
    }
    ThreadScheduler scheduler(queue, 3);
    bool finished = false;
    // qApp as context runs the lambda on the main thread when the scheduler's thread finishes.
    QObject::connect(&scheduler, &QThread::finished, qApp, [&] { finished = true; });
    scheduler.start();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // Delivers notifications queued just before the scheduler finished.
    QCoreApplication::processEvents();

    EXPECT_TRUE(scheduler.has_finished);
    for (int i = 0; i < 5; ++i) {
        const Outcome &o = recordings[size_t(i)]->o;
        EXPECT_EQ(o.doneCount, 1) << i;
        EXPECT_FALSE(o.doneError) << i;
        EXPECT_EQ(workers[size_t(i)]->widgetName(), QStringLiteral("component_c%1").arg(i));
        const QStringList &widgets = recordings[size_t(i)]->widgets;
        // Every progress notification of worker i carried that worker's own widget name, never
        // another's.
        EXPECT_EQ(QSet<QString>(widgets.begin(), widgets.end()), QSet<QString>{workers[size_t(i)]->widgetName()});
        EXPECT_EQ(testsupport::readFile(out(QStringLiteral("pkg/c%1.deb").arg(i))), small) << i;
    }
}

// --- Temporary output and links of a fetched page.

TEST_F(HttpWorkerTest, TemporaryOutputIsNamedRandomlyAndRemovedWithTheWorker)
{
    // Declared outside the block so the directory can be checked after the worker is destroyed.
    QString tmpDir;
    QTemporaryDir outside;
    // A file outside the temporary folder; it must survive the worker removing a link that points
    // to it.
    const QString sentinel = testsupport::writeFile(outside, QStringLiteral("keep"), "keep me");
    {
        // Only a URL: the worker chooses a temporary folder and file name itself.
        HttpWorker worker(httpUrl("/file/listing.html"));
        const Outcome o = fetchHere(worker);
        ASSERT_FALSE(o.doneError);
        const std::optional<QString> output = worker.outputPath();
        ASSERT_TRUE(worker.temporaryDirectory() && output);
        tmpDir = *worker.temporaryDirectory();
        // A link planted in the temporary folder is removed with it, never followed.
        ASSERT_TRUE(QFile::link(outside.path(), tmpDir + QStringLiteral("/escape")));
        EXPECT_EQ(QFileInfo(*output).absolutePath(), QFileInfo(tmpDir).absoluteFilePath());
        // Thirty lower-case hexadecimal characters and nothing else.
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{30}$").match(QFileInfo(*output).fileName()).hasMatch())
            << output->toStdString();
        EXPECT_TRUE(QFileInfo(tmpDir).fileName().startsWith("vexa_"));
        EXPECT_EQ(testsupport::readFile(*output), testsupport::readFile(served->filePath("www/listing.html")));
        // No digest was given, so digestText is empty.
        EXPECT_EQ(worker.digestText(), "");
    }
    // The folder is gone once the worker is destroyed, while the linked-to file is untouched.
    EXPECT_FALSE(QFileInfo::exists(tmpDir));
    EXPECT_EQ(testsupport::readFile(sentinel), QByteArray("keep me"));
    EXPECT_TRUE(log.contains(
        QStringLiteral("removing temporary directory '%1' and its contents").arg(tmpDir)));
}

// One row of the link table: page content, an optional custom pattern, and the expected captures
// in order.
struct LinksCase {
    const char *label;
    const char *page;
    // Nothing means getHrefUrls uses its default pattern.
    std::optional<QString> pattern;
    QStringList links;
};

void PrintTo(const LinksCase &c, std::ostream *os) { *os << c.label; }

class LinksTable : public HttpWorkerTest, public ::testing::WithParamInterface<LinksCase> {};

TEST_P(LinksTable, FirstGroupOfEveryMatchInOrder)
{
    const LinksCase &c = GetParam();
    // Each row writes its own page into the live served tree, so rows do not overwrite each
    // other's pages.
    testsupport::writeFile(*served, QStringLiteral("www/page-%1.html").arg(c.label), c.page);
    HttpWorker worker(httpUrl(QStringLiteral("/file/page-%1.html").arg(c.label)));
    // getHrefUrls fetches the page itself; fetched() below is true without any call to
    // downloadFile.
    const QStringList links = c.pattern ? worker.getHrefUrls(*c.pattern) : worker.getHrefUrls();
    EXPECT_EQ(links, c.links);
    EXPECT_TRUE(worker.fetched());
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, LinksTable,
    ::testing::Values(
        LinksCase{"versionDirectories",
                  "<a href=\"vexa-installer-5.0-1.tgz\">5.0</a>\n<a href='notes.txt'>n</a>\n"
                  "<a href=\"vexa-installer-4.9-12-linux.tgz\">4.9</a>\n",
                  std::nullopt,
                  {"vexa-installer-5.0-1.tgz", "vexa-installer-4.9-12-linux.tgz"}},
        // The capture runs as far as it can on the line, but never past its end.
        LinksCase{"greedyWithinALine",
                  "<a href=\"a-1.2-3.tgz\">x</a> <a href=\"b-1.2-3.tgz\">y</a>\n"
                  "href=\"c-1.2-\n3.tgz\"\n",
                  std::nullopt,
                  {"a-1.2-3.tgz\">x</a> <a href=\"b-1.2-3.tgz"}},
        // A comma counts as a quote, and the character between the digits is any character.
        LinksCase{"commaAndAnyMiddle", "href=,v-7x0-1,\n", std::nullopt, {"v-7x0-1"}},
        LinksCase{"ownPattern", "<a href=\"x.vmf\">\n<a href=\"y.vmx\">\n<a href=\"z.txt\">\n",
                  QString(R"re(href="([^"]+\.vm[fx])")re"), {"x.vmf", "y.vmx"}},
        LinksCase{"undecodableBytes", "href=\"\xff-1.2-3\"\n", std::nullopt,
                  {QString::fromUtf8("\xef\xbf\xbd-1.2-3")}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(HttpWorkerTest, LinksOfAFailedFetchAreAnInputOutputError)
{
    // The page does not exist, so the fetch fails and getHrefUrls throws std::ios_base::failure
    // instead of returning a list.
    HttpWorker worker(httpUrl("/file/missing.html"));
    EXPECT_THROW(worker.getHrefUrls(), std::ios_base::failure);
}

// --- Digest check of a file in place.

struct CheckCase {
    const char *label;
    // "<right>" gives the lower-case MD5, "<RIGHT>" the same digest in capitals.
    std::optional<QString> expected;   // "<right>" and "<RIGHT>" stand for the file's digest
    std::optional<QString> file;       // "<file>" stands for the written file
    bool accepted;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.label; }

// No server needed: the check only reads files in place.
class CheckMd5Test : public ::testing::Test {
protected:
    QTemporaryDir target;
    vlog::Capture log;
};

class CheckMd5Table : public CheckMd5Test, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckMd5Table, AcceptsOnlyAnExactDigest)
{
    const CheckCase &c = GetParam();
    const QString path = testsupport::writeFile(target, "f.bin", "some bytes");
    // Swaps the placeholders for real values; anything else, nullopt included, passes through
    // unchanged.
    auto subst = [&](std::optional<QString> v) -> std::optional<QString> {
        if (v == QString("<right>"))
            return md5Of("some bytes");
        if (v == QString("<RIGHT>"))
            return md5Of("some bytes").toUpper();
        if (v == QString("<file>"))
            return path;
        return v;
    };
    // The URL is never contacted: checkMd5 only reads the file, and no output path is given.
    HttpWorker worker(QStringLiteral("http://127.0.0.1:1/"), QString(), std::nullopt, subst(c.expected));
    EXPECT_EQ(worker.checkMd5(subst(c.file)), c.accepted);
}

// Trace: capitals is rejected because the comparison is exact; noFileName is accepted since there
// is no file to check; missingFile is rejected.
INSTANTIATE_TEST_SUITE_P(
    Downloads, CheckMd5Table,
    ::testing::Values(CheckCase{"noDigest", std::nullopt, QString("<file>"), true},
                      CheckCase{"emptyDigest", QString(""), QString("<file>"), true},
                      CheckCase{"noFileName", QString("<right>"), std::nullopt, true},
                      CheckCase{"matching", QString("<right>"), QString("<file>"), true},
                      CheckCase{"capitals", QString("<RIGHT>"), QString("<file>"), false},
                      CheckCase{"otherDigest", QString("0123456789abcdef0123456789abcdef"),
                                QString("<file>"), false},
                      CheckCase{"missingFile", QString("<right>"), QString("/nonexistent/f.bin"),
                                false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(CheckMd5Test, LogsItsSteps)
{
    const QString path = testsupport::writeFile(target, "f.bin", "abc");
    HttpWorker worker(QStringLiteral("http://127.0.0.1:1/"), QString(), std::nullopt, md5Of("x"));
    // The file's MD5 differs from the one given, so the check fails and logs both values.
    EXPECT_FALSE(worker.checkMd5(path));
    EXPECT_TRUE(log.contains(QStringLiteral("checking md5 on file '%1'").arg(path)));
    EXPECT_TRUE(log.contains(
        QStringLiteral("compare local: %1, manifest: %2").arg(md5Of("abc"), md5Of("x"))));
    // Without a digest any file is accepted, and the skip is logged.
    HttpWorker without(QStringLiteral("http://127.0.0.1:1/"), QString(), std::nullopt, std::nullopt);
    EXPECT_TRUE(without.checkMd5(path));
    EXPECT_TRUE(log.contains(QStringLiteral("No md5 for this file, skipping md5 check")));
}

}  // namespace
