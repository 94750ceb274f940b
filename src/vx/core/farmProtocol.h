// The wire format between our native core, the supervisor and the workers: one JSON object per line
// over TCP. A request is {"op": name, "args": [...], "id": text}; the answer is {"result": value}
// or {"error": reason}, carrying the request's "id" back, so a client can tell its own answer from
// a stray one. The sample farm in tools/ speaks the same format.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace vxfarm {

constexpr quint16 kDefaultSupervisorPort = 45280;
constexpr quint16 kDefaultWorkerPort = 45281;
// A peer that sends more than this without a line end is cut off.
constexpr int kMaxLineBytes = 16 * 1024 * 1024;

// What our core and the sample daemons report as the product's version and build.
QString productVersion();
QString productBuild();
// The operating system named in ping replies, one word.
QString osName();

// "host", "host:port" or "[v6address]:port"; a missing or malformed port gives defaultPort.
struct Endpoint {
    QString host;
    quint16 port = 0;
};
Endpoint parseEndpoint(const QString &text, quint16 defaultPort);

// The request id key of requests and answers; an empty id is left out.
inline const char *const kRequestIdKey = "id";
// caller, when given, is the user on whose behalf the request is made (the "user" member); the farm
// key's signature covers it, and the supervisor checks that user's permissions.
QByteArray encodeRequest(const QString &operation, const QJsonArray &arguments,
                         const QString &requestId = QString(), const QString &caller = QString());
QByteArray encodeResult(const QJsonValue &result, const QString &requestId = QString());
QByteArray encodeError(const QString &reason, const QString &requestId = QString());
// A fresh request id, unique within and across processes.
QString newRequestId();
// Parses one line (without its line end) as a JSON object; false with a reason otherwise.
bool decodeLine(const QByteArray &line, QJsonObject *object, QString *error);

// An argument or record field as text, as callers and records may give it either way: a string as
// it is, a number as written, a boolean as 1 or 0, anything else empty.
QString valueText(const QJsonValue &value);

// The ping reply: address, MAC address, version, build and OS separated by blanks, then any extra
// status fields. Blanks inside a field would shift the ones after it, so they become underscores.
QString pingLine(const QString &address, const QString &macAddress, const QStringList &extra = {});

// The MAC address of the first network interface that has one (not loopback), or all zeros.
QString localMacAddress();
// The address a daemon listening on listenAddress reports in its ping: the listen address itself,
// or the first non-loopback IPv4 address when it listens on every interface.
QString reportedAddress(const QString &listenAddress);

// The address a daemon gives in its ping reply. Clients go on to use it (setsupervisor), so a daemon
// on another port than the default names the port too: "address:port".
QString addressWithPort(const QString &address, quint16 port, quint16 defaultPort);

}  // namespace vxfarm
