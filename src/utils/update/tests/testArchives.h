// Archives built by the tests, member by member, so hostile layouts (absolute paths, "..", links out,
// device files, lying sizes) can be made without any outside tool.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace testarchives {

struct Member {
    enum class Type { File, Directory, Symlink, Hardlink, CharDevice };
    QString path;
    Type type = Type::File;
    QByteArray data;       // a file's bytes
    QString linkTarget;    // a link's target
    int mode = 0644;

    static Member file(const QString &path, const QByteArray &data, int mode = 0644)
    {
        return Member{path, Type::File, data, QString(), mode};
    }
    static Member directory(const QString &path) { return Member{path, Type::Directory, {}, QString(), 0755}; }
    static Member symlink(const QString &path, const QString &target)
    {
        return Member{path, Type::Symlink, {}, target, 0777};
    }
    static Member hardlink(const QString &path, const QString &target)
    {
        return Member{path, Type::Hardlink, {}, target, 0644};
    }
    static Member charDevice(const QString &path) { return Member{path, Type::CharDevice, {}, QString(), 0644}; }
};

enum class Kind { Tar, TarGzip, TarBzip2, TarXz, Zip };

// Writes the members into an archive at `path`; false when libarchive refused.
bool write(const QString &path, Kind kind, const QList<Member> &members);

}  // namespace testarchives
