// Reading the Linux distribution and naming it for manifest keys.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace commonUtils {

struct Distribution {
    QString name;
    QString version;
    QString codename;
    bool operator==(const Distribution &o) const
    {
        return name == o.name && version == o.version && codename == o.codename;
    }
};

// Name, version and code name: from /etc/lsb-release when it names all three, else from
// /etc/os-release (NAME, VERSION_ID, VERSION_CODENAME or else ID), else three empty texts.
Distribution linux_distribution();

// The KEY=VALUE lines of /etc/os-release with surrounding quotes removed; empty when unreadable.
QMap<QString, QString> readOsRelease();

// The parsing behind the two readers, from the file's lines: os-release's KEY=VALUE pairs, and
// lsb-release's DISTRIB_ID, DISTRIB_RELEASE and DISTRIB_CODENAME (nothing unless all three are named).
QMap<QString, QString> parseOsRelease(const QStringList &lines);
std::optional<Distribution> parseLsbRelease(const QStringList &lines);

// The manifest name of a distribution: "Red Hat..." -> RHEL_Server, "openSUSE" -> SUSE, capitals
// except for Ubuntu and Debian, every " LINUX" removed. A host whose os-release ID is "debian"
// (or whose name begins with "Debian") is named "Debian".
QString mapLinuxName(const QString &distributionName, const QString &osReleaseId = QString());

// Whether a manifest name is one of the distributions whose architecture is called amd64.
bool isDebianFamilyName(const QString &manifestName);

// Whether this host's packages are managed by dpkg (Ubuntu and Debian): the places that pick
// dpkg, dpkg-query, update-rc.d or apt-get ask this.
bool usesDpkg();

}  // namespace commonUtils
