// The farm key's signature on a request line. Supervisor, workers and our core share one secret key;
// a request that changes the farm (submitting, killing, running, reporting, registering) carries an
// "auth" member: a fresh nonce, the sending time, and an HMAC-SHA256 over those and the rest of the
// request. The receiver checks the MAC and refuses a nonce it has seen within the time window.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace vxfarm {

// Where the packages put the key when vx.conf's farm_key_file does not say otherwise.
QString defaultFarmKeyFile();
// The key's text, without surrounding blanks; empty with the reason when the file cannot be read
// or holds too short a key.
QByteArray readFarmKey(const QString &path, QString *problem);

// Operations that only holders of the farm key may ask for.
bool needsFarmKey(const QString &operation);

// The request line (as encodeRequest makes it) with its signature added.
QByteArray signRequestLine(const QByteArray &requestLine, const QByteArray &key);

struct RequestSignature {
    QByteArray nonce;
    qint64 time = 0;  // seconds since the epoch, as the sender wrote it
};
// Whether request carries a valid signature by key; signature receives its nonce and time so the
// caller can refuse replays and stale messages.
bool verifyRequest(const QJsonObject &request, const QByteArray &key, RequestSignature *signature,
                   QString *problem);

}  // namespace vxfarm
