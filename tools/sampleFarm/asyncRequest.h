// One request from a daemon to another (supervisor to worker, worker to supervisor) without
// blocking the daemon's event loop; the callback runs once, with the answer or the failure.
#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <functional>

#include "vx/core/farmProtocol.h"

namespace samplefarm {

struct PeerAnswer {
    bool ok = false;
    bool reached = false;  // the peer answered, possibly with an error
    QJsonValue result;
    QString error;
};

// The request is signed with farmKey when the operation needs the key. The callback is dropped if
// context is destroyed first.
void sendRequest(const vxfarm::Endpoint &peer, const QString &operation, const QJsonArray &arguments,
                 const QByteArray &farmKey, int timeoutMs, QObject *context,
                 std::function<void(const PeerAnswer &)> callback);

}  // namespace samplefarm
