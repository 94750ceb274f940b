// Kickstart files (.vks): one pickled mapping of texts. They are replayed by root, so the reader
// accepts only plain-data opcodes and rejects the whole file on anything else.
#pragma once

#include "utils/registration.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <stdexcept>

namespace kickstart {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one pickled object (protocols 0 to 5, plain data only). Throws kickstart::Error.
QVariant loadPickle(const QByteArray &bytes);

// The protocol-5 stream of a mapping of texts, keys in the given order.
QByteArray dumpPickle(const QList<QPair<QString, QString>> &items);

// Reads a kickstart file into a registration, unwrapping the `vars` form.
// Throws kickstart::Error naming the file and the reason.
Registration readRegistration(const QString &path);

// Writes the nine kickstart keys of reg (missing ones as empty texts) to path with mode 0644.
// Throws kickstart::Error on failure.
void writeRegistration(const QString &path, const Registration &reg);

// "vexa-<group name>-<manifest version>-kickstart.vks"
QString defaultFileName(const QString &groupName, const QString &manifestVersion);

}  // namespace kickstart
