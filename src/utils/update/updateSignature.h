// The authenticity check of a downloaded installer: a detached Ed25519 signature (published beside
// the archive as "<archive>.sig") over the whole file, checked with the release public key that is a
// setting of the installer. A digest from the same server would prove nothing against that server;
// a signature made with a key the server never holds does.
#pragma once

#include <QByteArray>
#include <QString>

namespace updateSignature {

enum class Result { Valid, Invalid, UnusableKey };

struct Check {
    Result result = Result::Invalid;
    QString detail;  // why the check failed, for the log and the message
};

// `publicKey` is a PEM public key, the path of a PEM file, or the 32 raw key bytes in base64.
// `signature` is the 64 raw signature bytes or their base64 text.
Check verify(const QByteArray &data, const QByteArray &signature, const QString &publicKey);

// The same for a file on disk (read whole: Ed25519 signs the message itself, not a digest of it).
Check verifyFile(const QString &path, const QByteArray &signature, const QString &publicKey);

}  // namespace updateSignature
