// A TCP server for the farm's line protocol: each connection carries one request line and gets one
// answer line, then closes. Handlers run on the daemon's event loop.
#pragma once

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTcpServer>
#include <functional>
#include <memory>

namespace samplefarm {

class FarmAuthenticator;

class LineServer : public QObject {
    Q_OBJECT
public:
    // Answers {"result": ...} or {"error": ...}. caller is the user the request names (its "user"
    // member; covered by the signature on requests that need the farm key), "" when it names none.
    using Handler = std::function<QJsonObject(const QString &operation, const QJsonArray &arguments,
                                              const QHostAddress &peer, const QString &caller)>;

    explicit LineServer(Handler handler, QObject *parent = nullptr);

    bool listen(const QString &address, quint16 port, QString *error);
    quint16 port() const { return m_server.serverPort(); }
    // Requests that need the farm key are checked with it before the handler sees them; without an
    // authenticator they are all refused.
    void setAuthenticator(FarmAuthenticator *authenticator) { m_authenticator = authenticator; }
    // Connections open at once; one more is answered "too many connections" and closed.
    void setMaxConnections(int count) { m_maxConnections = count; }

private:
    void acceptConnections();
    QByteArray answer(const QByteArray &line, const QHostAddress &peer);

    Handler m_handler;
    QTcpServer m_server;
    FarmAuthenticator *m_authenticator = nullptr;
    int m_maxConnections = 64;
    std::shared_ptr<int> m_openConnections = std::make_shared<int>(0);  // outlives the server's sockets
};

QJsonObject resultAnswer(const QJsonValue &value);
QJsonObject errorAnswer(const QString &reason);

}  // namespace samplefarm
