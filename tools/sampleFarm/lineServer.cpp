#include "lineServer.h"

#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "vx/core/farmProtocol.h"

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

QJsonObject resultAnswer(const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("result"), value}};
}

QJsonObject errorAnswer(const QString &reason)
{
    return QJsonObject{{QStringLiteral("error"), reason}};
}

void LineServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int lineEnd = buffer->indexOf('\n');
            if (lineEnd < 0) {
                if (buffer->size() > vxfarm::kMaxLineBytes) {
                    socket->abort();
                    socket->deleteLater();
                }
                return;
            }
            QJsonObject request;
            QString problem;
            QByteArray answer;
            if (!vxfarm::decodeLine(buffer->left(lineEnd), &request, &problem)) {
                answer = vxfarm::encodeError(problem);
            } else {
                // The answer carries the request's id back to the client.
                const QString requestId = request.value(QLatin1String(vxfarm::kRequestIdKey)).toString();
                const QJsonObject reply = m_handler(request.value(QLatin1String("op")).toString(),
                                                    request.value(QLatin1String("args")).toArray(),
                                                    socket->peerAddress());
                answer = reply.contains(QLatin1String("error"))
                    ? vxfarm::encodeError(reply.value(QLatin1String("error")).toString(), requestId)
                    : vxfarm::encodeResult(reply.value(QLatin1String("result")), requestId);
            }
            buffer->clear();
            socket->disconnect(this);  // one request per connection
            socket->write(answer);
            socket->disconnectFromHost();
        });
    }
}

}  // namespace samplefarm
