/*
 * Wraps an OpenSSL EVP message digest, MD5 or SHA-256, so bytes can be fed in pieces and the
 * result read as lower-case hexadecimal. fileSha256 uses it to hash a whole file in 1 MiB blocks,
 * unless the digest cache already knows the file's digest.
 */
#include "utils/download/streamDigest.h"

#include "utils/platform/digestCache.h"

#include <QFile>
#include <QFileInfo>
#include <openssl/evp.h>
#include <stdexcept>

namespace {

EVP_MD_CTX *contextOf(void *context)
{
    return static_cast<EVP_MD_CTX *>(context);
}

const EVP_MD *algorithmOf(StreamDigest::Kind kind)
{
    return kind == StreamDigest::Kind::Sha256 ? EVP_sha256() : EVP_md5();
}

}  // namespace

StreamDigest::StreamDigest(Kind kind) : kind_(kind), context_(EVP_MD_CTX_new())
{
    // The object is not fully built when this throws, so the destructor will not run. The context
    // is freed here instead.
    if (!context_ || EVP_DigestInit_ex(contextOf(context_), algorithmOf(kind_), nullptr) != 1) {
        EVP_MD_CTX_free(contextOf(context_));
        throw std::runtime_error("cannot set up a message digest");
    }
}

StreamDigest::~StreamDigest()
{
    EVP_MD_CTX_free(contextOf(context_));
}

void StreamDigest::add(const char *data, std::size_t length)
{
    if (EVP_DigestUpdate(contextOf(context_), data, length) != 1)
        throw std::runtime_error("message digest update failed");
}

QString StreamDigest::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(contextOf(context_), digest, &length) != 1
        || EVP_DigestInit_ex(contextOf(context_), algorithmOf(kind_), nullptr) != 1)
        throw std::runtime_error("message digest failed");
    // toHex gives lower-case digits: 32 for MD5's 16 bytes, 64 for SHA-256's 32.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

void StreamDigest::reset()
{
    if (EVP_DigestInit_ex(contextOf(context_), algorithmOf(kind_), nullptr) != 1)
        throw std::runtime_error("message digest reset failed");
}

namespace streamDigest {

std::optional<QString> fileSha256(const QString &path)
{
    // A missing file gives nothing rather than an error. A file that exists but cannot be read
    // throws.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // A cached digest is returned without reading the file at all.
    if (std::optional<QString> known = digestCache::lookupSha256(path))
        return known;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()).toStdString());
    StreamDigest digest(StreamDigest::Kind::Sha256);
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (true) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            throw std::runtime_error(
                QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()).toStdString());
        if (got == 0)
            break;
        digest.add(block.constData(), std::size_t(got));
    }
    return digest.hexResult();
}

}  // namespace streamDigest
