// The native core against the sample farm on loopback: the cost of one ping (what discovery pays
// each second), of one job query with many jobs on the supervisor (what a job watch pays each poll),
// pings from several threads at once, and the time from submitting a batch of "cmdline" jobs to the
// last one complete. Prints one "key value" line per figure.
//
//   vx_core_bench [PINGS=2000] [JOBS=200]
#include "sampleFarmProcess.h"
#include "vx/nativeCore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <future>
#include <vector>

using vx::native::call;

namespace {

// Prints one "key value" line with three decimals, the format every figure of this bench shares.
void report(const char *key, double value)
{
    std::printf("%s %.3f\n", key, value);
}

// Builds one "cmdline" job that runs "true" on the given host; the index in the name tells the
// jobs of a batch apart.
QVariantMap trueJob(int i, const QString &host)
{
    return {{QStringLiteral("name"), QStringLiteral("bench %1").arg(i)},
            {QStringLiteral("prototype"), QStringLiteral("cmdline")},
            {QStringLiteral("hosts"), host},
            {QStringLiteral("package"), QVariantMap{{QStringLiteral("cmdline"), QStringLiteral("true")}}}};
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int pings = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int jobs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 200;

    testsupport::LoopbackSampleFarm farm(QStringLiteral("bench-worker"));
    if (!farm.ready()) {
        std::fprintf(stderr, "the sample farm did not start\n");
        return 1;
    }
    call(QStringLiteral("setsupervisor"), {farm.supervisor().endpoint()});

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < pings; ++i) {
        // An empty answer ends the bench with status 1, so the average below covers only pings
        // that found something.
        if (call(QStringLiteral("ping")).toString().isEmpty()) {
            std::fprintf(stderr, "ping %d found nothing\n", i);
            return 1;
        }
    }
    // Mean microseconds per ping: for example, 2000 pings taking 200 ms give 200000000 / 1000 /
    // 2000 = 100.
    report("ping_us", timer.nsecsElapsed() / 1000.0 / pings);

    constexpr int threads = 8;
    timer.restart();
    std::vector<std::future<int>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(std::async(std::launch::async, [pings] {
            int found = 0;
            // Each thread makes pings / threads calls, rounded down: 2000 pings give 250 per
            // thread, 1003 give 125 and drop 3.
            for (int i = 0; i < pings / threads; ++i)
                found += !call(QStringLiteral("ping")).toString().isEmpty();
            return found;
        }));
    }
    int found = 0;
    for (auto &worker : workers)
        found += worker.get();
    // The rate counts only pings that found something, divided by the wall time of all eight
    // threads together.
    report("ping_parallel_calls_per_s", found / (timer.nsecsElapsed() / 1e9));

    QVariantList batch;
    for (int i = 0; i < jobs; ++i)
        batch << trueJob(i, farm.workerName());
    timer.restart();
    // The whole batch goes in one call, so this measures one submission, not one per job.
    const QVariantList submitted = call(QStringLiteral("submit"), {batch, true}).toList();
    report("submit_batch_ms", timer.nsecsElapsed() / 1e6);
    // Fewer entries back than jobs sent counts as a failed submission, and the core's "error" call
    // supplies the reason.
    if (submitted.size() != jobs) {
        std::fprintf(stderr, "submission failed: %s\n", qPrintable(call(QStringLiteral("error")).toString()));
        return 1;
    }
    // The last job's id lets each poll query one job among many.
    const int lastId = submitted.last().toMap().value(QStringLiteral("id")).toInt();
    QElapsedTimer poll;
    int polls = 0;
    qint64 pollNs = 0;
    // Polls for at most 120 s, since elapsed() is in milliseconds. Only the one-job query is
    // timed; the pending-or-running query decides when the batch is done.
    while (timer.elapsed() < 120000) {
        poll.restart();
        const QVariantList last = call(QStringLiteral("jobinfo"),
                                       {QVariantList{}, QVariantMap{{QStringLiteral("id"), lastId}}, QVariantMap{}})
                                      .toList();
        pollNs += poll.nsecsElapsed();
        ++polls;
        const QVariantList running = call(QStringLiteral("jobinfo"),
                                          {QVariantList{},
                                           QVariantMap{{QStringLiteral("status"), QStringList{"pending", "running"}}},
                                           QVariantMap{}})
                                         .toList();
        if (running.isEmpty())
            break;
        QThread::msleep(20);
    }
    report("batch_complete_s", timer.nsecsElapsed() / 1e9);
    // qMax keeps the divisor at 1 or more.
    report("jobinfo_one_of_many_us", pollNs / 1000.0 / qMax(1, polls));

    timer.restart();
    // Empty filters list every job, timing the full listing.
    const int listed = call(QStringLiteral("jobinfo"), {QVariantList{}, QVariantMap{}, QVariantMap{}}).toList().size();
    report("jobinfo_all_ms", timer.nsecsElapsed() / 1e6);
    report("jobs_listed", listed);
    return 0;
}
