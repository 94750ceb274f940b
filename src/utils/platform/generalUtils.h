// The environment pair, the installing user and the digest of a file: the small utilities the host
// operations share (converting mappings is in utils/core/convertDict.h). Commands, quoting, host naming, Windows folders and
// configuration paths have modules of their own beside this one.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace generalUtils {

using EnvironmentCache = QMap<QString, QString>;
EnvironmentCache environ_pop(const QStringList &names);
void environ_push(const EnvironmentCache &cache);

// Lower-case hexadecimal MD5 of the file's bytes; nothing when the path does not exist.
// Throws std::runtime_error when the file exists but cannot be read.
std::optional<QString> md5sum(const QString &path);

// The installing user: SUDO_USER, else VEXA_INSTALLER_USER, else the login name (platform::loginName).
QString installingUser();

}  // namespace generalUtils
