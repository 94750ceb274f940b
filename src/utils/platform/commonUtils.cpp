/*
 * Reads Linux distribution facts from lsb-release and os-release and turns distribution names into
 * manifest names. linux_distribution takes lsb-release only when parseLsbRelease finds all three
 * fields, else builds the result from the KEY=VALUE pairs of parseOsRelease. mapLinuxName
 * normalizes a name for manifest keys, and usesDpkg combines the platform test with the host
 * triple's name to pick the Debian family.
 */
#include "utils/platform/commonUtils.h"

#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/platform/hostNaming.h"
#include "utils/base/utf8TextStream.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace commonUtils {

namespace {

// Appends each line, read as UTF-8 text, to lines; returns false, leaving lines untouched, when
// the file cannot be opened.
bool readLines(const QString &path, QStringList *lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    utf8TextStream::use(stream);
    while (!stream.atEnd())
        lines->append(stream.readLine());
    return true;
}

// Strips every leading and trailing copy of quote, not just one pair, so two quotes on each side
// both go.
QString stripAll(QString value, QChar quote)
{
    while (value.startsWith(quote))
        value.remove(0, 1);
    while (value.endsWith(quote))
        value.chop(1);
    return value;
}

std::optional<Distribution> fromLsbRelease()
{
    QStringList lines;
    if (!readLines(osPaths::lsbRelease(), &lines))
        return std::nullopt;
    return parseLsbRelease(lines);
}

}  // namespace

std::optional<Distribution> parseLsbRelease(const QStringList &lines)
{
    static const QRegularExpression idRx(QStringLiteral("DISTRIB_ID\\s*=\\s*(.*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression releaseRx(QStringLiteral("DISTRIB_RELEASE\\s*=\\s*(.*)"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression codenameRx(QStringLiteral("DISTRIB_CODENAME\\s*=\\s*(.*)"),
                                               QRegularExpression::CaseInsensitiveOption);
    Distribution found;
    // The patterns are not anchored and every line is tried against all three, so a later matching
    // line overwrites an earlier value.
    for (const QString &line : qAsConst(lines)) {
        const struct {
            const QRegularExpression &rx;
            QString *into;
        } fields[] = {{idRx, &found.name}, {releaseRx, &found.version},
                      {codenameRx, &found.codename}};
        for (const auto &field : fields) {
            const QRegularExpressionMatch match = field.rx.match(line);
            if (match.hasMatch())
                *field.into = match.captured(1).trimmed();
        }
    }
    // An empty capture counts as missing: DISTRIB_ID=Ubuntu and DISTRIB_RELEASE=22.04 without a
    // code name give nothing, and linux_distribution falls back to os-release.
    if (found.name.isEmpty() || found.version.isEmpty() || found.codename.isEmpty())
        return std::nullopt;
    return found;
}

QMap<QString, QString> readOsRelease()
{
    QStringList lines;
    if (!readLines(osPaths::osRelease(), &lines))
        return {};
    return parseOsRelease(lines);
}

QMap<QString, QString> parseOsRelease(const QStringList &lines)
{
    QMap<QString, QString> values;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        // The key ends at the first =, so later = signs stay in the value; a repeated key keeps
        // its last value. Double quotes go before single ones, so a value written as single quotes
        // around double quotes keeps its double quotes.
        values.insert(line.left(equals),
                      stripAll(stripAll(line.mid(equals + 1), QLatin1Char('"')),
                               QLatin1Char('\'')));
    }
    return values;
}

Distribution linux_distribution()
{
    if (const std::optional<Distribution> lsb = fromLsbRelease())
        return *lsb;
    const QMap<QString, QString> osRelease = readOsRelease();
    // An existing file without pairs also yields three empty texts below, since every lookup
    // misses.
    if (osRelease.isEmpty() && !QFile::exists(osPaths::osRelease()))
        return Distribution{};
    // Without VERSION_CODENAME the ID stands in, so ID=fedora gives the code name fedora.
    const QString codename = osRelease.contains(QStringLiteral("VERSION_CODENAME"))
                                 ? osRelease.value(QStringLiteral("VERSION_CODENAME"))
                                 : osRelease.value(QStringLiteral("ID"));
    return Distribution{osRelease.value(QStringLiteral("NAME")),
                        osRelease.value(QStringLiteral("VERSION_ID")), codename};
}

QString mapLinuxName(const QString &distributionName, const QString &osReleaseId)
{
    // os-release calls Debian "Debian GNU/Linux", which capitals would turn into a key with a
    // slash; Debian keeps its own name the way Ubuntu does.
    if (osReleaseId.compare(QLatin1String("debian"), Qt::CaseInsensitive) == 0
        || distributionName.startsWith(QLatin1String("Debian"), Qt::CaseInsensitive)) {
        return QStringLiteral("Debian");
    }
    // Other GNU/Linux distributions (Raspbian) keep their own name for the same reason.
    static const QLatin1String gnuLinux(" GNU/Linux");
    // The size test keeps a name that is exactly " GNU/Linux" from becoming empty; Raspbian
    // GNU/Linux gives Raspbian.
    if (distributionName.endsWith(gnuLinux, Qt::CaseInsensitive) && distributionName.size() > gnuLinux.size())
        return distributionName.left(distributionName.size() - gnuLinux.size());
    QString name = distributionName;
    if (name.startsWith(QLatin1String("Red Hat")))
        name = QStringLiteral("RHEL_Server");
    else if (name == QLatin1String("openSUSE"))
        name = QStringLiteral("SUSE");
    // Capitals come after the Red Hat mapping, so "Red Hat Enterprise Linux" becomes RHEL_SERVER,
    // and CentOS Linux becomes CENTOS once " LINUX" is removed.
    if (name != QLatin1String("Ubuntu"))
        name = name.toUpper();
    name.remove(QLatin1String(" LINUX"));
    return name;
}

bool isDebianFamilyName(const QString &manifestName)
{
    return manifestName == QLatin1String("Ubuntu") || manifestName == QLatin1String("Debian");
}

bool usesDpkg()
{
    // Off Linux the answer is false without asking for the host triple; on Linux a host without a
    // triple also counts as not using dpkg.
    if (platform::current() != platform::Os::Linux)
        return false;
    const std::optional<generalUtils::HostTriple> host = generalUtils::getOSNameAndVersion();
    return host && isDebianFamilyName(host->name);
}

}  // namespace commonUtils
