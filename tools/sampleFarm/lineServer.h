// A TCP server for the farm's line protocol: each connection carries one request line and gets one
// answer line, then closes. Handlers run on the daemon's event loop.
#pragma once

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTcpServer>
#include <functional>

namespace samplefarm {

class LineServer : public QObject {
    Q_OBJECT
public:
    // Answers {"result": ...} or {"error": ...}.
    using Handler = std::function<QJsonObject(const QString &operation, const QJsonArray &arguments,
                                              const QHostAddress &peer)>;

    explicit LineServer(Handler handler, QObject *parent = nullptr);

    bool listen(const QString &address, quint16 port, QString *error);
    quint16 port() const { return m_server.serverPort(); }

private:
    void acceptConnections();

    Handler m_handler;
    QTcpServer m_server;
};

QJsonObject resultAnswer(const QJsonValue &value);
QJsonObject errorAnswer(const QString &reason);

}  // namespace samplefarm
