/*
 * Serves one JSON request line per TCP connection. acceptConnections caps how many sockets are
 * open at once and buffers each one's bytes until a newline. It then hands the line to answer,
 * which decodes it and checks operations needing the farm key through the authenticator. answer
 * then calls the handler with the operation, arguments, peer and named user. The handler's error
 * or result is encoded with the request's id, written back, and the socket disconnects. Every
 * socket is also aborted once kRequestTimeoutMs has passed.
 */
#include "lineServer.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "daemonRuntime.h"
#include "farmAuth.h"
#include "vx/core/farmProtocol.h"
#include "vx/core/farmSigning.h"

namespace samplefarm {

namespace {
// A client that does not finish its request line in this time is dropped.
constexpr int kRequestTimeoutMs = 10000;
}

LineServer::LineServer(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &LineServer::acceptConnections);
}

bool LineServer::listen(const QString &address, quint16 port, QString *error)
{
    // Text that is not a literal IP address gives a null QHostAddress, so host names are refused
    // here rather than resolved.
    const QHostAddress host(address);
    if (host.isNull()) {
        *error = QStringLiteral("not an IP address: %1").arg(address);
        return false;
    }
    if (!m_server.listen(host, port)) {
        *error = m_server.errorString();
        return false;
    }
    return true;
}

// These build the two shapes a handler returns; answer reads back exactly the "error" and "result"
// members.
QJsonObject resultAnswer(const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("result"), value}};
}

QJsonObject errorAnswer(const QString &reason)
{
    return QJsonObject{{QStringLiteral("error"), reason}};
}

QByteArray LineServer::answer(const QByteArray &line, const QHostAddress &peer)
{
    QJsonObject request;
    QString problem;
    // A line that does not decode is answered without an id, since none could be read from it.
    if (!vxfarm::decodeLine(line, &request, &problem))
        return vxfarm::encodeError(problem);
    // Every answer, a refusal too, carries the request's id back to the client.
    const QString requestId = request.value(QLatin1String(vxfarm::kRequestIdKey)).toString();
    const QString operation = request.value(QLatin1String("op")).toString();
    // A refusal is judged by problem becoming non-empty, whether the authenticator is missing or
    // admit fills it in.
    if (vxfarm::needsFarmKey(operation)) {
        if (!m_authenticator)
            problem = QStringLiteral("this daemon has no farm key");
        else
            m_authenticator->admit(operation, request, QDateTime::currentSecsSinceEpoch(), &problem);
        if (!problem.isEmpty()) {
            logLine(QStringLiteral("refused '%1' from %2: %3").arg(operation, peer.toString(), problem));
            return vxfarm::encodeError(QStringLiteral("refused: %1").arg(problem), requestId);
        }
    }
    const QJsonObject reply = m_handler(operation, request.value(QLatin1String("args")).toArray(), peer,
                                        request.value(QLatin1String("user")).toString());
    // A reply holding "error" is an error even if it also holds "result". A reply with neither
    // passes an undefined value to encodeResult.
    return reply.contains(QLatin1String("error"))
        ? vxfarm::encodeError(reply.value(QLatin1String("error")).toString(), requestId)
        : vxfarm::encodeResult(reply.value(QLatin1String("result")), requestId);
}

void LineServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A socket over the cap is never counted, but its disconnected connection above still
        // schedules its deletion.
        if (*m_openConnections >= m_maxConnections) {
            // Idle connections must not starve the daemon of file descriptors or memory.
            socket->write(vxfarm::encodeError(QStringLiteral("too many connections")));
            socket->disconnectFromHost();
            continue;
        }
        ++*m_openConnections;
        // The lambda captures the shared counter, not this, so the decrement stays valid for
        // sockets destroyed after the server.
        connect(socket, &QObject::destroyed, [open = m_openConnections] { --*open; });
        auto buffer = std::make_shared<QByteArray>();
        // The socket is the timer's context, so a socket destroyed earlier cancels the timeout.
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int lineEnd = buffer->indexOf('\n');
            if (lineEnd < 0) {
                // Without a newline, a buffer over kMaxLineBytes is dropped with no answer at all.
                if (buffer->size() > vxfarm::kMaxLineBytes) {
                    socket->abort();
                    socket->deleteLater();
                }
                return;
            }
            // Only the first line is answered; bytes after its newline are discarded with the
            // buffer.
            const QByteArray reply = answer(buffer->left(lineEnd), socket->peerAddress());
            buffer->clear();
            // Without this, bytes arriving before the socket closes would make a second answer.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);  // one request per connection
            socket->write(reply);
            socket->disconnectFromHost();
        });
    }
}

}  // namespace samplefarm
