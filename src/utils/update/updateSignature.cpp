/*
 * Checks a detached Ed25519 signature over bytes in memory, or over a file read whole. loadKey
 * turns the key setting into an OpenSSL key from one of three forms, and rawSignature accepts the
 * signature raw or as base64. verify first rejects any key that is not Ed25519, then checks the
 * signature. A key problem comes back as UnusableKey, while a signature, data or file problem
 * comes back as Invalid. Every OpenSSL object sits in a unique_ptr with a deleter, so each early
 * return frees what was made.
 */
#include "utils/update/updateSignature.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace updateSignature {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Sizes fixed by Ed25519: a raw public key is 32 bytes and a signature is 64 bytes.
constexpr int rawKeyBytes = 32;
constexpr int signatureBytes = 64;

Key pemKey(const QByteArray &pem)
{
    // The BIO reads pem's bytes in place, so pem must outlive it, which holds because both live
    // only in this call.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return nullptr;
    return Key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

Key loadKey(const QString &publicKey)
{
    // Order of forms: inline PEM text first, then the path of an existing file whose contents are
    // read, then base64. A file that holds no PEM header falls through to the base64 decoding
    // below.
    QByteArray text = publicKey.trimmed().toUtf8();
    if (!text.contains("-----BEGIN") && QFileInfo(publicKey.trimmed()).isFile()) {
        QFile file(publicKey.trimmed());
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        text = file.readAll().trimmed();
    }
    if (text.contains("-----BEGIN"))
        return pemKey(text);
    // With AbortOnBase64DecodingErrors a bad character gives an empty result, so the size check
    // rejects it. For example, "AAAA" decodes to 3 bytes and is refused.
    const QByteArray raw = QByteArray::fromBase64(text, QByteArray::AbortOnBase64DecodingErrors);
    if (raw.size() != rawKeyBytes)
        return nullptr;
    return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char *>(raw.constData()), raw.size()));
}

// Exactly 64 bytes are taken as raw even if they happen to be text. Anything else is trimmed and
// decoded, so 88 base64 characters plus "\n" become 64 bytes.
QByteArray rawSignature(const QByteArray &signature)
{
    if (signature.size() == signatureBytes)
        return signature;
    return QByteArray::fromBase64(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
}

}  // namespace

Check verify(const QByteArray &data, const QByteArray &signature, const QString &publicKey)
{
    const Key key = loadKey(publicKey);
    // A well-formed key of another type, such as an RSA PEM, loads fine but is refused here as
    // UnusableKey.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return {Result::UnusableKey, QStringLiteral("the release public key is not a usable Ed25519 key")};
    const QByteArray raw = rawSignature(signature);
    if (raw.size() != signatureBytes)
        return {Result::Invalid, QStringLiteral("the signature file does not hold an Ed25519 signature")};
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // The null digest and the one-shot EVP_DigestVerify are what Ed25519 needs, because it signs
    // the message itself.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return {Result::UnusableKey, QStringLiteral("the signature check cannot be set up")};
    const int verified = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(raw.constData()),
                                          size_t(raw.size()),
                                          reinterpret_cast<const unsigned char *>(data.constData()),
                                          size_t(data.size()));
    // Any value but 1 counts as a mismatch, whether it is 0 for a wrong signature or negative for
    // an error.
    if (verified != 1)
        return {Result::Invalid, QStringLiteral("the signature does not match the file")};
    return {Result::Valid, QString()};
}

Check verifyFile(const QString &path, const QByteArray &signature, const QString &publicKey)
{
    QFile file(path);
    // The file is opened before the key is loaded, so an unreadable file reports Invalid even when
    // the key is unusable too.
    if (!file.open(QIODevice::ReadOnly))
        return {Result::Invalid, QStringLiteral("cannot read '%1'").arg(path)};
    return verify(file.readAll(), signature, publicKey);
}

}  // namespace updateSignature
