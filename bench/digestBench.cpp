// The digests a download computes while the bytes stream in, on one in-memory buffer fed in the
// download worker's chunk size: the MD5 the worker uses today (Qt's QCryptographicHash), OpenSSL's
// EVP MD5 and OpenSSL's EVP SHA-256 (with the processor's SHA extensions when it has them). Prints
// one "key value" line per figure, the throughputs and their ratios to today's MD5, from one run.
//
//   digest_bench [MiB]   (default 512)
#include "utils/download/httpWorker.h"
#include "utils/download/streamDigest.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Seconds to feed the whole buffer, chunk by chunk, to one digest and finish it.
double timeDigest(const QByteArray &data, const std::function<void(const char *, int)> &add,
                  const std::function<void()> &finish)
{
    QElapsedTimer timer;
    timer.start();
    for (int at = 0; at < data.size(); at += int(HttpWorker::chunkSize))
        add(data.constData() + at, std::min(int(HttpWorker::chunkSize), int(data.size()) - at));
    finish();
    return double(timer.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char **argv)
{
    const int mib = argc > 1 ? std::atoi(argv[1]) : 512;
    QByteArray data(mib << 20, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char &b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = char(x);
    }

    QCryptographicHash qtMd5(QCryptographicHash::Md5);
    const double qtMd5Seconds = timeDigest(
        data, [&](const char *p, int n) { qtMd5.addData(QByteArray::fromRawData(p, n)); }, [&] { (void)qtMd5.result(); });
    StreamDigest evpMd5(StreamDigest::Kind::Md5);
    const double evpMd5Seconds = timeDigest(
        data, [&](const char *p, int n) { evpMd5.add(p, std::size_t(n)); }, [&] { (void)evpMd5.hexResult(); });
    StreamDigest evpSha256(StreamDigest::Kind::Sha256);
    const double sha256Seconds = timeDigest(
        data, [&](const char *p, int n) { evpSha256.add(p, std::size_t(n)); }, [&] { (void)evpSha256.hexResult(); });

    const auto mibPerSecond = [mib](double seconds) { return seconds > 0 ? mib / seconds : 0.0; };
    std::printf("bytes_mib %d\n", mib);
    std::printf("qt_md5_mib_per_s %.0f\n", mibPerSecond(qtMd5Seconds));
    std::printf("evp_md5_mib_per_s %.0f\n", mibPerSecond(evpMd5Seconds));
    std::printf("evp_sha256_mib_per_s %.0f\n", mibPerSecond(sha256Seconds));
    std::printf("evp_md5_time_vs_qt_md5 %.2f\n", evpMd5Seconds / qtMd5Seconds);
    std::printf("evp_sha256_time_vs_qt_md5 %.2f\n", sha256Seconds / qtMd5Seconds);
    return 0;
}
