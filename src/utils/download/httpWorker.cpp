#include "utils/download/httpWorker.h"

#include "utils/download/partialDownload.h"
#include "utils/download/streamDigest.h"

#include "utils/platform/digestCache.h"
#include "utils/platform/folderRemoval.h"
#include "utils/platform/generalUtils.h"
#include "utils/base/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <curl/curl.h>
#include <ios>
#include <memory>
#include <mutex>
#include <vector>

const QString HttpWorker::defaultHrefPattern =
    QStringLiteral(R"re(href=[\',\"](.*-\d.\d-\d.*)[\',\"])re");

namespace {

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// MD5 of a file already on disk; an unreadable file has no digest (so it never matches).
std::optional<QString> fileMd5(const QString &path)
{
    try {
        return generalUtils::md5sum(path);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// 30 random lower-case hexadecimal digits.
QString randomHexName()
{
    quint8 bytes[15];
    for (auto &b : bytes)
        b = quint8(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

// libcurl refuses raw blanks and non-ASCII characters; the file name comes from the leniently parsed
// URL, so hand over the encoded form of that same URL.
QByteArray encodedUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    return parsed.isValid() ? parsed.toEncoded() : url.toUtf8();
}

void removeFileIfExists(const QString &path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
    digestCache::forget(path);
}

// The value of a header line "Name: value" when the line is that header, else nothing.
std::optional<QByteArray> headerValue(const QByteArray &line, const char *name)
{
    const int colon = line.indexOf(':');
    if (colon < 0 || line.left(colon).trimmed().toLower() != QByteArray(name))
        return std::nullopt;
    return line.mid(colon + 1).trimmed();
}

// A validator the server may be asked to compare in If-Range: a strong ETag, else Last-Modified.
// Weak ETags cannot decide whether byte ranges fit together; control characters never go back out.
QByteArray rangeValidator(const QByteArray &etag, const QByteArray &lastModified)
{
    const auto printable = [](const QByteArray &value) {
        for (const char c : value) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return false;
        }
        return !value.isEmpty();
    };
    if (printable(etag) && !etag.startsWith("W/"))
        return etag;
    if (printable(lastModified))
        return lastModified;
    return {};
}

// The first byte position of a "Content-Range: bytes FIRST-LAST/SIZE" value, or -1.
qint64 contentRangeStart(const QByteArray &value)
{
    if (!value.startsWith("bytes "))
        return -1;
    bool ok = false;
    const qint64 first = value.mid(6, value.indexOf('-') - 6).trimmed().toLongLong(&ok);
    return ok ? first : -1;
}

}  // namespace

// State of one fetch: the output file, the chunk being filled, the running digest and the counts.
struct HttpWorker::Transfer {
    HttpWorker *worker = nullptr;
    CURL *curl = nullptr;
    QFile file;
    std::vector<char> chunk = std::vector<char>(size_t(chunkSize));
    size_t filled = 0;
    // Hashed while streaming, so the check after the download need not read the file again; a
    // worker given no digest at all has no check after it and skips the work.
    bool hashing = true;
    // OpenSSL's MD5 is the faster one; digesting costs as much CPU as the whole transfer.
    StreamDigest hash{StreamDigest::Kind::Md5};
    std::unique_ptr<StreamDigest> sha256;  // only when the worker expects a SHA-256
    qint64 bytesRead = 0;   // bytes in the file, a kept prefix included
    qint64 received = 0;    // bytes that came over the network in this fetch
    qint64 total = -1;
    bool started = false;
    std::optional<QString> fileError;
    // A kept partial file goes on from resumeFrom; keptFile says the partial name is the kept one.
    bool keptFile = false;
    qint64 resumeFrom = 0;
    PartialDownload *partial = nullptr;
    // Headers of the latest response (a redirect's are replaced by those of the next one).
    QByteArray etag, lastModified, contentRange;

    long responseCode() const
    {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
    // The server found the asked range outside the file (HTTP 416).
    bool rangeRefused = false;
    // The server answered a range other than the one asked for: the kept bytes cannot be trusted.
    bool rangeMismatch = false;

    bool openFile()
    {
        if (file.isOpen())
            return true;
        // Unbuffered: every write is already a whole chunk. NewOnly: a random partial name is ours
        // alone; the kept name is ours by its lock, and a resumed fetch appends to the kept bytes.
        QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
        if (!keptFile)
            mode |= QIODevice::NewOnly;
        else
            mode |= resumeFrom > 0 ? QIODevice::Append : QIODevice::Truncate;
        if (!file.open(mode)) {
            fileError = QStringLiteral("Cannot open '%1' for writing: %2")
                            .arg(file.fileName(), file.errorString());
            return false;
        }
        return true;
    }

    // Writes one chunk, adds it to the digest and reports progress.
    bool writeChunk(const char *bytes, size_t length)
    {
        if (!openFile())
            return false;
        if (file.write(bytes, qint64(length)) != qint64(length)) {
            fileError = QStringLiteral("Cannot write '%1': %2").arg(file.fileName(), file.errorString());
            return false;
        }
        if (hashing)
            hash.add(bytes, length);
        if (sha256)
            sha256->add(bytes, length);
        bytesRead += qint64(length);
        received += qint64(length);
        worker->bytesFetched_ = received;
        if (!worker->cancelRequested())
            Q_EMIT worker->dataTransferProgress(bytesRead, total > 0 ? total : bytesRead,
                                                worker->widgetName());
        return true;
    }

    // Writes what the chunk buffer holds (the last, short chunk at the end of the data).
    bool flushChunk()
    {
        if (filled == 0)
            return true;
        const size_t length = filled;
        filled = 0;
        return writeChunk(chunk.data(), length);
    }

    bool isHttp() const
    {
        const char *scheme = nullptr;
        return curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme
               && QByteArray(scheme).toLower().startsWith("http");
    }

    // The first bytes of the body: decides whether they continue the kept bytes or replace them.
    bool begin()
    {
        started = true;
        const bool http = isHttp();
        if (resumeFrom > 0 && http) {
            if (responseCode() != 206) {
                // No range support, or the file changed since the kept bytes came: the whole file
                // comes again.
                VLOG_INFO(QStringLiteral("Server sent the whole file instead of the rest; starting '%1' over")
                              .arg(QFileInfo(file.fileName()).fileName()));
                resumeFrom = 0;
                bytesRead = 0;
                hash.reset();
                if (sha256)
                    sha256->reset();
            } else if (contentRangeStart(contentRange) != resumeFrom) {
                rangeMismatch = true;
                fileError = QStringLiteral("The server sent another range than the one asked for");
                return false;
            }
        }
        curl_off_t contentLength = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength) == CURLE_OK)
            total = contentLength >= 0 ? qint64(contentLength) + resumeFrom : -1;
        if (partial && http)
            partial->recordValidator(rangeValidator(etag, lastModified));
        return openFile();
    }

    // Bytes from the network; returns how many were taken (fewer ends the transfer).
    size_t receive(const char *data, size_t length)
    {
        if (!started && !begin())
            return 0;
        size_t taken = 0;
        while (taken < length) {
            if (worker->cancelRequested())
                return 0;
            if (filled == 0 && length - taken >= chunk.size()) {
                // A whole chunk straight from libcurl's buffer, without copying it first.
                if (!writeChunk(data + taken, chunk.size()))
                    return 0;
                taken += chunk.size();
                continue;
            }
            const size_t n = std::min(length - taken, chunk.size() - filled);
            std::copy(data + taken, data + taken + n, chunk.data() + filled);
            filled += n;
            taken += n;
            if (filled == chunk.size() && !flushChunk())
                return 0;
        }
        return taken;
    }

    static size_t writeCallback(char *data, size_t size, size_t count, void *self)
    {
        return static_cast<Transfer *>(self)->receive(data, size * count);
    }

    static size_t headerCallback(char *data, size_t size, size_t count, void *self)
    {
        auto *transfer = static_cast<Transfer *>(self);
        const QByteArray line(data, int(size * count));
        if (line.startsWith("HTTP/")) {
            transfer->etag.clear();
            transfer->lastModified.clear();
            transfer->contentRange.clear();
        } else if (const auto value = headerValue(line, "etag")) {
            transfer->etag = *value;
        } else if (const auto value = headerValue(line, "last-modified")) {
            transfer->lastModified = *value;
        } else if (const auto value = headerValue(line, "content-range")) {
            transfer->contentRange = *value;
        }
        return size * count;
    }

    // Feeds the kept bytes of an earlier run to the digests, so the check at the end covers the
    // whole file. False when the kept file cannot be read.
    bool hashKeptBytes()
    {
        QFile kept(file.fileName());
        if (!kept.open(QIODevice::ReadOnly))
            return false;
        while (!kept.atEnd()) {
            const qint64 n = kept.read(chunk.data(), qint64(chunk.size()));
            if (n < 0)
                return false;
            if (hashing)
                hash.add(chunk.data(), size_t(n));
            if (sha256)
                sha256->add(chunk.data(), size_t(n));
            bytesRead += n;
        }
        resumeFrom = bytesRead;
        return true;
    }

    // Called by libcurl about once a second even while no bytes arrive, so an abort is not held up
    // by a silent server.
    static int progressCallback(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Transfer *>(self)->worker->cancelRequested() ? 1 : 0;
    }
};

HttpWorker::HttpWorker(const QString &url, const QString &widget_name,
                       const std::optional<QString> &output_path, const std::optional<QString> &md5,
                       QObject *parent)
    : WorkerThread(widget_name, parent), url_(url), md5_(md5), outputPath_(output_path)
{
}

HttpWorker::~HttpWorker()
{
    stopAndWait();
    if (tmpDir_) {
        VLOG_DEBUG(QStringLiteral("removing temporary directory '%1' and its contents").arg(*tmpDir_));
        folderRemoval::removeTree(*tmpDir_);
    }
}

std::optional<QString> HttpWorker::failureMessage(Error error, const QString &errorText)
{
    if (error == Error::None || error == Error::Cancelled)
        return std::nullopt;
    return QStringLiteral("Download failed: %1.").arg(errorText);
}

void HttpWorker::abortDownload()
{
    VLOG_RUNNING(QStringLiteral("HttpWorker"), QStringLiteral("abortDownload"));
    cancel();
}

QString HttpWorker::digestText() const
{
    return md5_ ? *md5_ : QStringLiteral("None");
}

bool HttpWorker::digestRequired() const
{
    return md5_ && (!md5_->isEmpty() || strictDigest_);
}

QString HttpWorker::partialKey(bool namedOutput) const
{
    return namedOutput ? sha256_.value_or(md5_.value_or(QString())) : QString();
}

bool HttpWorker::checkMd5(const std::optional<QString> &filename) const
{
    if (!digestRequired()) {
        VLOG_DEBUG(QStringLiteral("No md5 for this file, skipping md5 check"));
        return true;
    }
    if (!filename || filename->isEmpty())
        return true;
    VLOG_DEBUG(QStringLiteral("checking md5 on file '%1'").arg(*filename));
    const std::optional<QString> local = fileMd5(*filename);
    VLOG_DEBUG(QStringLiteral("compare local: %1, manifest: %2")
                   .arg(local ? *local : QStringLiteral("None"), *md5_));
    return local && *local == *md5_;
}

bool HttpWorker::checkSha256(const std::optional<QString> &filename) const
{
    if (!sha256_ || !filename || filename->isEmpty())
        return true;
    const std::optional<QString> local = streamDigest::fileSha256(*filename);
    VLOG_DEBUG(QStringLiteral("compare local SHA-256: %1, manifest: %2")
                   .arg(local ? *local : QStringLiteral("None"), *sha256_));
    return local && *local == *sha256_;
}

bool HttpWorker::createTemporaryOutput()
{
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("vexa_http_XXXXXX")));
    if (!dir.isValid())
        return false;
    dir.setAutoRemove(false);
    publish(tmpDir_, std::optional<QString>(dir.path()));
    publish(outputPath_, std::optional<QString>(dir.filePath(randomHexName())));
    return true;
}

void HttpWorker::downloadFile()
{
    runAndReport();
}

WorkerThread::Outcome HttpWorker::work()
{
    // Only a download into a file the caller named is worth keeping for a later run.
    const bool namedOutput = outputPath().has_value();
    if (!namedOutput && !createTemporaryOutput())
        return ended({Error::File, QStringLiteral("Cannot create a temporary directory in %1").arg(QDir::tempPath())},
                     QString());
    const QString path = *outputPath();
    if (QFileInfo(path).isDir())
        return ended({Error::File, QStringLiteral("'%1' is a directory, not a file to download into").arg(path)}, path);
    if (acceptFileInPlace(path, namedOutput)) {
        fetched_ = true;
        return {};
    }
    if (const std::optional<QString> problem = makeParentFolder(path))
        return ended({Error::File, *problem}, path);
    // An abort asked for before the fetch began is forgotten.
    forgetCancel();
    return ended(fetchIntoPlace(path, namedOutput), path);
}

WorkerThread::Outcome HttpWorker::ended(const Outcome &outcome, const QString &path)
{
    if (outcome.error != Error::None && outcome.error != Error::Cancelled)
        VLOG_ERROR(QStringLiteral("HTTP download failed: %1").arg(outcome.errorText));
    fetched_ = true;
    VLOG_DEBUG(QStringLiteral("httpWorker '%1' exiting normally").arg(QFileInfo(path).fileName()));
    return outcome;
}

bool HttpWorker::acceptFileInPlace(const QString &path, bool namedOutput)
{
    if (!QFileInfo::exists(path))
        return false;
    if (!checkSha256(path) || !checkMd5(path)) {
        VLOG_DEBUG(QStringLiteral("md5 of previously downloaded file does not match. Redownloading '%1'")
                       .arg(QFileInfo(path).fileName()));
        removeFileIfExists(path);
        return false;
    }
    VLOG_DEBUG(QStringLiteral("File already exists: '%1'").arg(path));
    // A run killed around this file's end may have left its kept bytes or a lock its dead owner
    // never released; neither is of use now. Another running installer's stay.
    PartialDownload leftovers(path, partialKey(namedOutput));
    if (leftovers.keepable())
        leftovers.discard();
    Q_EMIT dataTransferProgress(100, 100, widgetName());
    return true;
}

std::optional<QString> HttpWorker::makeParentFolder(const QString &path) const
{
    const QString dir = QFileInfo(path).absolutePath();
    if (QFileInfo::exists(dir))
        return std::nullopt;
    VLOG_INFO(QStringLiteral("Creating directory %1").arg(dir));
    QDir().mkpath(dir);
    if (!QFileInfo(dir).isDir())
        return QStringLiteral("Cannot create directory %1").arg(dir);
    return std::nullopt;
}

WorkerThread::Outcome HttpWorker::fetchIntoPlace(const QString &path, bool namedOutput)
{
    const bool ftp = QUrl(url_, QUrl::TolerantMode).scheme().toLower() == QLatin1String("ftp");
    PartialDownload partial(path, partialKey(namedOutput));
    Transfer transfer;
    transfer.hashing = md5_.has_value();
    if (sha256_)
        transfer.sha256 = std::make_unique<StreamDigest>(StreamDigest::Kind::Sha256);
    transfer.keptFile = partial.keepable();
    transfer.partial = partial.keepable() ? &partial : nullptr;
    transfer.file.setFileName(partial.path());

    // Kept bytes go on with a range request that the server honours only for the file they came
    // from (If-Range); over FTP, where there is no validator, the digest alone decides.
    std::optional<QByteArray> validator = partial.validator();
    if (partial.keptSize() > 0 && (ftp || validator) && transfer.hashKeptBytes()) {
        VLOG_INFO(QStringLiteral("Resuming '%1' from byte %2").arg(QFileInfo(path).fileName()).arg(transfer.resumeFrom));
    } else {
        validator.reset();
        transfer.bytesRead = 0;
        transfer.resumeFrom = 0;
        transfer.hash.reset();
        if (transfer.sha256)
            transfer.sha256->reset();
    }

    Outcome outcome = fetch(partial.path(), transfer, validator);
    if (cancelRequested())
        outcome = {Error::Cancelled, QStringLiteral("The download was cancelled")};
    else if (outcome.error == Error::None)
        outcome = verifyAndMove(partial.path(), path, transfer);
    if (outcome.error == Error::None) {
        partial.discard();  // the validator; the bytes are in place
        return outcome;
    }
    // Bytes that failed the digest or do not fit the server's file are dropped, so the next run
    // starts over; an interruption keeps them when they can be continued.
    const bool resumable = partial.keepable() && outcome.error != Error::DigestMismatch && !transfer.rangeMismatch
                           && QFileInfo(partial.path()).size() > 0 && (ftp || partial.validator());
    if (resumable)
        VLOG_INFO(QStringLiteral("Keeping %1 bytes of '%2' to resume later")
                      .arg(QFileInfo(partial.path()).size()).arg(QFileInfo(path).fileName()));
    else
        partial.discard();
    return outcome;
}

WorkerThread::Outcome HttpWorker::verifyAndMove(const QString &partialPath, const QString &path, Transfer &transfer)
{
    const std::optional<QString> digest = transfer.hashing ? std::optional<QString>(transfer.hash.hexResult()) : std::nullopt;
    const std::optional<QString> sha256Digest =
        transfer.sha256 ? std::optional<QString>(transfer.sha256->hexResult()) : std::nullopt;
    const QString name = QFileInfo(path).fileName();
    if (sha256_ && sha256Digest != *sha256_)
        return {Error::DigestMismatch, QStringLiteral("SHA-256 mismatch for '%1': expected '%2', got '%3'")
                                           .arg(name, *sha256_, sha256Digest.value_or(QString()))};
    if (digestRequired() && digest != *md5_)
        return {Error::DigestMismatch, QStringLiteral("MD5 mismatch for '%1': expected '%2', got '%3'")
                                           .arg(name, *md5_, digest.value_or(QString()))};
    if (const std::optional<QString> renameError = digestCache::moveIntoPlace(partialPath, path, digest, sha256Digest))
        return {Error::File, QStringLiteral("Cannot move '%1' into place: %2").arg(partialPath, *renameError)};
    return {};
}

WorkerThread::Outcome HttpWorker::fetch(const QString &path, Transfer &transfer,
                                       const std::optional<QByteArray> &validator)
{
    initCurlOnce();
    CURL *curl = curl_easy_init();
    if (!curl)
        return {Error::Network, QStringLiteral("Cannot initialise the URL fetcher")};
    transfer.worker = this;
    transfer.curl = curl;
    transfer.file.setFileName(path);

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const QByteArray urlBytes = encodedUrl(url_);
    const QByteArray caBytes = QFile::encodeName(caFile_);
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(chunkSize));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
    // "Less than one byte per second for the whole period" is a server that has gone silent.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallTimeoutSeconds_);
    if (!caFile_.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBytes.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::headerCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    struct curl_slist *headers = nullptr;
    const QByteArray range = QByteArray::number(transfer.resumeFrom) + '-';
    if (transfer.resumeFrom > 0) {
        // A plain range rather than libcurl's resume, which fails on a server that sends the
        // whole file; here a 200 answer simply starts the file over.
        curl_easy_setopt(curl, CURLOPT_RANGE, range.constData());
        if (validator) {
            headers = curl_slist_append(headers, QByteArray("If-Range: " + *validator).constData());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        }
    }

    const CURLcode rc = curl_easy_perform(curl);
    const QString curlError = errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curl_easy_strerror(rc));
    Outcome outcome;
    if (rc == CURLE_HTTP_RETURNED_ERROR && transfer.responseCode() == 416 && transfer.resumeFrom > 0) {
        // The kept bytes already reach the end of the file: the digest decides whether they are it.
        transfer.rangeRefused = true;
    } else if (rc == CURLE_BAD_DOWNLOAD_RESUME || rc == CURLE_FTP_COULDNT_USE_REST
               || rc == CURLE_RANGE_ERROR) {
        transfer.rangeMismatch = true;
        outcome = {Error::Network, curlError};
    } else if (rc != CURLE_OK) {
        // A refused write ends the transfer too: a local file error, unless the body did not fit
        // the range asked for.
        if (!transfer.fileError)
            outcome = {Error::Network, curlError};
        else
            outcome = {transfer.rangeMismatch ? Error::Network : Error::File, *transfer.fileError};
    } else if (!cancelRequested() && (!transfer.flushChunk() || !transfer.openFile())) {
        outcome = {Error::File, *transfer.fileError};
    }
    if ((outcome.error != Error::None || cancelRequested()) && transfer.file.isOpen() && !transfer.fileError)
        transfer.flushChunk();  // what did arrive is kept, so a later fetch need not ask for it again
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    transfer.file.close();
    return outcome;
}

QStringList HttpWorker::getHrefUrls(const QString &regex)
{
    if (!fetched_)
        downloadFile();
    const std::optional<QString> path = outputPath();
    QFile file(path.value_or(QString()));
    if (!path || !file.open(QIODevice::ReadOnly))
        throw std::ios_base::failure(
            QStringLiteral("No such file: '%1'").arg(path.value_or(QString())).toStdString());
    const QString text = QString::fromUtf8(file.readAll());
    QStringList links;
    const QRegularExpression pattern(regex);
    const int group = pattern.captureCount() > 0 ? 1 : 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext())
        links << matches.next().captured(group);
    return links;
}
