/*
 * Writes test archives through libarchive: a pax-restricted tar, either uncompressed or with a
 * gzip, bzip2 or xz filter, or a zip. The members are written in list order. Each header carries
 * the member's path, permission bits and a fixed modification time, plus fields for its type, and
 * only plain files with content get data written. The result is false when the open, any header or
 * data write, or the close fails; after the first failure no further members are written.
 */
#include "testArchives.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace testarchives {

bool write(const QString &path, Kind kind, const QList<Member> &members)
{
    archive *out = archive_write_new();
    if (kind == Kind::Zip) {
        archive_write_set_format_zip(out);
    } else {
        archive_write_set_format_pax_restricted(out);
        if (kind == Kind::TarGzip)
            archive_write_add_filter_gzip(out);
        else if (kind == Kind::TarBzip2)
            archive_write_add_filter_bzip2(out);
        else if (kind == Kind::TarXz)
            archive_write_add_filter_xz(out);
    }
    // If the open fails, the loop writes nothing, but close and free still run.
    bool ok = archive_write_open_filename(out, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const Member &member : members) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.path.toUtf8().constData());
        archive_entry_set_perm(entry, mode_t(member.mode));
        // A fixed modification time gives the same archive bytes for the same members on every
        // run.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (member.type) {
        case Member::Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, member.data.size());
            break;
        case Member::Type::Directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Member::Type::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, member.linkTarget.toUtf8().constData());
            break;
        case Member::Type::Hardlink:
            // A hard link is written as a regular-file header that names an earlier member, with
            // size 0 so that no data follows it.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, member.linkTarget.toUtf8().constData());
            archive_entry_set_size(entry, 0);
            break;
        case Member::Type::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        ok = archive_write_header(out, entry) == ARCHIVE_OK;
        if (ok && member.type == Member::Type::File && !member.data.isEmpty())
            ok = archive_write_data(out, member.data.constData(), size_t(member.data.size())) == member.data.size();
        archive_entry_free(entry);
    }
    // Closing writes the archive's end and flushes any compression filter, so a failure here also
    // makes the result false.
    if (archive_write_close(out) != ARCHIVE_OK)
        ok = false;
    archive_write_free(out);
    return ok;
}

}  // namespace testarchives
