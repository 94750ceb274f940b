/*
 * Rewrites the worker configuration file with merged settings for a list of hosts.
 * parseWorkerConfig splits the template into header lines and named sections. mergedWorkerConfig
 * then replaces each given host's section with text merged from its old lines and the given
 * settings through two core conversions. It lays the result out as the header, the
 * operating-system template sections, an end marker, then the remaining sections in name order.
 * updateworkerconfig reads the template, builds this text and writes it back, turning any
 * std::exception into a logged false.
 */
#include "vx/workerConfigFile.h"

#include "utils/base/log.h"
#include "vx/configFileWriting.h"
#include "vx/constants.h"
#include "vx/coreCalls.h"
#include "vx/errors.h"
#include "vx/warnings.h"

#include <QMap>
#include <QRegularExpression>

namespace vx {

namespace {

const QStringList kOperatingSystemTemplates{QStringLiteral("linux"), QStringLiteral("osx"), QStringLiteral("winnt")};

struct Section {
    QString inheritance;  // the text after the head's closing bracket
    QStringList lines;
};

struct WorkerConfig {
    QStringList header;
    QMap<QString, Section> sections;  // by name, so the workers' sections come out sorted
};

// "[name]" with at least one character of name, and whatever follows the bracket.
bool parseHead(const QString &line, QString *name, QString *inheritance)
{
    // "[linux] x" gives the name "linux" and the inheritance " x". "[]" does not match, and the
    // name ends at the first ']'.
    static const QRegularExpression head(QStringLiteral("^\\[([^\\]]+)\\](.*)$"));
    const QRegularExpressionMatch match = head.match(line);
    if (!match.hasMatch())
        return false;
    *name = match.captured(1);
    *inheritance = match.captured(2);
    return true;
}

WorkerConfig parseWorkerConfig(const QString &text)
{
    WorkerConfig config;
    Section *current = nullptr;
    // Trailing '\r' characters are chopped so CRLF files parse the same. Blank lines are dropped
    // everywhere. Lines starting with '#' are dropped inside sections but kept in the header.
    for (QString line : text.split(QLatin1Char('\n'))) {
        while (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        QString name;
        QString inheritance;
        if (parseHead(line, &name, &inheritance)) {
            // A head met again continues its section, so none of its settings are lost.
            const bool known = config.sections.contains(name);
            current = &config.sections[name];
            // When a head repeats, only the first occurrence's inheritance is kept.
            if (!known)
                current->inheritance = inheritance;
            continue;
        }
        if (!current)
            config.header << line;
        else if (!line.startsWith(QLatin1Char('#')))
            current->lines << line;
    }
    return config;
}

// A host name becomes a section head; one that could end the head early or start another line
// would let the caller's text change the file's structure.
void checkHostName(const QString &hostname)
{
    // Emptiness is rejected here because the head pattern needs at least one character of name.
    if (hostname.isEmpty() || hostname.contains(QLatin1Char(']')) || hostname.contains(QLatin1Char('\n'))
        || hostname.contains(QLatin1Char('\r')))
        throw InvalidArgument(QStringLiteral("Invalid worker host name for vxwrk.conf: '%1'").arg(hostname));
}

QString mergedSectionText(const QString &sectionText, const QVariantMap &configDict)
{
    // The core parses the section text into settings, mergedSettings combines them with
    // configDict, and the core renders the merged settings back with the old text passed
    // alongside.
    const QVariantMap settings =
        detail::mergedSettings(detail::callCore(QStringLiteral("configStrToDict"), {sectionText}).toMap(), configDict);
    const QVariant text = detail::callCore(QStringLiteral("configDictToStr"), {settings, sectionText});
    if (text.userType() != QMetaType::QString)
        throw ProtocolError(QStringLiteral("The native core gave no configuration text for a worker's section"));
    QStringList lines = text.toString().split(QLatin1Char('\n'));
    // Only lines equal to that exact text are removed.
    lines.removeAll(QStringLiteral("# these are not included in the template"));
    return lines.join(QLatin1Char('\n')).trimmed();
}

void warnOfStrippedInheritance(const QString &name, const QString &inheritance)
{
    const QString bracketed = QStringLiteral("\"[%1]\"").arg(name);
    warnings::warn(warnings::Category::Syntax,
                   QStringLiteral("%1 template currently inherits from %2.\n"
                                  "This is not supported with by this API function. Please edit the vxwrk.conf file by hand.\n"
                                  "Stripping inheritance from the %1 template.")
                       .arg(bracketed, inheritance));
}

}  // namespace

namespace detail {

QString mergedWorkerConfig(const QString &templateText, const QVariantMap &configDict, const QStringList &hostnames)
{
    // Every name is checked before any section changes, so one bad name stops the call with
    // nothing built.
    for (const QString &hostname : hostnames)
        checkHostName(hostname);
    WorkerConfig config = parseWorkerConfig(templateText);
    for (const QString &hostname : hostnames) {
        // operator[] creates an empty section for a host missing from the template, so its section
        // is built from the settings alone.
        Section &section = config.sections[hostname];
        section.lines = QStringList{mergedSectionText(section.lines.join(QLatin1Char('\n')), configDict)};
        // The host's inheritance is cleared, so its head is written without anything after the
        // bracket.
        section.inheritance.clear();
    }

    QStringList out;
    const QString header = config.header.join(QLatin1Char('\n'));
    // A non-empty header is followed by one blank line.
    if (!header.isEmpty())
        out << header << QString();
    bool wroteTemplate = false;
    // Template sections come first in the fixed order linux, osx, winnt. Each is written with a
    // bare head, and a warning is issued where its inheritance is dropped.
    for (const QString &name : kOperatingSystemTemplates) {
        const auto section = config.sections.constFind(name);
        if (section == config.sections.constEnd())
            continue;
        if (!section->inheritance.isEmpty())
            warnOfStrippedInheritance(name, section->inheritance);
        out << QStringLiteral("[%1]").arg(name) << section->lines.join(QLatin1Char('\n')) << QString();
        wroteTemplate = true;
    }
    // The end marker and the line of 40 '#' characters appear only if at least one template
    // section was written.
    if (wroteTemplate)
        out << QStringLiteral("# end of OS-specific templates") << QString(40, QLatin1Char('#')) << QString();
    // The other sections follow in QMap key order, which sorts by QString comparison, and keep
    // their inheritance text.
    for (auto it = config.sections.constBegin(); it != config.sections.constEnd(); ++it) {
        if (kOperatingSystemTemplates.contains(it.key()))
            continue;
        out << QStringLiteral("[%1]%2").arg(it.key(), it->inheritance) << it->lines.join(QLatin1Char('\n'))
            << QString();
    }
    return out.join(QLatin1Char('\n'));
}

}  // namespace detail

bool updateworkerconfig(const QVariantMap &configDict, const QStringList &hostnames, bool auth)
{
    // Settings may hold secrets, so they are never logged.
    try {
        const QString path = VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE();
        const std::optional<QString> templateText = detail::readConfigTemplate(path);
        // Without a template the call returns false and writes nothing.
        if (!templateText)
            return false;
        return detail::writeConfigFile(path, detail::mergedWorkerConfig(*templateText, configDict, hostnames), auth);
    } catch (const std::exception &error) {
        VLOG_ERROR(QStringLiteral("Cannot update the worker configuration: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
}

}  // namespace vx
