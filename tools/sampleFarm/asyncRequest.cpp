/*
 * Sends one request line to a peer over a fresh TCP connection and waits for one answer line, all
 * through socket signals, so the caller's event loop keeps running. A shared Exchange holds the
 * socket, the read buffer and the callback; each signal handler, the failure lambda and the timer
 * keep a copy of the pointer to it. Whichever comes first, the answer, a socket error or the
 * timeout, calls finish; any later one finds the exchange finished and does nothing.
 */
#include "asyncRequest.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "vx/core/farmSigning.h"

namespace samplefarm {

namespace {

struct Exchange {
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    // Set by the first finish, so a socket error raised by the abort itself or a late timer
    // returns at once.
    bool finished = false;
    // Guarded pointer: it turns null when the context object is destroyed, and finish then drops
    // the callback.
    QPointer<QObject> context;
    std::function<void(const PeerAnswer &)> callback;

    void finish(const PeerAnswer &answer)
    {
        if (finished)
            return;
        finished = true;
        // Aborting and deleting later stops further signals; the handlers use the socket as their
        // context, so they disconnect when it goes.
        socket->abort();
        socket->deleteLater();
        if (context)
            callback(answer);
    }
};

}  // namespace

void sendRequest(const vxfarm::Endpoint &peer, const QString &operation, const QJsonArray &arguments,
                 const QByteArray &farmKey, int timeoutMs, QObject *context,
                 std::function<void(const PeerAnswer &)> callback)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->socket = new QTcpSocket;
    exchange->context = context;
    exchange->callback = std::move(callback);
    // The peer must echo this id; the readyRead handler compares it.
    const QString requestId = vxfarm::newRequestId();
    QByteArray request = vxfarm::encodeRequest(operation, arguments, requestId);
    // Only operations that need the farm key are signed; the others go out as encoded.
    if (vxfarm::needsFarmKey(operation))
        request = vxfarm::signRequestLine(request, farmKey);
    auto fail = [exchange](const QString &reason) {
        PeerAnswer answer;
        answer.error = reason;
        exchange->finish(answer);
    };

    // Writing waits for the connection, which connectToHost at the end only starts.
    QObject::connect(exchange->socket, &QTcpSocket::connected, exchange->socket,
                     [exchange, request] { exchange->socket->write(request); });
    QObject::connect(exchange->socket, &QTcpSocket::readyRead, exchange->socket, [exchange, fail, requestId] {
        exchange->buffer += exchange->socket->readAll();
        // Only the first complete line counts; bytes after the newline are ignored.
        const int lineEnd = exchange->buffer.indexOf('\n');
        if (lineEnd < 0) {
            // Until a newline arrives the buffer may grow only to the protocol's line limit, so a
            // peer that never ends its line cannot make it grow without bound.
            if (exchange->buffer.size() > vxfarm::kMaxLineBytes)
                fail(QStringLiteral("answer too long"));
            return;
        }
        QJsonObject reply;
        QString problem;
        if (!vxfarm::decodeLine(exchange->buffer.left(lineEnd), &reply, &problem))
            return fail(problem);
        // An answer carrying another id is a failure, not this request's answer.
        if (reply.value(QLatin1String(vxfarm::kRequestIdKey)).toString() != requestId)
            return fail(QStringLiteral("the answer does not carry this request's id"));
        PeerAnswer answer;
        answer.reached = true;
        // reached is true even when the peer reports an error; ok is true only when the reply has
        // no error key at all.
        answer.ok = !reply.contains(QLatin1String("error"));
        answer.error = reply.value(QLatin1String("error")).toString();
        answer.result = reply.value(QLatin1String("result"));
        exchange->finish(answer);
    });
    QObject::connect(exchange->socket, &QAbstractSocket::errorOccurred, exchange->socket,
                     [exchange, fail](QAbstractSocket::SocketError) { fail(exchange->socket->errorString()); });
    // The timer uses the socket as context, so deleting the socket cancels it; if it fires first,
    // fail aborts the connection.
    QTimer::singleShot(timeoutMs, exchange->socket, [fail] { fail(QStringLiteral("timed out")); });
    exchange->socket->connectToHost(peer.host, peer.port);
}

}  // namespace samplefarm
