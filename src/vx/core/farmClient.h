// One request to a supervisor or worker: connect, send one line, read one line, all within a time
// limit, on the calling thread (blocking; no event loop needed), so a dead or silent peer costs at
// most the time-out.
#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include "vx/core/farmProtocol.h"

namespace vxcore {

struct FarmReply {
    bool reached = false;  // the peer answered with a well-formed message
    bool ok = false;       // ... and the message was a result, not an error
    QJsonValue result;
    QString error;         // why it failed: unreachable peer or the peer's own reason
};

FarmReply farmRequest(const vxfarm::Endpoint &peer, const QString &operation,
                      const QJsonArray &arguments, int timeoutMs);

}  // namespace vxcore
