/*
 * Implements the farm key's signature. signRequestLine parses an encoded request, draws a random
 * nonce and takes the current time. It then adds an auth object whose mac is a hex HMAC-SHA256
 * over a fixed first line, the nonce, the time and the request without auth. verifyRequest
 * rebuilds the same text from the received object and compares MACs without an early exit, handing
 * nonce and time to the caller for the replay and age checks. readFarmKey and defaultFarmKeyFile
 * supply the key, and needsFarmKey names the operations that are signed.
 */
#include "vx/core/farmSigning.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSet>

#include "vx/core/farmProtocol.h"

namespace vxfarm {

namespace {

const QString kAuth = QStringLiteral("auth");
// A key shorter than this is a mistake (an empty or truncated file), not a secret.
constexpr int kMinKeyBytes = 16;

// What the MAC covers: the nonce, the time and the request as compact JSON without its signature.
// Both ends derive the JSON from the parsed object, so key order and number spelling agree.
QByteArray signedText(QJsonObject request, const QByteArray &nonce, qint64 time)
{
    // auth is removed so that the signer, whose request has none yet, and the verifier, whose
    // request has one, hash the same object.
    request.remove(kAuth);
    // The newline after each part keeps the nonce and the decimal time from running into each
    // other or into the JSON.
    return QByteArrayLiteral("vexa-farm-1\n") + nonce + '\n' + QByteArray::number(time) + '\n'
        + QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QByteArray mac(const QByteArray &text, const QByteArray &key)
{
    // Hex text, 64 characters, so it travels as a JSON string and compares byte for byte.
    return QMessageAuthenticationCode::hash(text, key, QCryptographicHash::Sha256).toHex();
}

// Compares without stopping at the first difference, so the time taken tells nothing about the MAC.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // Only a length difference returns early; equal-length inputs are always compared in full.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

}  // namespace

QString defaultFarmKeyFile()
{
#if defined(Q_OS_WIN)
    return qEnvironmentVariable("ProgramData") + QStringLiteral("/zmt/vexa/farm.key");
#else
    return QStringLiteral("/etc/vexa/farm.key");
#endif
}

QByteArray readFarmKey(const QString &path, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read the farm key %1: %2").arg(path, file.errorString());
        return {};
    }
    // At most 4096 bytes are read and surrounding whitespace, such as a trailing newline, is
    // trimmed; the rest of a longer file is ignored.
    const QByteArray key = file.read(4096).trimmed();
    // Fewer than 16 bytes after trimming, an empty file included, counts as no key, and the reason
    // is set.
    if (key.size() < kMinKeyBytes) {
        *problem = QStringLiteral("the farm key %1 is too short").arg(path);
        return {};
    }
    return key;
}

bool needsFarmKey(const QString &operation)
{
    // A function-local static, built once on first use; operations not listed are sent unsigned.
    static const QSet<QString> operations{
        QStringLiteral("submit"),         QStringLiteral("kill"),      QStringLiteral("remove"),
        QStringLiteral("registerworker"), QStringLiteral("reportjob"), QStringLiteral("run"),
        // Administration: users, worker settings and locks, resources, preferences.
        QStringLiteral("setusers"),       QStringLiteral("admincommand"), QStringLiteral("admincommandstr"),
        QStringLiteral("workerlock"),     QStringLiteral("updateresource"),
        QStringLiteral("updateworkerresources"), QStringLiteral("updateworkerproperties"),
        QStringLiteral("deleteworkerresources"), QStringLiteral("deleteworkerproperties"),
        QStringLiteral("setpreference"),  QStringLiteral("deletepreference"),
    };
    return operations.contains(operation);
}

QByteArray signRequestLine(const QByteArray &requestLine, const QByteArray &key)
{
    QJsonObject request;
    QString problem;
    // A line that does not parse is returned unchanged and unsigned, with no error reported.
    if (!decodeLine(requestLine.trimmed(), &request, &problem))
        return requestLine;
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // 128 bits from the system generator in hex give a 32-character nonce, inside the 16 to 64
    // characters that verifyRequest accepts.
    const QByteArray nonce = QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    // Whole seconds, stored in the JSON as a double, which holds such values exactly.
    const qint64 time = QDateTime::currentSecsSinceEpoch();
    const QByteArray signature = mac(signedText(request, nonce, time), key);
    request.insert(kAuth, QJsonObject{{QStringLiteral("nonce"), QString::fromLatin1(nonce)},
                                      {QStringLiteral("time"), static_cast<double>(time)},
                                      {QStringLiteral("mac"), QString::fromLatin1(signature)}});
    // The line is re-serialised from the object, so key order may differ from the input. The
    // verifier rebuilds the signed text from its own parse, so both sides still agree.
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

bool verifyRequest(const QJsonObject &request, const QByteArray &key, RequestSignature *signature, QString *problem)
{
    const QJsonObject auth = request.value(kAuth).toObject();
    // A missing auth member and one that is not an object both read as empty and are refused as
    // unsigned.
    if (auth.isEmpty()) {
        *problem = QStringLiteral("the request is not signed with the farm key");
        return false;
    }
    const QByteArray nonce = auth.value(QLatin1String("nonce")).toString().toLatin1();
    const QJsonValue time = auth.value(QLatin1String("time"));
    // The nonce must be 16 to 64 characters and the time a JSON number. Anything else is reported
    // as malformed before any MAC is computed.
    if (nonce.size() < 16 || nonce.size() > 64 || !time.isDouble()) {
        *problem = QStringLiteral("the request's signature is malformed");
        return false;
    }
    // Nonce and time are filled in before the MAC check, so they are set even on a mismatch. Only
    // a true return means the key signed them.
    signature->nonce = nonce;
    signature->time = static_cast<qint64>(time.toDouble());
    const QByteArray given = auth.value(QLatin1String("mac")).toString().toLatin1();
    // An empty key never verifies, whatever mac the request carries.
    if (key.isEmpty() || !sameBytes(given, mac(signedText(request, nonce, signature->time), key))) {
        *problem = QStringLiteral("the request's signature does not match the farm key");
        return false;
    }
    return true;
}

}  // namespace vxfarm
