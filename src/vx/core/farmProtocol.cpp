/*
 * Implements the line format and the facts daemons report about themselves. Requests, results and
 * errors are JSON objects written compactly with one trailing newline through encode, and
 * withRequestId adds the id only when one is given. decodeLine is the inverse for one line without
 * its newline. parseEndpoint and addressWithPort read and write "host:port" text, bracketing IPv6
 * addresses. pingLine joins the reported address, MAC address, version, build and OS into one
 * blank-separated line.
 */
#include "vx/core/farmProtocol.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

namespace vxfarm {

QString productVersion()
{
    return QStringLiteral("5.0.0");
}

QString productBuild()
{
    return QStringLiteral("sample");
}

// Chosen at compile time; every platform other than macOS and Windows reports "linux".
QString osName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("osx");
#elif defined(Q_OS_WIN)
    return QStringLiteral("winnt");
#else
    return QStringLiteral("linux");
#endif
}

// "[::1]:9000" gives ::1 and 9000, and "farm:80" gives farm and 80. "::1", with several colons and
// no brackets, is all host with defaultPort. "host:0" and "host:x" keep defaultPort, because the
// port must be 1 to 65535.
Endpoint parseEndpoint(const QString &text, quint16 defaultPort)
{
    Endpoint endpoint{text.trimmed(), defaultPort};
    QString portText;
    // An opening bracket with no closing one leaves the whole text, bracket included, as the host.
    if (endpoint.host.startsWith(QLatin1Char('['))) {
        const int close = endpoint.host.indexOf(QLatin1Char(']'));
        if (close > 0) {
            const QString rest = endpoint.host.mid(close + 1);
            if (rest.startsWith(QLatin1Char(':')))
                portText = rest.mid(1);
            endpoint.host = endpoint.host.mid(1, close - 1);
        }
    } else if (endpoint.host.count(QLatin1Char(':')) == 1) {
        const int colon = endpoint.host.indexOf(QLatin1Char(':'));
        portText = endpoint.host.mid(colon + 1);
        endpoint.host = endpoint.host.left(colon);
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (ok && port > 0 && port < 65536)
        endpoint.port = static_cast<quint16>(port);
    return endpoint;
}

static QByteArray encode(const QJsonObject &object)
{
    // Compact JSON holds no raw newline (newlines inside strings are escaped), so the appended
    // newline is the only line end in the message.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

static QJsonObject withRequestId(QJsonObject object, const QString &requestId)
{
    // An empty id is left out entirely rather than written as an empty string.
    if (!requestId.isEmpty())
        object.insert(QLatin1String(kRequestIdKey), requestId);
    return object;
}

QByteArray encodeRequest(const QString &operation, const QJsonArray &arguments, const QString &requestId,
                         const QString &caller)
{
    QJsonObject request{{QStringLiteral("op"), operation}, {QStringLiteral("args"), arguments}};
    // The user member is written only when a caller is named.
    if (!caller.isEmpty())
        request.insert(QStringLiteral("user"), caller);
    return encode(withRequestId(request, requestId));
}

QByteArray encodeResult(const QJsonValue &result, const QString &requestId)
{
    return encode(withRequestId(QJsonObject{{QStringLiteral("result"), result}}, requestId));
}

QByteArray encodeError(const QString &reason, const QString &requestId)
{
    return encode(withRequestId(QJsonObject{{QStringLiteral("error"), reason}}, requestId));
}

QString newRequestId()
{
    // A random UUID as text without braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool decodeLine(const QByteArray &line, QJsonObject *object, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    // Parse errors carry Qt's own text. Valid JSON that is an array or a scalar is refused
    // separately below.
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("malformed message: %1").arg(parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("malformed message: not an object");
        return false;
    }
    *object = document.object();
    return true;
}

static QString oneWord(QString field)
{
    field = field.trimmed();
    // Each run of whitespace becomes one underscore, e.g. " build  7 " becomes "build_7". An empty
    // field becomes "-", so no field vanishes and the positions after it stay fixed.
    field.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral("_"));
    return field.isEmpty() ? QStringLiteral("-") : field;
}

QString pingLine(const QString &address, const QString &macAddress, const QStringList &extra)
{
    QStringList fields{oneWord(address), oneWord(macAddress), oneWord(productVersion()),
                       oneWord(productBuild()), oneWord(osName())};
    for (const QString &field : extra)
        fields << oneWord(field);
    return fields.join(QLatin1Char(' '));
}

QString localMacAddress()
{
    // Interfaces are taken in the order Qt lists them. Loopback interfaces and those with an empty
    // or all-zero address are skipped, and the first other address is returned lower-cased.
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QString mac = interface.hardwareAddress();
        if (!mac.isEmpty() && mac != QLatin1String("00:00:00:00:00:00"))
            return mac.toLower();
    }
    return QStringLiteral("00:00:00:00:00:00");
}

QString reportedAddress(const QString &listenAddress)
{
    const QHostAddress listen(listenAddress);
    // A specific listen address is reported in QHostAddress's text form. A wildcard or unparsable
    // one falls through to the first non-loopback IPv4 address, then to 127.0.0.1.
    if (!listen.isNull() && listen != QHostAddress::Any && listen != QHostAddress::AnyIPv4
        && listen != QHostAddress::AnyIPv6)
        return listen.toString();
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QStringLiteral("127.0.0.1");
}

QString addressWithPort(const QString &address, quint16 port, quint16 defaultPort)
{
    // On the default port the bare address is enough, since parseEndpoint fills in defaultPort.
    if (port == defaultPort)
        return address;
    // Any colon marks an IPv6 address, which gets brackets: fe80::1 on port 9000 gives
    // "[fe80::1]:9000", the form parseEndpoint reads back.
    const QString host = address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(address) : address;
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // Going through QVariant writes whole numbers without a decimal part, e.g. 12.0 becomes
        // "12".
        return value.toVariant().toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        // Null, arrays, objects and undefined values give an empty string.
        return {};
    }
}

}  // namespace vxfarm
