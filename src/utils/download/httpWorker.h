// The download worker: a thread that fetches one http, https or ftp URL (redirects followed) into one
// file in 65536-byte chunks, reports progress, can be aborted between chunks, and skips the fetch when
// a file with the expected MD5 digest is already there. The bytes go to a private temporary name
// beside the output file, which is renamed into place only once the digest of the whole file matched,
// so the output path never holds a partial or unverified file; the receivers of doneSignal check the
// digest again and find it in the digest cache. An interrupted or failed download keeps its bytes
// under a name keyed by the expected digest (see partialDownload.h), and the next fetch of that file
// asks only for the rest.
#pragma once

#include "utils/download/threadScheduler.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

class HttpWorker : public WorkerThread {
    Q_OBJECT
public:
    static constexpr qint64 chunkSize = 65536;
    // Links of a version-directory listing, e.g. href="vexa-installer-5.0-1.tgz".
    static const QString defaultHrefPattern;

    // md5: nothing or empty text means no check; output_path: nothing means a temporary file.
    explicit HttpWorker(const QString &url, const QString &widget_name = QString(),
                        const std::optional<QString> &output_path = std::nullopt,
                        const std::optional<QString> &md5 = QString(), QObject *parent = nullptr);
    // Aborts a fetch still running and waits for it, then removes the temporary directory.
    ~HttpWorker() override;

public Q_SLOTS:
    // Set the abort flag, read between chunks (also while the connection is idle). The stages
    // connect their cancel button here.
    void abortDownload();
    void cancelDownload();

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

    // The fetch itself; run() calls it on the worker's thread.
    void downloadFile();
    // Whether the owner stopped the fetch (abortDownload or cancelDownload) once it had begun.
    bool stoppedByOwner() const;

    QString url;
    std::optional<QString> md5;
    std::optional<QString> output_path;
    std::atomic<bool> httpRequestAborted{false};
    std::optional<QString> tmp_dir;
    std::atomic<bool> http_done{false};

    // Limits of one fetch, set before start(). Connecting may take connectTimeoutMs; once connected,
    // stallTimeoutSeconds without a single byte ends the fetch as a failure.
    long connectTimeoutMs = 30000;
    long stallTimeoutSeconds = 60;
    // An extra certificate authority bundle for https; empty means the system's trust store.
    QString caFile;
    // The expected lower-case hexadecimal SHA-256, set before start(); nothing means no SHA-256
    // check. When given it is the check that decides: the MD5, when there is one, must match too.
    std::optional<QString> sha256;
    // Set by the stages: an empty expected digest is a digest that nothing matches, instead of no
    // check at all.
    bool strictDigest = false;

    // Outcome of the fetch, set before doneSignal is sent: the bytes received, whether the fetched
    // bytes failed the digest check, and the error text of a failed fetch.
    std::atomic<qint64> bytesFetched{0};
    std::atomic<bool> digestMismatch{false};
    QString lastError;

Q_SIGNALS:
    void dataTransferProgress(qint64 bytesRead, qint64 totalBytes, const QString &widget_name);
    void errorSignal(const QString &message);
    // md5 is "None" when the worker was given no digest at all, the empty text for an empty one.
    void doneSignal(bool error, const QString &widget_name, const QString &output_path,
                    const QString &md5);

protected:
    void run() override;

private:
    struct Transfer;
    bool abortRequested() const;
    void createTemporaryOutput();
    // Fetches url into path; returns the error text of a failed fetch, or nothing.
    // validator: sent as If-Range when the transfer goes on from kept bytes.
    std::optional<QString> fetch(const QString &path, Transfer &transfer,
                                 const std::optional<QByteArray> &validator);
    QString digestText() const;
    // Whether the fetched bytes must match md5 before they are put in place.
    bool digestRequired() const;

    // Set by the destructor; unlike httpRequestAborted it is not forgotten when a fetch begins.
    std::atomic<bool> destroying_{false};
};
