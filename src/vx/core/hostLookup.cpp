/*
 * Resolves host names within a deadline by running the resolver on a detached thread and waiting
 * on a condition variable it signals. A literal address skips the thread. The resolver is the
 * system lookup unless setHostResolver installed another. It is read under resolverMutex and
 * copied into each thread, so a later change leaves a running lookup alone. Thread and waiter
 * share a PendingLookup through shared_ptr, so a thread finishing after its caller gave up still
 * writes into live memory.
 */
#include "vx/core/hostLookup.h"

#include <QHostInfo>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#if defined(Q_OS_UNIX)
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace vxcore {

namespace {

#if defined(Q_OS_UNIX)
// getaddrinfo itself rather than QHostInfo: an abandoned lookup may still be running when the
// process ends, and QHostInfo::fromName writes to Qt's lookup cache, which is gone by then.
HostLookup systemLookup(const QString &hostName)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // The name goes to getaddrinfo in its ASCII-compatible form. AF_UNSPEC asks for IPv4 and IPv6
    // alike, and SOCK_STREAM limits the results to TCP entries.
    const int status = ::getaddrinfo(QUrl::toAce(hostName).constData(), nullptr, &hints, &found);
    HostLookup lookup;
    if (status != 0) {
        lookup.error = QStringLiteral("host %1 not found: %2").arg(hostName, QString::fromLocal8Bit(::gai_strerror(status)));
        return lookup;
    }
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        const QHostAddress address(entry->ai_addr);
        // Duplicates are dropped, keeping their first position; otherwise the order follows
        // getaddrinfo.
        if (!address.isNull() && !lookup.addresses.contains(address))
            lookup.addresses << address;
    }
    ::freeaddrinfo(found);
    // A success with no usable address also sets an error, so the error is not empty whenever
    // addresses is.
    if (lookup.addresses.isEmpty())
        lookup.error = QStringLiteral("host %1 has no address").arg(hostName);
    return lookup;
}
#else
HostLookup systemLookup(const QString &hostName)
{
    const QHostInfo info = QHostInfo::fromName(hostName);
    HostLookup lookup;
    lookup.addresses = info.addresses();
    // Either an error or an empty list yields Qt's error string.
    if (info.error() != QHostInfo::NoError || lookup.addresses.isEmpty())
        lookup.error = info.errorString();
    return lookup;
}
#endif

std::mutex resolverMutex;
HostResolver resolverSetting;  // guarded by resolverMutex; empty: the system's

HostResolver currentResolver()
{
    std::lock_guard<std::mutex> lock(resolverMutex);
    // Returns a copy, so the resolver later runs without holding the mutex.
    return resolverSetting ? resolverSetting : HostResolver(systemLookup);
}

// What the lookup thread and the waiting caller share; whoever leaves last frees it.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    HostLookup answer;
};

}  // namespace

HostLookup lookupHost(const QString &hostName, const QDeadlineTimer &deadline)
{
    const QHostAddress literal(hostName);
    if (!literal.isNull())
        return HostLookup{{literal}, QString()};

    auto pending = std::make_shared<PendingLookup>();
    // hostName and the resolver are copied and pending is shared, because the thread may outlive
    // this call.
    std::thread([pending, hostName, resolver = currentResolver()] {
        HostLookup answer = resolver(hostName);
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->answer = std::move(answer);
        pending->done = true;
        pending->finished.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(pending->mutex);
    // A deadline that never expires waits until the resolver answers, however long that takes.
    if (deadline.isForever()) {
        pending->finished.wait(lock, [&pending] { return pending->done; });
        return pending->answer;
    }
    const auto until = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime()));
    if (!pending->finished.wait_until(lock, until, [&pending] { return pending->done; }))
        return HostLookup{{}, QStringLiteral("host name lookup timed out")};
    return pending->answer;
}

void setHostResolver(HostResolver resolver)
{
    std::lock_guard<std::mutex> lock(resolverMutex);
    resolverSetting = std::move(resolver);
}

}  // namespace vxcore
