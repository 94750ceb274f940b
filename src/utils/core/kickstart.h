// Kickstart files (.vks): one pickled mapping of texts. They are replayed by root, so the reader
// accepts only plain-data opcodes and rejects the whole file on anything else.
#pragma once

#include "utils/core/registration.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>

namespace moduleUtils {
class Manifest;
}

namespace kickstart {

// A stream or file that is not a valid kickstart. The message says why (and where in the stream),
// in UTF-8; callers add the file's path.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one pickled object (protocols 0 to 5, plain data only; bytes after STOP are ignored, as
// python does). Values are those of utils/pyValue.h; a mapping whose keys are all texts is a
// QVariantMap, any other mapping a pyvalue::Mapping. Recursive structures, nesting deeper than 100
// levels and data larger than 1 MiB are rejected. Throws kickstart::Error.
QVariant loadPickle(const QByteArray &bytes);

// The protocol-5 stream of a mapping of texts, keys in the given order; byte for byte what
// python3's pickle.dumps writes for such a dict of distinct texts. A text equal to one already
// written becomes a memo reference (python does so for the same object, such as '').
QByteArray dumpPickle(const QList<QPair<QString, QString>> &items);

// The registration of an unpickled top-level object: the mapping itself, or the mapping under
// `vars` when there is one. Component lists held as real lists or tuples of texts become their
// written text. Throws kickstart::Error when it is not a mapping with text keys, or when a
// component list is neither a list or tuple of texts nor the text of one.
Registration registrationFrom(const QVariant &top);

// Reads a kickstart file into a registration (wrapped `vars` form included). Only a regular file
// of at most 1 MiB is read (a link is followed); a device, a FIFO or a folder is refused before
// anything is read. Throws kickstart::Error with the reason.
Registration readRegistration(const QString &path);

// The nine kickstart keys of reg in their written order. A missing value is written as "" and a
// list of names in its written form ['a', 'b']; other values as their text.
QList<QPair<QString, QString>> kickstartItems(const Registration &reg);

// Writes the kickstart of reg to path (replacing the file as a whole) with mode 0644: readable by
// all, writable by the owner only, because root replays it. Throws kickstart::Error on failure.
void writeRegistration(const QString &path, const Registration &reg);

// "vexa-<group name>-<manifest version>-kickstart.vks"
QString defaultFileName(const QString &groupName, const QString &manifestVersion);

// The `name` of the manifest group whose `identifier` is groupId; the identifier itself when no
// group has it or the group has no name.
QString groupName(const moduleUtils::Manifest &manifest, const QString &groupId);

// The default kickstart path of reg: defaultFileName(group name, manifest version) in the
// directory of reg's `manifest_file_path`.
QString defaultPath(const Registration &reg, const moduleUtils::Manifest &manifest);

// The install page's save: writes reg to path, or to defaultPath() when path is empty (manifest
// may then be null, and is loaded from reg's `manifest_file_path`). Returns the path written; on
// failure logs at warning "Could not save vks file: '<error>'" and returns nothing.
std::optional<QString> saveVks(const Registration &reg, const QString &path = QString(),
                               const moduleUtils::Manifest *manifest = nullptr);

// The elevated relaunch's kickstart: "<seconds since the epoch>.vks" in a new temporary directory
// named "vexa_vks_..." (kept after the run). Returns the path; throws kickstart::Error with the
// reason on failure.
QString writeRelaunchKickstart(const Registration &reg);

// A new, empty log file "vexa_stderr_<random>.txt" in the temporary directory, kept after the
// run. Throws kickstart::Error when it cannot be created.
QString createRelaunchLogFile();

}  // namespace kickstart
