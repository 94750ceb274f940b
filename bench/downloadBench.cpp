// Fetches the given URLs with one HttpWorker each on a ThreadScheduler (limit 3, as the download
// stage does), then verifies every file the way the stage does (generalUtils::md5sum against the
// expected digest, on the main thread). Prints one "key value" line per figure for
// download_bench.sh; see that script for the comparison with curl.
//
//   download_bench OUTDIR URL MD5 [URL MD5 ...]
#include "utils/platform/digestCache.h"
#include "utils/platform/generalUtils.h"
#include "utils/download/httpWorker.h"
#include "utils/download/threadScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// Peak resident memory of this process in KiB (VmHWM).
long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3 || args.size() % 2 != 1) {
        std::fprintf(stderr, "usage: download_bench OUTDIR URL MD5 [URL MD5 ...]\n");
        return 2;
    }
    const QDir out(args.first());
    out.mkpath(QStringLiteral("."));

    auto queue = std::make_shared<WorkerQueue>();
    std::vector<std::unique_ptr<HttpWorker>> workers;
    QStringList expected;
    int failures = 0;
    qint64 progressReports = 0;
    for (int i = 1; i < args.size(); i += 2) {
        const QString name = QFileInfo(QUrl(args.at(i)).path()).fileName();
        workers.push_back(std::make_unique<HttpWorker>(args.at(i), QStringLiteral("component_") + name,
                                                       out.filePath(name), args.at(i + 1)));
        expected << args.at(i + 1);
        QObject::connect(workers.back().get(), &HttpWorker::dataTransferProgress, &app,
                         [&] { ++progressReports; });
        QObject::connect(workers.back().get(), &WorkerThread::result, &app,
                         [&](WorkerThread::Error error) { failures += error != WorkerThread::Error::None ? 1 : 0; });
        queue->put(workers.back().get());
    }

    ThreadScheduler scheduler(queue, 3);
    QElapsedTimer clock;
    QObject::connect(&scheduler, &QThread::finished, &app, &QCoreApplication::quit);
    const double cpuBefore = cpuSeconds();
    clock.start();
    scheduler.start();
    app.exec();
    const double downloadSeconds = clock.nsecsElapsed() / 1e9;
    const double downloadCpuSeconds = cpuSeconds() - cpuBefore;
    QCoreApplication::processEvents();  // the last queued notifications

    qint64 bytes = 0;
    for (const auto &worker : workers)
        bytes += QFileInfo(*worker->outputPath()).size();

    // The stage's check after each download: md5sum on the main thread.
    clock.restart();
    int mismatches = 0;
    for (size_t i = 0; i < workers.size(); ++i)
        mismatches += generalUtils::md5sum(*workers[i]->outputPath()) == expected.at(int(i)) ? 0 : 1;
    const double verifySeconds = clock.nsecsElapsed() / 1e9;

    // For reference: the same check had the digest not been taken while streaming. Skipped with
    // VEXA_BENCH_NO_REREAD=1, so a tool timing the whole process sees only download and check.
    double rereadSeconds = 0;
    if (qEnvironmentVariableIntValue("VEXA_BENCH_NO_REREAD") != 1) {
        digestCache::clear();
        clock.restart();
        for (const auto &worker : workers)
            generalUtils::md5sum(*worker->outputPath());
        rereadSeconds = clock.nsecsElapsed() / 1e9;
    }

    std::printf("workers %d\n", int(workers.size()));
    std::printf("failed_downloads %d\n", failures);
    std::printf("digest_mismatches %d\n", mismatches);
    std::printf("bytes %lld\n", static_cast<long long>(bytes));
    std::printf("progress_reports %lld\n", static_cast<long long>(progressReports));
    std::printf("download_seconds %.3f\n", downloadSeconds);
    std::printf("download_cpu_seconds %.3f\n", downloadCpuSeconds);
    std::printf("verify_seconds %.6f\n", verifySeconds);
    std::printf("reread_verify_seconds %.3f\n", rereadSeconds);
    std::printf("peak_rss_kib %ld\n", peakResidentKiB());
    return failures == 0 && mismatches == 0 ? 0 : 1;
}
