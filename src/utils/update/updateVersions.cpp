/*
 * Reads the download area. Link targets picked out with listingHrefPattern pass through versionOf
 * into newestVersion, and the result is compared with the running version as text by isUpToDate.
 * versionDirectoryUrl builds the directory URL for a version. chooseUpdateFile narrows that
 * directory's file names by the host's OS name, with a CENTOS and RHEL_SERVER second pass, then
 * narrows several candidates by the host's version, logging what is left after each step.
 */
#include "utils/update/updateVersions.h"

#include "utils/base/log.h"
#include "utils/base/pythonQuoting.h"

#include <QRegularExpression>

namespace updateVersions {

// The "." of ".*" does not cross a line break, so the greedy capture stops at the last quote,
// double quote or comma on its own line.
const QString listingHrefPattern = QStringLiteral(R"re(href=['",](\d\.\d.*)['",])re");

QString versionOf(const QString &target)
{
    // The last match wins. For a capture spanning two links, that is the version of the later
    // link.
    static const QRegularExpression piece(QStringLiteral(R"(\d+\.\d+-\d+)"));
    QString last;
    auto matches = piece.globalMatch(target);
    while (matches.hasNext())
        last = matches.next().captured(0);
    return last;
}

QString newestVersion(const QStringList &targets)
{
    // "0" is the result when no target has a version. Any version that begins with a digit above 0
    // sorts after it as text.
    QString newest = QStringLiteral("0");
    for (const QString &target : targets) {
        const QString version = versionOf(target);
        if (!version.isEmpty() && version > newest)
            newest = version;
    }
    return newest;
}

bool isUpToDate(const QString &runningVersion, const QString &newest)
{
    // Plain text comparison: "5.0-9" >= "5.0-10" holds because '9' > '1'.
    return runningVersion >= newest;
}

QString versionDirectoryUrl(const QString &updateUrl, const QString &version)
{
    // The two are joined as they stand, so the area's URL must carry its own trailing "/".
    QString url = updateUrl + version;
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

QString twoPartVersion(const QString &version)
{
    // mid(0, 2) takes at most two parts, so "7" stays "7".
    return version.split(QLatin1Char('.')).mid(0, 2).join(QLatin1Char('.'));
}

namespace {

QStringList containing(const QStringList &names, const QString &part)
{
    QStringList kept;
    for (const QString &name : names) {
        if (name.contains(part, Qt::CaseInsensitive))
            kept << name;
    }
    return kept;
}

QString listText(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << pythonQuoting::repr(name);
    return QStringLiteral("[%1]").arg(quoted.join(QStringLiteral(", ")));
}

}  // namespace

QString chooseUpdateFile(const QStringList &fileNames, const HostOs &host)
{
    QStringList candidates = containing(fileNames, host.name);
    VLOG_DEBUG(QStringLiteral("Eliminated obviously wrong installer files. Left with: %1").arg(listText(candidates)));
    if (candidates.isEmpty()) {
        const QString upper = host.name.toUpper();
        // The second pass works on the upper-cased name. For names other than CENTOS and
        // RHEL_SERVER both replacements leave the name unchanged, so the search repeats the first
        // pass.
        candidates = containing(fileNames, QString(upper).replace(QStringLiteral("CENTOS"), QStringLiteral("RHEL_SERVER")));
        if (candidates.isEmpty())
            candidates = containing(fileNames, QString(upper).replace(QStringLiteral("RHEL_SERVER"), QStringLiteral("CENTOS")));
        VLOG_DEBUG(QStringLiteral("Eliminated obviously wrong installer files (second pass). Left with: %1")
                       .arg(listText(candidates)));
    }
    if (candidates.isEmpty())
        return QString();
    // A single candidate is returned without looking at the version.
    if (candidates.size() == 1)
        return candidates.first();

    // The version's full stop stands for any one character, as in "22.04" matching "22_04".
    QString pattern = QRegularExpression::escape(host.version);
    // escape turns "22.04" into "22\.04", and this turns that back into ".", which matches any
    // character such as "_". Other characters stay literal.
    pattern.replace(QStringLiteral("\\."), QStringLiteral("."));
    const QRegularExpression version(pattern, QRegularExpression::CaseInsensitiveOption);
    QStringList kept;
    for (const QString &name : candidates) {
        // An empty host version keeps nothing, so several candidates then give an empty result.
        if (!host.version.isEmpty() && version.match(name).hasMatch())
            kept << name;
    }
    VLOG_DEBUG(QStringLiteral("Eliminated installer files with wrong os version number. Left with: %1").arg(listText(kept)));
    // The first kept file wins, in the order fileNames listed it.
    return kept.isEmpty() ? QString() : kept.first();
}

}  // namespace updateVersions
