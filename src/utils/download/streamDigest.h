// Digests computed as bytes go by, through OpenSSL's EVP interface: its SHA-256 uses the
// processor's SHA extensions where there are any, and its MD5 is the assembly one.
#pragma once

#include <QString>
#include <cstddef>
#include <optional>

class StreamDigest {
public:
    enum class Kind { Md5, Sha256 };

    explicit StreamDigest(Kind kind);
    ~StreamDigest();
    StreamDigest(const StreamDigest &) = delete;
    StreamDigest &operator=(const StreamDigest &) = delete;

    void add(const char *data, std::size_t length);
    // The lower-case hexadecimal digest of everything added; the digest then starts over.
    QString hexResult();
    // Forgets everything added: the digest starts over (bytes kept from an earlier try that the
    // server sends again).
    void reset();

private:
    Kind kind_;
    void *context_;  // EVP_MD_CTX, kept out of the header so OpenSSL's headers stay in one file
};

namespace streamDigest {

// SHA-256 of a file on disk: the one recorded while it streamed in, when the file is unchanged,
// else read from disk. Nothing when the file does not exist; throws std::runtime_error when it
// cannot be read.
std::optional<QString> fileSha256(const QString &path);

}  // namespace streamDigest
