// The kept partial file of a download that did not finish, so that the next run can go on from
// where it stopped instead of fetching everything again. It lives beside the output file under a
// private name keyed by the component's expected digest (".NAME.DIGEST.part"): a file with another
// digest is another file, and its partial is never continued. Beside it, ".NAME.DIGEST.part.validator"
// holds the server's ETag or Last-Modified of the response it came from, sent back as If-Range so a
// changed file on the server answers with the whole new file. ".NAME.DIGEST.part.lock" keeps two
// installers from writing one partial file at once.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QLockFile;

class PartialDownload {
public:
    // output: the file the download ends in; digest: its expected SHA-256 or MD5 in hexadecimal.
    // Anything but a hexadecimal digest of 32 or 64 digits (or a second installer holding the
    // lock) gives a partial that is not kept: a fresh random name, as for a download without digest.
    PartialDownload(const QString &output, const QString &digest);
    ~PartialDownload();
    PartialDownload(const PartialDownload &) = delete;
    PartialDownload &operator=(const PartialDownload &) = delete;

    // Where the bytes in transit go.
    QString path() const { return path_; }
    // Whether this partial file may outlive a failed or interrupted download.
    bool keepable() const { return keepable_; }
    // The bytes already kept from an earlier run (0 when there is no kept file).
    qint64 keptSize() const;
    // The validator recorded with the kept bytes; nothing when there is none.
    std::optional<QByteArray> validator() const;
    void recordValidator(const QByteArray &value);
    // Removes the partial file and its validator: the bytes were wrong, or the file is done.
    void discard();

    // The name of the partial file for an output file and digest (no check of the digest).
    static QString keptName(const QString &output, const QString &digest);

    // Removes the kept partial files (and their validators) in a storage directory whose paths are
    // not in `keep`: partials of components the manifest no longer has. Only names of our own
    // pattern are touched, never a link, never one another installer holds the lock of. Returns the
    // removed partial files.
    static QStringList sweepStale(const QString &directory, const QStringList &keep);

private:
    QString validatorPath() const { return path_ + QStringLiteral(".validator"); }
    // Partial files of the same output file with another digest belong to a release that is gone.
    void removeOtherDigests(const QString &digest) const;

    QString output_;
    QString path_;
    bool keepable_ = false;
    std::unique_ptr<QLockFile> lock_;
};
