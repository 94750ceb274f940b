/*
 * Keeps the package of a component's installed version under the store folder as a copy or second
 * name, with a kept.json record beside it giving its version, file name and digest, and checks
 * kept files against such digests. keep() makes the private folders, places the package, writes
 * the record and then deletes every other file in the component's folder. find() reads that record
 * back for one exact version, and verify() with fileDigest() re-hashes a file before it is used.
 * forget() removes a component's whole folder.
 */
#include "utils/programs/keptPackages.h"

#include "utils/base/fileOwnership.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

namespace keptPackages {

namespace {

// The record's fixed name. keep()'s sweep compares against it so the record survives, and find()
// reads only this file.
const QString kRecord = QStringLiteral("kept.json");
// The byte limit handed to readOwnFile when find() reads the record; a record holds three short
// strings.
constexpr qint64 kMaxRecordBytes = 16 * 1024;

// A component or file name that stays one entry of its folder.
bool plainName(const QString &name)
{
    // The first character must be a letter or digit and no slash is allowed. So "..", ".hidden",
    // "-x" and "a/b" are rejected, while "vexa-worker_7.5-1_all.deb" passes and stays a single
    // entry of its folder.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+~-]*$"));
    return plain.match(name).hasMatch();
}

// Copies source to target through a new file renamed into place; with sha256 given, hashes what
// is written into it.
std::optional<QString> copyPackage(const QString &source, const QString &target, QString *sha256)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
    // QSaveFile writes to a temporary file and renames it over target only on commit(). An early
    // return drops the temporary, leaving the old target untouched rather than half written.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    // Owner-only read and write, so a copied package is as private as its folder.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!in.atEnd()) {
        // Reads in 1 MiB chunks. An empty chunk counts as a failure only when the device reports
        // an error; otherwise the loop just reaches atEnd().
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
        if (sha256)
            hash.addData(chunk);
        if (out.write(chunk) != chunk.size())
            return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    }
    if (!out.commit())
        return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    // The hash is handed out only after commit() succeeded, so the caller never records the digest
    // of a file that was not put in place.
    if (sha256)
        *sha256 = QString::fromLatin1(hash.result().toHex());
    return std::nullopt;
}

// Whether text is "md5:<hex>" or "sha256:<hex>".
bool isDigest(const QString &text)
{
    // 32 hex digits for MD5, 64 for SHA-256, either case; anything else, empty text included, is
    // not taken as a digest.
    static const QRegularExpression digest(QStringLiteral("^(md5:[0-9a-fA-F]{32}|sha256:[0-9a-fA-F]{64})$"));
    return digest.match(text).hasMatch();
}

}  // namespace

Store::Store(QString folder) : folder_(std::move(folder)) {}

QString Store::componentFolder(const QString &component) const
{
    return QDir(folder_).filePath(component);
}

std::optional<QString> Store::keep(const QString &component, const QString &version, const QString &package,
                                   const QString &verifiedDigest)
{
    // Only the package's file name is used, so a package is kept under its own name whatever
    // folder it came from.
    const QString fileName = QFileInfo(package).fileName();
    if (!plainName(component) || !plainName(fileName))
        return QStringLiteral("'%1' or '%2' cannot name a kept package").arg(component, fileName);
    QString error;
    // Creates the parent of the store folder first, because makePrivateFolder is then asked for
    // the store folder and the component folder beneath it, in that order.
    QDir().mkpath(QFileInfo(folder_).absolutePath());
    const QString folder = componentFolder(component);
    if (!fileOwnership::makePrivateFolder(folder_, &error) || !fileOwnership::makePrivateFolder(folder, &error))
        return QStringLiteral("cannot keep the package of %1: %2").arg(component, error);
    const QString target = QDir(folder).filePath(fileName);
    QString digest;
    // A digest the download verified is trusted as is: the file is linked or copied without
    // hashing. Without one, copyPackage hashes the bytes it writes and SHA-256 becomes the
    // recorded digest.
    if (isDigest(verifiedDigest)) {
        // Verified bytes need not be read again: a second name of root's own file, else a copy.
        digest = verifiedDigest;
        QString notLinked;
        if (!fileOwnership::linkOwnFile(package, target, &notLinked)) {
            if (const std::optional<QString> failed = copyPackage(package, target, nullptr))
                return failed;
        }
    } else {
        QString sha256;
        if (const std::optional<QString> failed = copyPackage(package, target, &sha256))
            return failed;
        digest = QStringLiteral("sha256:") + sha256;
    }
    const QJsonObject record{{QStringLiteral("version"), version}, {QStringLiteral("file"), fileName},
                             {QStringLiteral("digest"), digest}};
    // The record is written only after the package is in place, so it never names a file that is
    // not yet there.
    if (!fileOwnership::replaceFile(QDir(folder).filePath(kRecord), QJsonDocument(record).toJson(), 0600, &error))
        return QStringLiteral("cannot record the kept package of %1: %2").arg(component, error);
    // Only the installed version's package stays.
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.fileName() != fileName && entry.fileName() != kRecord)
            QFile::remove(entry.absoluteFilePath());
    }
    return std::nullopt;
}

std::optional<QString> Store::forget(const QString &component)
{
    if (!plainName(component))
        return QStringLiteral("'%1' cannot name a kept package").arg(component);
    QDir folder(componentFolder(component));
    // A component with nothing kept is no error: a missing folder returns nothing.
    if (folder.exists() && !folder.removeRecursively())
        return QStringLiteral("cannot remove %1").arg(folder.path());
    return std::nullopt;
}

std::optional<Kept> Store::find(const QString &component, const QString &version) const
{
    if (!plainName(component))
        return std::nullopt;
    QString error;
    const QString folder = componentFolder(component);
    const std::optional<QByteArray> bytes =
        fileOwnership::readOwnFile(QDir(folder).filePath(kRecord), kMaxRecordBytes, &error);
    if (!bytes)
        return std::nullopt;
    // Unparsable bytes give an empty object, whose empty version fails the match below, so find()
    // returns nothing.
    const QJsonObject record = QJsonDocument::fromJson(*bytes).object();
    const QString file = record.value(QStringLiteral("file")).toString();
    // The recorded file name must also pass plainName, so the returned path stays inside the
    // component's folder.
    if (record.value(QStringLiteral("version")).toString() != version || !plainName(file))
        return std::nullopt;
    // The digest is not checked here; callers pass path and digest to verify() before using the
    // file.
    return Kept{component, version, QDir(folder).filePath(file), record.value(QStringLiteral("digest")).toString()};
}

std::optional<QString> fileDigest(const QString &path, const QString &algorithm)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Any algorithm other than "md5" is hashed with SHA-256.
    QCryptographicHash hash(algorithm == QLatin1String("md5") ? QCryptographicHash::Md5 : QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QString> verify(const QString &path, const QString &digest)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("%1 is missing").arg(path);
    if (!isDigest(digest))
        return QStringLiteral("%1 was kept without a digest").arg(path);
    // For "md5:<hex>", section 0 gives "md5" and section 1 the hex. The comparison ignores case
    // because isDigest accepts upper-case hex, while toHex() yields lower case.
    const QString algorithm = digest.section(QLatin1Char(':'), 0, 0);
    const std::optional<QString> actual = fileDigest(path, algorithm);
    if (!actual)
        return QStringLiteral("%1 cannot be read").arg(path);
    if (actual->compare(digest.section(QLatin1Char(':'), 1), Qt::CaseInsensitive) != 0)
        return QStringLiteral("%1 is not the package that was kept (its %2 differs)")
            .arg(path, algorithm == QLatin1String("md5") ? QStringLiteral("MD5") : QStringLiteral("SHA-256"));
    return std::nullopt;
}

}  // namespace keptPackages
