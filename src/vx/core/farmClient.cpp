#include "vx/core/farmClient.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include "vx/core/clientFarmKey.h"

namespace vxcore {

static FarmReply failure(const vxfarm::Endpoint &peer, const QString &reason)
{
    FarmReply reply;
    reply.error = QStringLiteral("no answer from %1:%2 (%3)").arg(peer.host).arg(peer.port).arg(reason);
    return reply;
}

FarmReply farmRequest(const vxfarm::Endpoint &peer, const QString &operation,
                      const QJsonArray &arguments, int timeoutMs)
{
    if (peer.host.isEmpty() || peer.port == 0)
        return failure(peer, QStringLiteral("no address"));
    QByteArray requestLine = vxfarm::encodeRequest(operation, arguments);
    FarmReply unsent;
    if (!signForFarm(operation, &requestLine, &unsent.error))
        return unsent;
    const QDeadlineTimer deadline(timeoutMs);
    auto remaining = [&deadline] { return static_cast<int>(qMax<qint64>(1, deadline.remainingTime())); };

    QTcpSocket socket;
    socket.connectToHost(peer.host, peer.port);
    if (!socket.waitForConnected(remaining()))
        return failure(peer, socket.errorString());
    socket.write(requestLine);
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(remaining()))
            return failure(peer, QStringLiteral("sending failed: %1").arg(socket.errorString()));
    }

    QByteArray buffer;
    int lineEnd = -1;
    while ((lineEnd = buffer.indexOf('\n')) < 0) {
        if (buffer.size() > vxfarm::kMaxLineBytes)
            return failure(peer, QStringLiteral("answer too long"));
        if (deadline.hasExpired())
            return failure(peer, QStringLiteral("timed out"));
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remaining())) {
            if (socket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
                return failure(peer, deadline.hasExpired() ? QStringLiteral("timed out") : socket.errorString());
        }
        buffer += socket.readAll();
    }
    socket.abort();

    QJsonObject answer;
    QString parseError;
    if (!vxfarm::decodeLine(buffer.left(lineEnd), &answer, &parseError))
        return failure(peer, parseError);
    FarmReply reply;
    reply.reached = true;
    if (answer.contains(QLatin1String("error"))) {
        reply.error = answer.value(QLatin1String("error")).toString();
        return reply;
    }
    reply.ok = true;
    reply.result = answer.value(QLatin1String("result"));
    return reply;
}

}  // namespace vxcore
