/*
 * Carries out one blocking request to a peer. farmRequest encodes the operation with a fresh id
 * and the caller's name, and signs it through signForFarm. It then resolves the host with
 * lookupHost, tries each address in turn, writes the line and reads back one line, all against a
 * single QDeadlineTimer. Every failure comes back as a FarmReply whose error is wrapped by
 * failure. Once writing has started, sent is set, and only an answer carrying the request's id is
 * accepted.
 */
#include "vx/core/farmClient.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include "vx/core/clientFarmKey.h"
#include "vx/core/coreState.h"
#include "vx/core/hostLookup.h"

namespace vxcore {

// Builds an unreached reply with sent, reached and ok left false, prefixing the reason with host
// and port, e.g. "no answer from farm1:45280 (timed out)".
static FarmReply failure(const vxfarm::Endpoint &peer, const QString &reason)
{
    FarmReply reply;
    reply.error = QStringLiteral("no answer from %1:%2 (%3)").arg(peer.host).arg(peer.port).arg(reason);
    return reply;
}

FarmReply farmRequest(const vxfarm::Endpoint &peer, const QString &operation,
                      const QJsonArray &arguments, int timeoutMs)
{
    // An empty host or port 0 is refused before anything is encoded or signed, so no lookup or
    // connect is tried.
    if (peer.host.isEmpty() || peer.port == 0)
        return failure(peer, QStringLiteral("no address"));
    // The request id is part of what the farm key signs.
    const QString requestId = vxfarm::newRequestId();
    QByteArray requestLine = vxfarm::encodeRequest(operation, arguments, requestId, callerName());
    FarmReply unsent;
    // When signing fails, the reply carries signForFarm's reason with sent still false, as nothing
    // has gone out.
    if (!signForFarm(operation, &requestLine, &unsent.error))
        return unsent;
    const QDeadlineTimer deadline(timeoutMs);
    // Time left for one wait, clamped to at least 1 ms, since a negative count would make Qt's
    // waitFor calls wait without limit.
    auto remaining = [&deadline] { return static_cast<int>(qMax<qint64>(1, deadline.remainingTime())); };

    // A host name is looked up here, within the deadline: QTcpSocket would otherwise look it up
    // without any time limit inside waitForConnected.
    const HostLookup lookup = lookupHost(peer.host, deadline);
    if (lookup.addresses.isEmpty())
        return failure(peer, lookup.error);
    QTcpSocket socket;
    bool connected = false;
    QString connectError;
    // Addresses are tried in lookup order until one connects. Each failed try records its reason
    // and aborts the socket so the next connectToHost starts unconnected; only the last reason
    // survives.
    for (const QHostAddress &address : lookup.addresses) {
        if (deadline.hasExpired())
            break;
        socket.connectToHost(address, peer.port);
        if (socket.waitForConnected(remaining())) {
            connected = true;
            break;
        }
        // A refusal and a time-out in words of our own, so callers can tell them apart.
        if (socket.error() == QAbstractSocket::ConnectionRefusedError)
            connectError = QStringLiteral("connection refused");
        else if (socket.error() == QAbstractSocket::SocketTimeoutError)
            connectError = QStringLiteral("timed out");
        else
            connectError = socket.errorString();
        socket.abort();
    }
    // If the deadline passed before any address was tried, connectError is still empty and the
    // reason becomes "timed out".
    if (!connected)
        return failure(peer, connectError.isEmpty() ? QStringLiteral("timed out") : connectError);

    // From here on every failure sets sent, because part of the line may already be with the peer.
    socket.write(requestLine);
    auto failureAfterSending = [&peer](const QString &reason) {
        FarmReply reply = failure(peer, reason);
        reply.sent = true;
        return reply;
    };
    // Without an event loop, a blocking socket only pushes data out inside waitForBytesWritten, so
    // this waits until the write buffer is empty or time runs out.
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(remaining()))
            return failureAfterSending(QStringLiteral("sending failed: %1").arg(socket.errorString()));
    }

    QByteArray buffer;
    int lineEnd = -1;
    // Reads until the first newline; anything after it is dropped. The size check runs before each
    // read, so a peer that never sends a newline is cut off once more than kMaxLineBytes have
    // arrived.
    while ((lineEnd = buffer.indexOf('\n')) < 0) {
        if (buffer.size() > vxfarm::kMaxLineBytes)
            return failureAfterSending(QStringLiteral("answer too long"));
        if (deadline.hasExpired())
            return failureAfterSending(QStringLiteral("timed out"));
        // A failed wait ends the request only if the peer disconnected or the deadline passed;
        // otherwise the loop waits again. Bytes already buffered are read without waiting.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remaining())) {
            if (socket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
                return failureAfterSending(deadline.hasExpired() ? QStringLiteral("timed out") : socket.errorString());
        }
        buffer += socket.readAll();
    }
    // One connection carries one request, so it is dropped as soon as the answer line is complete.
    socket.abort();

    QJsonObject answer;
    QString parseError;
    if (!vxfarm::decodeLine(buffer.left(lineEnd), &answer, &parseError))
        return failureAfterSending(parseError);
    // An answer without the id, or carrying another request's id, is refused rather than taken for
    // this one.
    if (answer.value(QLatin1String(vxfarm::kRequestIdKey)).toString() != requestId)
        return failureAfterSending(QStringLiteral("the answer does not carry this request's id"));
    FarmReply reply;
    reply.sent = true;
    reply.reached = true;
    // An "error" member wins even if "result" is also present; reached stays true because the peer
    // did answer.
    if (answer.contains(QLatin1String("error"))) {
        reply.error = answer.value(QLatin1String("error")).toString();
        return reply;
    }
    reply.ok = true;
    reply.result = answer.value(QLatin1String("result"));
    return reply;
}

}  // namespace vxcore
