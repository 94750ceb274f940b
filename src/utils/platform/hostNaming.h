// Naming the host (name, version, architecture) and choosing its manifest OS key.
#pragma once

#include <QString>
#include <optional>

namespace generalUtils {

// The host triple (name, version, architecture); nothing on a platform other than macOS,
// Windows and Linux.
struct HostTriple {
    QString name;
    QString version;
    QString architecture;
    bool operator==(const HostTriple &o) const
    {
        return name == o.name && version == o.version && architecture == o.architecture;
    }
};
std::optional<HostTriple> getOSNameAndVersion();
// NAME-VERSION-ARCH with the first two dot-separated parts of the version.
QString manifestOsKey(const HostTriple &host);
// This machine's manifest OS key ("--" + nothing on an unknown platform).
QString currentManifestOsKey();

}  // namespace generalUtils
