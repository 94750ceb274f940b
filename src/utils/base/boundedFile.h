// Reading an input file that the installer parses (a kickstart, a manifest) with bounds: only a
// regular file, and no more than a cap. A device such as /dev/zero would otherwise be read
// until memory runs out, a FIFO would block the run forever, and a huge file would be parsed
// whole. A link is followed, as opening the file by its name does; what it leads to must pass.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace boundedFile {

// Why the file was not read, in UTF-8, without the path: "it is not a regular file", "it is a
// directory", "it is larger than 1048576 bytes", "cannot open it: No such file or directory".
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole content of the regular file at path, at most maxBytes long. Never waits for a writer
// (FIFOs and devices are refused before anything is read). Throws boundedFile::Error.
QByteArray read(const QString &path, qint64 maxBytes);

// As read, for a file only this account may have put there (what root keeps for itself): a link
// at path is refused, not followed ("it is a link"), and so is a file of another account ("it
// belongs to another account"). Windows keeps no such owners: links alone are refused there.
QByteArray readOwn(const QString &path, qint64 maxBytes);

}  // namespace boundedFile
