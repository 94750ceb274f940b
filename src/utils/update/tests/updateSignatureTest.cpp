// Detached Ed25519 signatures over a downloaded installer, with key pairs made here.
#include "utils/update/updateSignature.h"

#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

using updateSignature::Result;

// A fresh Ed25519 key pair: signs, and gives its public half in each accepted form.
class KeyPair {
public:
    // EVP_PKEY_Q_keygen gives null on failure. The unique_ptr then holds null, and valid() lets a
    // test stop before signing with it.
    KeyPair() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
    bool valid() const { return bool(key_); }

    // Returns an empty array on any OpenSSL failure. verify turns that into Invalid, since 0 bytes
    // are neither 64 raw bytes nor base64 of 64.
    QByteArray sign(const QByteArray &data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // length goes in as the buffer's size and comes back as the bytes written, which is 64 for
        // Ed25519. left() trims to that.
        size_t length = 64;
        QByteArray signature(64, '\0');
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1
            || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                              reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size())) != 1)
            return QByteArray();
        return signature.left(int(length));
    }
    QString publicPem() const
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        // Writes the public half as a "-----BEGIN PUBLIC KEY-----" block, which loadKey recognises
        // by that header.
        PEM_write_bio_PUBKEY(bio.get(), key_.get());
        char *text = nullptr;
        // The BIO's buffer is not NUL-terminated, so its size is passed on. The text is copied
        // before the BIO is freed at the end of the scope.
        const long size = BIO_get_mem_data(bio.get(), &text);
        return QString::fromLatin1(text, int(size));
    }
    QString publicRawBase64() const
    {
        // The raw public key is 32 bytes, and its base64 is 44 characters, the third key form
        // verify accepts.
        QByteArray raw(32, '\0');
        size_t length = 32;
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char *>(raw.data()), &length);
        return QString::fromLatin1(raw.toBase64());
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// 24 bytes of text plus 100000 'z', 100024 bytes in all, so the signature covers far more than one
// block.
const QByteArray kInstaller = QByteArray("installer archive bytes ") + QByteArray(100000, 'z');

TEST(UpdateSignature, GoodSignatureInEveryKeyAndSignatureForm)
{
    KeyPair pair;
    ASSERT_TRUE(pair.valid());
    const QByteArray signature = pair.sign(kInstaller);
    ASSERT_EQ(signature.size(), 64);
    QTemporaryDir dir;
    const QString pemPath = dir.filePath("release.pem");
    QFile pemFile(pemPath);
    ASSERT_TRUE(pemFile.open(QIODevice::WriteOnly));
    pemFile.write(pair.publicPem().toLatin1());
    pemFile.close();

    // Three key forms times three signature forms make nine checks. The path form works because
    // the text lacks "-----BEGIN" and names an existing file, and the trailing newline is trimmed
    // before decoding.
    for (const QString &key : {pair.publicPem(), pair.publicRawBase64(), pemPath}) {
        for (const QByteArray &form : {signature, signature.toBase64(), signature.toBase64() + "\n"})
            EXPECT_EQ(updateSignature::verify(kInstaller, form, key).result, Result::Valid) << key.toStdString();
    }
}

TEST(UpdateSignature, TamperedFileWrongKeyOrDamagedSignatureIsInvalid)
{
    KeyPair pair, other;
    const QByteArray signature = pair.sign(kInstaller);
    QByteArray tampered = kInstaller;
    // A single changed byte of the message must break the signature.
    tampered[5] = 'X';
    EXPECT_EQ(updateSignature::verify(tampered, signature, pair.publicPem()).result, Result::Invalid);
    EXPECT_EQ(updateSignature::verify(kInstaller, signature, other.publicPem()).result, Result::Invalid);
    QByteArray flipped = signature;
    flipped[10] = char(flipped[10] ^ 1);
    EXPECT_EQ(updateSignature::verify(kInstaller, flipped, pair.publicPem()).result, Result::Invalid);
    // 63 raw bytes are not 64, so they are read as base64. 63 characters could decode to at most
    // 47 bytes, never 64.
    EXPECT_EQ(updateSignature::verify(kInstaller, signature.left(63), pair.publicPem()).result, Result::Invalid);
    // An error page served in place of the signature is Invalid, not UnusableKey, because the key
    // itself is fine.
    EXPECT_EQ(updateSignature::verify(kInstaller, "<html>404</html>", pair.publicPem()).result, Result::Invalid);
    // A signature over a different file.
    EXPECT_EQ(updateSignature::verify(kInstaller, pair.sign("other"), pair.publicPem()).result, Result::Invalid);
}

TEST(UpdateSignature, UnusableKeys)
{
    KeyPair pair;
    const QByteArray signature = pair.sign(kInstaller);
    // Each fails in loadKey: the empty text decodes to nothing, spaces stop the base64 decoding,
    // "AAAA" decodes to 3 bytes rather than 32, and the garbage PEM body does not parse.
    for (const QString &key : {QString(), QString("not a key"), QString("AAAA"),
                               QString("-----BEGIN PUBLIC KEY-----\ngarbage\n-----END PUBLIC KEY-----\n")})
        EXPECT_EQ(updateSignature::verify(kInstaller, signature, key).result, Result::UnusableKey) << key.toStdString();
    // An RSA key is a key, but not the kind releases are signed with.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)),
                                                             EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // The RSA key parses as PEM, so it is refused only by the Ed25519 type check.
    PEM_write_bio_PUBKEY(bio.get(), rsa.get());
    char *text = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &text);
    EXPECT_EQ(updateSignature::verify(kInstaller, signature, QString::fromLatin1(text, int(size))).result,
              Result::UnusableKey);
}

TEST(UpdateSignature, FileOnDisk)
{
    KeyPair pair;
    QTemporaryDir dir;
    const QString path = dir.filePath("installer.tar.gz");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kInstaller);
    file.close();
    EXPECT_EQ(updateSignature::verifyFile(path, pair.sign(kInstaller), pair.publicPem()).result, Result::Valid);
    // A missing file stops in verifyFile before the key is read.
    EXPECT_EQ(updateSignature::verifyFile(dir.filePath("missing"), pair.sign(kInstaller), pair.publicPem()).result,
              Result::Invalid);
}

}  // namespace
