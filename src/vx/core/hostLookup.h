// Host-name lookup bounded by a deadline. The system's resolver cannot be interrupted, so the
// lookup runs on a thread of its own that the caller stops waiting for at the deadline: a slow name
// server then costs the caller no more than its time-out, and the abandoned lookup ends by itself.
#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>

namespace vxcore {

struct HostLookup {
    QList<QHostAddress> addresses;  // empty when the lookup failed or ran out of time
    QString error;
};

// Resolves a host name, blocking. It may take any time; lookupHost never waits past its deadline.
using HostResolver = std::function<HostLookup(const QString &hostName)>;

// An IP address in text is taken as it is; any other name goes to the resolver, and its answer is
// used only if it comes before the deadline.
HostLookup lookupHost(const QString &hostName, const QDeadlineTimer &deadline);

// Replaces the resolver (tests stand in a slow or failing one); an empty function restores the
// system's resolver.
void setHostResolver(HostResolver resolver);

}  // namespace vxcore
