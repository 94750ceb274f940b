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
        worker->bytesFetched = received;
        if (!worker->abortRequested())
            Q_EMIT worker->dataTransferProgress(bytesRead, total > 0 ? total : bytesRead,
                                                worker->widget_name);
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
            if (worker->abortRequested())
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
        return static_cast<Transfer *>(self)->worker->abortRequested() ? 1 : 0;
    }
};

HttpWorker::HttpWorker(const QString &url, const QString &widget_name,
                       const std::optional<QString> &output_path, const std::optional<QString> &md5,
                       QObject *parent)
    : WorkerThread(widget_name, parent), url(url), md5(md5), output_path(output_path)
{
}

HttpWorker::~HttpWorker()
{
    if (isRunning()) {
        destroying_ = true;
        wait();
    }
    if (tmp_dir) {
        VLOG_DEBUG(QStringLiteral("removing temporary directory '%1' and its contents").arg(*tmp_dir));
        folderRemoval::removeTree(*tmp_dir);
    }
}

void HttpWorker::abortDownload()
{
    VLOG_RUNNING(QStringLiteral("HttpWorker"), QStringLiteral("abortDownload"));
    httpRequestAborted = true;
}

void HttpWorker::cancelDownload()
{
    httpRequestAborted = true;
}

bool HttpWorker::stoppedByOwner() const
{
    return httpRequestAborted;
}

bool HttpWorker::abortRequested() const
{
    return httpRequestAborted || destroying_;
}

QString HttpWorker::digestText() const
{
    return md5 ? *md5 : QStringLiteral("None");
}

bool HttpWorker::digestRequired() const
{
    return md5 && (!md5->isEmpty() || strictDigest);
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
                   .arg(local ? *local : QStringLiteral("None"), *md5));
    return local && *local == *md5;
}

bool HttpWorker::checkSha256(const std::optional<QString> &filename) const
{
    if (!sha256 || !filename || filename->isEmpty())
        return true;
    const std::optional<QString> local = streamDigest::fileSha256(*filename);
    VLOG_DEBUG(QStringLiteral("compare local SHA-256: %1, manifest: %2")
                   .arg(local ? *local : QStringLiteral("None"), *sha256));
    return local && *local == *sha256;
}

void HttpWorker::createTemporaryOutput()
{
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("vexa_http_XXXXXX")));
    if (!dir.isValid())
        return;
    dir.setAutoRemove(false);
    tmp_dir = dir.path();
    output_path = dir.filePath(randomHexName());
}

void HttpWorker::run()
{
    downloadFile();
}

void HttpWorker::downloadFile()
{
    std::optional<QString> failure;
    bool aborted = false;

    // Only a download into a file the caller named is worth keeping for a later run.
    const bool namedOutput = output_path.has_value();
    if (!output_path) {
        createTemporaryOutput();
        if (!output_path)
            failure = QStringLiteral("Cannot create a temporary directory in %1").arg(QDir::tempPath());
    }
    const QString path = output_path.value_or(QString());

    if (!failure && QFileInfo(path).isDir())
        failure = QStringLiteral("'%1' is a directory, not a file to download into").arg(path);

    if (!failure && QFileInfo::exists(path)) {
        if (checkSha256(path) && checkMd5(path)) {
            VLOG_DEBUG(QStringLiteral("File already exists: '%1'").arg(path));
            // A run killed around this file's end may have left its kept bytes or a lock its dead
            // owner never released; neither is of use now. Another running installer's stay.
            PartialDownload leftovers(path, namedOutput ? sha256.value_or(md5.value_or(QString())) : QString());
            if (leftovers.keepable())
                leftovers.discard();
            Q_EMIT dataTransferProgress(100, 100, widget_name);
            Q_EMIT doneSignal(false, widget_name, path, digestText());
            http_done = true;
            return;
        }
        VLOG_DEBUG(QStringLiteral("md5 of previously downloaded file does not match. Redownloading '%1'")
                       .arg(QFileInfo(path).fileName()));
        removeFileIfExists(path);
    }

    if (!failure) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!QFileInfo::exists(dir)) {
            VLOG_INFO(QStringLiteral("Creating directory %1").arg(dir));
            QDir().mkpath(dir);
            if (!QFileInfo(dir).isDir())
                failure = QStringLiteral("Cannot create directory %1").arg(dir);
        }
    }

    // An abort asked for before the fetch began is forgotten.
    httpRequestAborted = false;

    if (!failure) {
        const bool ftp = QUrl(url, QUrl::TolerantMode).scheme().toLower() == QLatin1String("ftp");
        PartialDownload partial(path, namedOutput ? sha256.value_or(md5.value_or(QString())) : QString());
        Transfer transfer;
        transfer.hashing = md5.has_value();
        if (sha256)
            transfer.sha256 = std::make_unique<StreamDigest>(StreamDigest::Kind::Sha256);
        transfer.keptFile = partial.keepable();
        transfer.partial = partial.keepable() ? &partial : nullptr;
        transfer.file.setFileName(partial.path());

        // Kept bytes go on with a range request that the server honours only for the file they
        // came from (If-Range); over FTP, where there is no validator, the digest alone decides.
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

        failure = fetch(partial.path(), transfer, validator);
        aborted = abortRequested();
        std::optional<QString> digest;
        if (transfer.hashing)
            digest = transfer.hash.hexResult();
        std::optional<QString> sha256Digest;
        if (transfer.sha256)
            sha256Digest = transfer.sha256->hexResult();
        if (aborted) {
            failure.reset();
        } else if (!failure && sha256 && sha256Digest != *sha256) {
            digestMismatch = true;
            failure = QStringLiteral("SHA-256 mismatch for '%1': expected '%2', got '%3'")
                          .arg(QFileInfo(path).fileName(), *sha256, sha256Digest.value_or(QString()));
        } else if (!failure && digestRequired() && digest != *md5) {
            digestMismatch = true;
            failure = QStringLiteral("MD5 mismatch for '%1': expected '%2', got '%3'")
                          .arg(QFileInfo(path).fileName(), *md5, digest.value_or(QString()));
        } else if (!failure) {
            if (const std::optional<QString> renameError = digestCache::moveIntoPlace(partial.path(), path, digest, sha256Digest))
                failure = QStringLiteral("Cannot move '%1' into place: %2").arg(partial.path(), *renameError);
            else
                partial.discard();  // the validator; the bytes are in place
        }
        if (aborted || failure) {
            // Bytes that failed the digest or do not fit the server's file are dropped, so the
            // next run starts over; an interruption keeps them when they can be continued.
            const bool resumable = partial.keepable() && !digestMismatch && !transfer.rangeMismatch
                                   && QFileInfo(partial.path()).size() > 0 && (ftp || partial.validator());
            if (resumable)
                VLOG_INFO(QStringLiteral("Keeping %1 bytes of '%2' to resume later")
                              .arg(QFileInfo(partial.path()).size()).arg(QFileInfo(path).fileName()));
            else
                partial.discard();
        }
    }

    if (aborted) {
        Q_EMIT doneSignal(true, widget_name, path, digestText());
    } else if (failure) {
        lastError = *failure;
        VLOG_ERROR(QStringLiteral("HTTP download failed: %1").arg(*failure));
        Q_EMIT errorSignal(QStringLiteral("Download failed: %1.").arg(*failure));
        Q_EMIT doneSignal(true, widget_name, path, digestText());
    } else {
        Q_EMIT doneSignal(false, widget_name, path, digestText());
    }

    http_done = true;
    VLOG_DEBUG(QStringLiteral("httpWorker '%1' exiting normally").arg(QFileInfo(path).fileName()));
}

std::optional<QString> HttpWorker::fetch(const QString &path, Transfer &transfer,
                                        const std::optional<QByteArray> &validator)
{
    initCurlOnce();
    CURL *curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("Cannot initialise the URL fetcher");
    transfer.worker = this;
    transfer.curl = curl;
    transfer.file.setFileName(path);

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const QByteArray urlBytes = encodedUrl(url);
    const QByteArray caBytes = QFile::encodeName(caFile);
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(chunkSize));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    // "Less than one byte per second for the whole period" is a server that has gone silent.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallTimeoutSeconds);
    if (!caFile.isEmpty())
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
    std::optional<QString> failure;
    if (rc == CURLE_HTTP_RETURNED_ERROR && transfer.responseCode() == 416 && transfer.resumeFrom > 0) {
        // The kept bytes already reach the end of the file: the digest decides whether they are it.
        transfer.rangeRefused = true;
    } else if (rc == CURLE_BAD_DOWNLOAD_RESUME || rc == CURLE_FTP_COULDNT_USE_REST
               || rc == CURLE_RANGE_ERROR) {
        transfer.rangeMismatch = true;
        failure = errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curl_easy_strerror(rc));
    } else if (rc != CURLE_OK) {
        failure = transfer.fileError ? *transfer.fileError
                  : errorBuffer[0]   ? QString::fromUtf8(errorBuffer)
                                     : QString::fromUtf8(curl_easy_strerror(rc));
    } else if (!abortRequested() && (!transfer.flushChunk() || !transfer.openFile())) {
        failure = *transfer.fileError;
    }
    if ((failure || abortRequested()) && transfer.file.isOpen() && !transfer.fileError)
        transfer.flushChunk();  // what did arrive is kept, so a later fetch need not ask for it again
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    transfer.file.close();
    return failure;
}

QStringList HttpWorker::getHrefUrls(const QString &regex)
{
    if (!http_done)
        downloadFile();
    QFile file(output_path.value_or(QString()));
    if (!output_path || !file.open(QIODevice::ReadOnly))
        throw std::ios_base::failure(
            QStringLiteral("No such file: '%1'").arg(output_path.value_or(QString())).toStdString());
    const QString text = QString::fromUtf8(file.readAll());
    QStringList links;
    const QRegularExpression pattern(regex);
    const int group = pattern.captureCount() > 0 ? 1 : 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext())
        links << matches.next().captured(group);
    return links;
}
