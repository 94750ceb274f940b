/*
 * Gives each download a partial file beside its output. It is a kept, locked one named by the
 * expected digest when the digest is well formed and no other process holds its lock, and a
 * random, unkept one otherwise. The constructor picks the name, takes the lock and clears the same
 * output's partials for other digests. The validator file travels with a kept partial only, and
 * sweepStale clears kept partials that nobody keeps any more. Partials are told apart from other
 * names by the digest-shaped middle of ".NAME.DIGEST.part".
 */
#include "utils/download/partialDownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

const QRegularExpression &digestPattern()
{
    // Accepts either case here. keptName lower-cases the digest, so "ABC…" and "abc…" share one
    // kept file.
    static const QRegularExpression pattern(QStringLiteral("^(?:[0-9a-fA-F]{32}|[0-9a-fA-F]{64})$"));
    return pattern;
}

// 30 random lower-case hexadecimal digits: never the length of a digest, so a random partial name
// is never taken for a kept one.
QString randomHexName()
{
    quint8 bytes[15];
    for (auto &b : bytes)
        b = quint8(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

}  // namespace

QString PartialDownload::keptName(const QString &output, const QString &digest)
{
    const QFileInfo info(output);
    return info.absoluteDir().filePath(QStringLiteral(".%1.%2.part").arg(info.fileName(), digest.toLower()));
}

PartialDownload::PartialDownload(const QString &output, const QString &digest) : output_(output)
{
    if (digestPattern().match(digest).hasMatch()) {
        const QString kept = keptName(output, digest);
        auto lock = std::make_unique<QLockFile>(kept + QStringLiteral(".lock"));
        // A zero time-out means no waiting. If another installer holds the lock, this download
        // falls through to a random, unkept name instead of sharing the file.
        if (lock->tryLock(0)) {
            lock_ = std::move(lock);
            path_ = kept;
            keepable_ = true;
            // Runs only while this process holds the lock on its own partial, so another installer
            // cannot take the same digest's file meanwhile.
            removeOtherDigests(digest.toLower());
            return;
        }
    }
    const QFileInfo info(output);
    path_ = info.absoluteDir().filePath(QStringLiteral(".%1.%2.part").arg(info.fileName(), randomHexName()));
}

PartialDownload::~PartialDownload() = default;

qint64 PartialDownload::keptSize() const
{
    const QFileInfo info(path_);
    // A random partial reports 0 even if bytes exist, so only a kept file is ever continued.
    return keepable_ && info.isFile() ? info.size() : 0;
}

std::optional<QByteArray> PartialDownload::validator() const
{
    QFile file(validatorPath());
    if (!keepable_ || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Trimming drops the newline that recordValidator appends. A file holding only whitespace
    // counts as no validator.
    const QByteArray value = file.readAll().trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

void PartialDownload::recordValidator(const QByteArray &value)
{
    if (!keepable_)
        return;
    QFile file(validatorPath());
    // An empty value deletes the stored validator, so no stale If-Range is sent with bytes it does
    // not describe.
    if (value.isEmpty()) {
        file.remove();
        return;
    }
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(value + '\n');
}

void PartialDownload::discard()
{
    QFile::remove(path_);
    // Only kept partials ever have a validator file.
    if (keepable_)
        QFile::remove(validatorPath());
}

void PartialDownload::removeOtherDigests(const QString &digest) const
{
    const QFileInfo info(output_);
    const QString prefix = QStringLiteral(".%1.").arg(info.fileName());
    const QString suffix = QStringLiteral(".part");
    const QDir dir = info.absoluteDir();
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        // Lock files (".part.lock") and validators (".part.validator") fail the suffix test and
        // are never taken for partials.
        if (!name.startsWith(prefix) || !name.endsWith(suffix))
            continue;
        // For output "pkg.tgz" and name ".pkg.tgz.<32 hex>.part", the prefix is ".pkg.tgz." and
        // the middle left is the 32-digit digest. Random 30-digit names then fail digestPattern
        // and stay.
        const QString other = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (other == digest || !digestPattern().match(other).hasMatch())
            continue;
        // A partial another installer is writing right now stays.
        QLockFile otherLock(dir.filePath(name + QStringLiteral(".lock")));
        if (!otherLock.tryLock(0))
            continue;
        QFile::remove(dir.filePath(name));
        QFile::remove(dir.filePath(name + QStringLiteral(".validator")));
    }
}

QStringList PartialDownload::sweepStale(const QString &directory, const QStringList &keep)
{
    // ".NAME.DIGEST.part" with a digest of 32 or 64 lower-case hexadecimal digits, as keptName makes.
    static const QRegularExpression kept(QStringLiteral("^\\..+\\.(?:[0-9a-f]{32}|[0-9a-f]{64})\\.part$"));
    const QDir dir(directory);
    QStringList kepts;
    for (const QString &path : keep)
        kepts << QFileInfo(path).absoluteFilePath();
    QStringList removed;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!kept.match(name).hasMatch())
            continue;
        const QString path = dir.absoluteFilePath(name);
        if (kepts.contains(path) || QFileInfo(path).isSymLink())
            continue;
        // A partial another installer is writing right now stays.
        QLockFile lock(path + QStringLiteral(".lock"));
        if (!lock.tryLock(0))
            continue;
        // Only partials actually deleted are reported. The validator beside it is removed either
        // way, unless it is a link.
        if (QFile::remove(path))
            removed << path;
        const QString validator = path + QStringLiteral(".validator");
        if (!QFileInfo(validator).isSymLink())
            QFile::remove(validator);
    }
    return removed;
}
