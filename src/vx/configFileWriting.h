// Reading and writing a whole configuration file of the farm (vx.conf, vxwrk.conf) in place of the old one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace vx::detail {

// The text of the configuration file at path, the template its settings are merged into: empty
// when there is no file yet, nullopt (logged) when it exists but cannot be read.
std::optional<QString> readConfigTemplate(const QString &path);

// The settings with the changes laid over them, every value as Python's str() writes it; a setting
// whose text is empty is left out, so that an empty change removes it.
QVariantMap mergedSettings(QVariantMap settings, const QVariantMap &changes);

// Replaces the file at path with bytes as one step: a new file beside it, synced to disk and renamed
// over it, keeping the old file's mode and group; the old file stays as it was when anything fails.
// The error text, or nothing.
std::optional<QString> replaceConfigBytes(const QString &path, const QByteArray &bytes);

// Replaces the file at path with text (as replaceConfigBytes), keeping the old file's mode and group. On macOS with auth
// the text goes through /usr/libexec/authopen, which asks for an administrator's password when the
// process may not write the file. False (logged) on failure.
bool writeConfigFile(const QString &path, const QString &text, bool auth);

}  // namespace vx::detail
