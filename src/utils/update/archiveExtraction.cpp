/*
 * Unpacks a tar or zip archive into an existing folder through libarchive, and refuses the whole
 * archive at the first member it cannot place safely inside that folder. extract resolves the
 * folder's real path and opens a reader and a disk writer. It then hands both to an Extraction,
 * whose run reads headers until end of archive. For each member, member checks the path, the link
 * targets and the declared size, rewrites the path to an absolute one below the folder, and writes
 * the header. copyData then streams the data while counting it against the cap. The symbolic links
 * made so far are kept in links_, so a later member that runs through one of them is refused.
 */
#include "utils/update/archiveExtraction.h"

#include "utils/base/log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace archiveExtraction {

namespace {

// Deleters let unique_ptr free the reader and the writer on every return path of extract.
struct ReadDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive *a) const { archive_write_free(a); }
};

// libarchive may have no error text; a fixed phrase keeps the messages readable.
QString archiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

// A link target as components inside the target folder: resolved from the link's own folder,
// refused when absolute or when its ".." elements climb above the target folder.
std::optional<QStringList> resolveLinkTarget(const QStringList &linkComponents, const QString &target)
{
    // Absolute targets, including drive letters such as "C:", are refused before any walking is
    // done.
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.startsWith(QLatin1Char('\\'))
        || QRegularExpression(QStringLiteral("^[A-Za-z]:")).match(target).hasMatch())
        return std::nullopt;
    // Starts from the link's own folder: for link ["bin","tool"] and target "../lib/x", the walk
    // runs ["bin"], then [], then ["lib","x"].
    QStringList resolved = linkComponents.mid(0, linkComponents.size() - 1);
    for (const QString &part : target.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // A ".." with nothing left to pop would climb above the target folder, as "../../x"
            // does from ["bin","tool"].
            if (resolved.isEmpty())
                return std::nullopt;
            resolved.removeLast();
            continue;
        }
        resolved << part;
    }
    return resolved;
}

// Whether a member path runs through a link an earlier member made.
bool passesThroughLink(const QStringList &components, const QSet<QString> &links)
{
    // Only proper prefixes are tested: for member "a/l/f", it checks "a" and then "a/l".
    for (int length = 1; length < components.size(); ++length) {
        if (links.contains(components.mid(0, length).join(QLatin1Char('/'))))
            return true;
    }
    return false;
}

// One object per archive, because links_ must persist across members so that later members are
// checked against earlier links.
class Extraction {
public:
    Extraction(const QString &targetDir, qint64 maxMemberBytes) : target_(targetDir), cap_(maxMemberBytes) {}

    std::optional<QString> run(archive *in, archive *out)
    {
        archive_entry *entry = nullptr;
        for (;;) {
            // Any status other than OK or EOF, including warnings, ends the extraction as damaged.
            const int status = archive_read_next_header(in, &entry);
            if (status == ARCHIVE_EOF)
                return std::nullopt;
            if (status != ARCHIVE_OK)
                return QStringLiteral("the archive is truncated or damaged (%1)").arg(archiveError(in));
            if (const std::optional<QString> refusal = member(in, out, entry))
                return refusal;
        }
    }

private:
    std::optional<QString> member(archive *in, archive *out, archive_entry *entry)
    {
        // The UTF-8 name is preferred; the raw name is used when the archive has none.
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry)
                                                   ? archive_entry_pathname_utf8(entry)
                                                   : archive_entry_pathname(entry));
        const std::optional<QStringList> components = memberComponents(name);
        if (!components)
            return QStringLiteral("member '%1' would land outside the target folder").arg(name);
        // Names such as "." or "./" reduce to no components.
        if (components->isEmpty())
            return std::nullopt;  // "./" itself: the target folder exists already
        if (passesThroughLink(*components, links_))
            return QStringLiteral("member '%1' would be written through a link").arg(name);
        const QString relative = components->join(QLatin1Char('/'));

        const char *hardlink = archive_entry_hardlink(entry);
        const auto type = archive_entry_filetype(entry);
        // Hard links go through the same path checks as members; the hard link then points at the
        // absolute path of the existing file.
        if (hardlink) {
            const std::optional<QStringList> linked = memberComponents(QString::fromLocal8Bit(hardlink));
            if (!linked || linked->isEmpty() || passesThroughLink(*linked, links_))
                return QStringLiteral("hard link '%1' leads outside the target folder").arg(name);
            archive_entry_set_hardlink(entry, QFile::encodeName(inside(linked->join(QLatin1Char('/')))).constData());
        } else if (type == AE_IFLNK) {
            const QString linkTarget = QString::fromLocal8Bit(archive_entry_symlink(entry));
            // Only the refusal matters here; the link itself is written with its original target
            // text.
            if (!resolveLinkTarget(*components, linkTarget))
                return QStringLiteral("link '%1' leads outside the target folder").arg(name);
            // Recorded before the header is written, so later members are checked against this
            // link.
            links_.insert(relative);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return QStringLiteral("member '%1' is not a file, folder or link").arg(name);
        }
        // A size declared in the header is checked before anything is written; a header that
        // declares none is caught by copyData.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > cap_)
            return QStringLiteral("member '%1' is larger than %2 bytes").arg(name).arg(cap_);

        // The member path is made absolute below the canonical target.
        archive_entry_set_pathname(entry, QFile::encodeName(inside(relative)).constData());
        // Permissions as the archive has them, without set-user-id, set-group-id or sticky bits.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(out, entry) != ARCHIVE_OK)
            return QStringLiteral("cannot write '%1': %2").arg(name, archiveError(out));
        // Only regular files that are not hard links carry data to copy; folders and links need
        // just the header.
        if (type == AE_IFREG && !hardlink) {
            if (const std::optional<QString> failure = copyData(in, out, name))
                return failure;
        }
        if (archive_write_finish_entry(out) != ARCHIVE_OK)
            return QStringLiteral("cannot finish '%1': %2").arg(name, archiveError(out));
        return std::nullopt;
    }

    // Copies a member's data, counting what it really holds against the cap (a header may not say).
    std::optional<QString> copyData(archive *in, archive *out, const QString &name)
    {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int status = archive_read_data_block(in, &block, &size, &offset);
            if (status == ARCHIVE_EOF)
                return std::nullopt;
            if (status != ARCHIVE_OK)
                return QStringLiteral("the archive is truncated or damaged at '%1' (%2)").arg(name, archiveError(in));
            // The test is on the block's end offset, not a running total: with a cap of 100, a
            // block of 8 bytes at offset 96 ends at 104 and is refused.
            if (offset + qint64(size) > cap_)
                return QStringLiteral("member '%1' is larger than %2 bytes").arg(name).arg(cap_);
            if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
                return QStringLiteral("cannot write '%1': %2").arg(name, archiveError(out));
        }
    }

    // Joins the target with a path that has already passed memberComponents.
    QString inside(const QString &relative) const { return target_ + QLatin1Char('/') + relative; }

    QString target_;
    qint64 cap_;
    // Relative paths, "/"-joined, of symbolic links written so far.
    QSet<QString> links_;
};

}  // namespace

// For example, "./a//b/" gives ["a","b"]; "a/../b" and "\\x" give nothing.
std::optional<QStringList> memberComponents(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))
        || QRegularExpression(QStringLiteral("^[A-Za-z]:")).match(path).hasMatch())
        return std::nullopt;
    QStringList components;
    for (const QString &part : path.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
        // Any ".." is refused, even one that would stay inside the folder.
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (!part.isEmpty() && part != QLatin1String("."))
            components << part;
    }
    return components;
}

std::optional<QString> extract(const QString &archivePath, const QString &targetDir, Format format,
                               qint64 maxMemberBytes)
{
    // The members are written at absolute paths below the target's real path (links resolved), so
    // libarchive's own refusal of absolute member paths cannot be used; the member checks above
    // refuse those before the target is put in front.
    const QString target = QFileInfo(targetDir).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so both a missing target and a
    // file are refused here.
    if (target.isEmpty() || !QFileInfo(target).isDir())
        return QStringLiteral("the folder '%1' does not exist").arg(targetDir);

    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    // For tar, every filter is enabled so the compression is recognised from the data; zip is read
    // without filters.
    if (format == Format::Tar) {
        archive_read_support_format_tar(in.get());
        archive_read_support_filter_all(in.get());
    } else {
        archive_read_support_format_zip(in.get());
    }
    // The archive is read in blocks of 65536 bytes.
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), 65536) != ARCHIVE_OK)
        return QStringLiteral("cannot read the archive '%1': %2").arg(archivePath, archiveError(in.get()));

    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    // libarchive's own symlink and ".." guards stay on as a second layer, and modification times
    // are restored from the archive.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                  | ARCHIVE_EXTRACT_TIME);
    // Owner and group names in the archive are looked up through the system's standard user and
    // group lookup.
    archive_write_disk_set_standard_lookup(out.get());

    const std::optional<QString> refusal = Extraction(target, maxMemberBytes).run(in.get(), out.get());
    // The writer is closed whether or not the archive was refused, before the deleters free both
    // handles.
    archive_write_close(out.get());
    if (refusal)
        VLOG_ERROR(QStringLiteral("Refusing the archive '%1': %2").arg(archivePath, *refusal));
    return refusal;
}

}  // namespace archiveExtraction
