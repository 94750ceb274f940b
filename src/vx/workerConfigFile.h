// The supervisor's per-worker configuration file vxwrk.conf: a header, the operating-system
// templates [linux], [osx] and [winnt], and one section per worker host name.
//
//   vx::updateworkerconfig({{"worker_cpus", 8}}, {"render01", "render02"});
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vx {

// Merges settings into the sections of the named workers in vxwrk.conf
// (VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE) on this machine, the supervisor's: values are
// written as text, a value whose text is empty removes its key, and the settings of each section
// keep their order. The file's header keeps its comments; comments inside sections and empty lines
// are not kept; the templates come first, then the workers' sections by name. An operating-system
// template's inheritance is stripped with a syntax warning. On macOS with auth the file is written
// through /usr/libexec/authopen. True on success; every failure is false, never an exception.
bool updateworkerconfig(const QVariantMap &configDict, const QStringList &hostnames, bool auth = true);

namespace detail {

// The new text of vxwrk.conf from its old text (the steps of updateworkerconfig before writing).
// Throws the core's errors; a host name that could not be a section head is InvalidArgument.
QString mergedWorkerConfig(const QString &templateText, const QVariantMap &configDict,
                           const QStringList &hostnames);

}  // namespace detail

}  // namespace vx
