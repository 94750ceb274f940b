// One request to a supervisor or worker: look up the host name, connect, send one line, read one
// line, all within one time limit, on the calling thread (blocking; no event loop needed), so a dead
// or silent peer or a slow name server costs at most the time-out. Each request carries a fresh id
// and only an answer that carries it back is taken.
#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include "vx/core/farmProtocol.h"

namespace vxcore {

struct FarmReply {
    bool sent = false;     // the request went (at least partly) out: the peer may have acted on it
    bool reached = false;  // the peer answered with a well-formed message
    bool ok = false;       // ... and the message was a result, not an error
    QJsonValue result;
    QString error;         // why it failed: unreachable peer or the peer's own reason
};

FarmReply farmRequest(const vxfarm::Endpoint &peer, const QString &operation,
                      const QJsonArray &arguments, int timeoutMs);

}  // namespace vxcore
