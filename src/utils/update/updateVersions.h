// Reading the installer download area: which version directories its listing holds, which is the
// newest, and which file of a version directory suits this host. Versions are compared as plain
// text, character by character, exactly as the download area has always been read.
#pragma once

#include <QString>
#include <QStringList>

namespace updateVersions {

// Link targets of the download area's listing: "href=", a quote, double quote or comma, a target
// that begins with one digit, a full stop and one digit, and again one of the three characters (the
// capture reaches the last such character on the line).
extern const QString listingHrefPattern;

// The last piece "digits.digits-digits" of a link target; empty when it has none.
QString versionOf(const QString &target);

// The greatest version of the targets compared as text, "0" when none has a version.
QString newestVersion(const QStringList &targets);

// Whether the running version is at least the newest one, as text.
bool isUpToDate(const QString &runningVersion, const QString &newest);

// The URL of a version directory: the area's URL, the version, and a "/" when missing.
QString versionDirectoryUrl(const QString &updateUrl, const QString &version);

// The host as the download area names its files: the operating-system name unchanged and its
// version cut to two dot-separated parts.
struct HostOs {
    QString name;
    QString version;
};

// The file of a version directory for this host, or an empty text when none suits. Candidates
// contain the OS name (any case; a second pass maps CENTOS and RHEL_SERVER onto each other); among
// several, those that contain the two-part version (its full stop standing for any character).
QString chooseUpdateFile(const QStringList &fileNames, const HostOs &host);

// The two-part version the download area names files with: the first two dot-separated parts.
QString twoPartVersion(const QString &version);

}  // namespace updateVersions
