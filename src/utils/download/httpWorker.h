// The download worker: a thread that fetches one http, https or ftp URL (redirects followed) into one
// file in 65536-byte chunks, reports progress, can be aborted between chunks, and skips the fetch when
// a file with the expected MD5 digest is already there. The bytes go to a private temporary name
// beside the output file, which is renamed into place only once the digest of the whole file matched,
// so the output path never holds a partial or unverified file; the receivers of the result check the
// digest again and find it in the digest cache. An interrupted or failed download keeps its bytes
// under a name keyed by the expected digest (see partialDownload.h), and the next fetch of that file
// asks only for the rest.
#pragma once

#include "utils/base/workerThread.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

class HttpWorker final : public WorkerThread {
    Q_OBJECT
public:
    static constexpr qint64 chunkSize = 65536;
    // Links of a version-directory listing, e.g. href="vexa-installer-5.0-1.tgz".
    static const QString defaultHrefPattern;

    // md5: nothing or empty text means no check; output_path: nothing means a temporary file.
    explicit HttpWorker(const QString &url, const QString &widget_name = QString(),
                        const std::optional<QString> &output_path = std::nullopt,
                        const std::optional<QString> &md5 = QString(), QObject *parent = nullptr);
    // Aborts a fetch still running and waits for its result, then removes the temporary directory.
    ~HttpWorker() override;

    // --- Settings, before start().
    // Connecting may take connectTimeoutMs; once connected, stallTimeoutSeconds without a single
    // byte ends the fetch as a failure.
    void setConnectTimeoutMs(long milliseconds) { configure(connectTimeoutMs_, milliseconds, "the connect time-out"); }
    void setStallTimeoutSeconds(long seconds) { configure(stallTimeoutSeconds_, seconds, "the stall time-out"); }
    // An extra certificate authority bundle for https; empty means the system's trust store.
    void setCaFile(const QString &path) { configure(caFile_, path, "the certificate authority file"); }
    // The expected lower-case hexadecimal SHA-256; nothing means no SHA-256 check. When given it is
    // the check that decides: the MD5, when there is one, must match too.
    void setSha256(const std::optional<QString> &sha256) { configure(sha256_, sha256, "the SHA-256"); }
    // Set by the stages: an empty expected digest is a digest that nothing matches, instead of no
    // check at all.
    void setStrictDigest(bool strict) { configure(strictDigest_, strict, "the strict digest check"); }

    const QString &url() const { return url_; }
    const std::optional<QString> &md5() const { return md5_; }
    const std::optional<QString> &sha256() const { return sha256_; }
    // The file fetched into: the caller's, or once a fetch has begun the temporary one.
    std::optional<QString> outputPath() const { return published(outputPath_); }
    // The folder of a temporary output, removed with the worker.
    std::optional<QString> temporaryDirectory() const { return published(tmpDir_); }
    // The expected MD5 as the result's receivers compare it: "None" when the worker was given no
    // digest at all, the empty text for an empty one.
    QString digestText() const;
    // Bytes that came over the network in the latest fetch; may be read while it runs.
    qint64 bytesFetched() const { return bytesFetched_; }
    // Whether a fetch has ended (the worker fetches once; getHrefUrls fetches when it has not).
    bool fetched() const { return fetched_; }

    // The message a result shows its user: "Download failed: <error text>." for a failed fetch,
    // nothing for a fetch that succeeded or was cancelled.
    static std::optional<QString> failureMessage(Error error, const QString &errorText);

public Q_SLOTS:
    // Cancels the fetch: the flag is read between chunks (also while the connection is idle) and
    // forgotten when a fetch begins. The stages connect their cancel button here.
    void abortDownload();

public:
    // True without an expected digest, without a file name, or when the file's digest equals the
    // expected text exactly.
    bool checkMd5(const std::optional<QString> &filename) const;
    // True without an expected SHA-256 or without a file name, or when the file's SHA-256 equals it.
    bool checkSha256(const std::optional<QString> &filename) const;

    // The first capture group of every match of the pattern in the fetched page, in order. Fetches
    // first (on the caller's thread) when the worker has not fetched yet. Throws std::ios_base::failure
    // when there is no output file.
    QStringList getHrefUrls(const QString &regex = defaultHrefPattern);

    // The fetch on the calling thread, its result sent as from the worker's own thread.
    void downloadFile();

Q_SIGNALS:
    void dataTransferProgress(qint64 bytesRead, qint64 totalBytes, const QString &widget_name);

private:
    struct Transfer;

    // The steps of one fetch; each returns early once the fetch's outcome is settled.
    Outcome work() override;
    // The end of a fetch that was tried: logs a failure and marks the worker fetched.
    Outcome ended(const Outcome &outcome, const QString &path);
    bool createTemporaryOutput();
    // A file already in place with the expected digests is the download; one without is removed.
    bool acceptFileInPlace(const QString &path, bool namedOutput);
    std::optional<QString> makeParentFolder(const QString &path) const;
    Outcome fetchIntoPlace(const QString &path, bool namedOutput);
    // The digests of the fetched bytes decide whether they are moved to path.
    Outcome verifyAndMove(const QString &partialPath, const QString &path, Transfer &transfer);
    // Fetches url into path; validator: sent as If-Range when the transfer goes on from kept bytes.
    Outcome fetch(const QString &path, Transfer &transfer, const std::optional<QByteArray> &validator);
    // The digest a kept partial download is named by: the SHA-256 when given, else the MD5.
    QString partialKey(bool namedOutput) const;
    // Whether the fetched bytes must match md5 before they are put in place.
    bool digestRequired() const;

    const QString url_;
    const std::optional<QString> md5_;
    std::optional<QString> sha256_;
    long connectTimeoutMs_ = 30000;
    long stallTimeoutSeconds_ = 60;
    QString caFile_;
    bool strictDigest_ = false;

    std::optional<QString> outputPath_;  // a temporary one is published by the run
    std::optional<QString> tmpDir_;      // likewise
    std::atomic<qint64> bytesFetched_{0};
    std::atomic<bool> fetched_{false};
};
