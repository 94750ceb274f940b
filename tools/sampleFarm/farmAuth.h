// The daemons' check of the farm key on incoming requests: a request that needs the key must carry a
// valid signature, sent within the time window, with a nonce not seen before in that window.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

namespace samplefarm {

class FarmAuthenticator {
public:
    // Messages older or newer than this (clock skew included) are refused; nonces are remembered
    // as long, so a captured message cannot be played again.
    static constexpr qint64 kWindowSecs = 120;

    explicit FarmAuthenticator(const QByteArray &key) : m_key(key) {}

    const QByteArray &key() const { return m_key; }
    // Whether the request may be carried out; the reason for a refusal in problem. nowSecs is the
    // current time (a parameter so tests can move it).
    bool admit(const QString &operation, const QJsonObject &request, qint64 nowSecs, QString *problem);

private:
    void forgetOldNonces(qint64 nowSecs);

    QByteArray m_key;
    QHash<QByteArray, qint64> m_seenNonces;  // nonce -> the time the message carried
};

}  // namespace samplefarm
