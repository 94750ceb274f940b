/*
 * Inspects and repairs dpkg's state by reading its update journal folder and running dpkg through
 * programUtilsInternal with English messages, so the text patterns here match dpkg's output. audit
 * collects the digit-named journal files and the --audit report; configurePending runs dpkg
 * --configure -a and logs a failure. missingDependencies walks dpkg output line by line. It opens
 * a MissingDependency at each dependency header and fills its reasons from the indented lines
 * below through reason. describe turns one such entry into a sentence.
 */
#include "utils/programs/dpkgRepair.h"

#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/programs/programUtilsInternal.h"

#include <QDir>
#include <QRegularExpression>

namespace dpkgRepair {

namespace {

// The journal of dpkg's database; apt's own test for an interrupted dpkg is whether it holds a
// file whose name is all digits.
const QString kJournalDir = QStringLiteral("/var/lib/dpkg/updates");

// "Package libfoo is not installed." -> ("libfoo", "is not installed");
// "Version of libfoo on system is 1.0." -> ("libfoo", "is at version 1.0").
QPair<QString, QString> reason(const QString &line)
{
    // The trailing full stop is dropped first so captures end cleanly, giving "is at version 1.0"
    // rather than "1.0.".
    QString text = line.trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    static const QRegularExpression version(QStringLiteral("^Version of (\\S+) on system is (.+)$"));
    const QRegularExpressionMatch atVersion = version.match(text);
    if (atVersion.hasMatch())
        return {atVersion.captured(1), QStringLiteral("is at version ") + atVersion.captured(2)};
    static const QRegularExpression package(QStringLiteral("^(?:Package )?(\\S+) (is .+)$"));
    const QRegularExpressionMatch named = package.match(text);
    if (named.hasMatch())
        return {named.captured(1), named.captured(2)};
    // A line in neither form keeps its whole text with an empty name; describe trims the leading
    // blank this leaves.
    return {QString(), text};
}

}  // namespace

Audit audit()
{
    Audit result;
    // A missing folder gives an empty list and so no journal entries. Names are sorted, and only
    // names made wholly of digits count, as in apt's test.
    const QStringList entries =
        QDir(osPaths::resolve(kJournalDir)).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    for (const QString &entry : entries) {
        if (digits.match(entry).hasMatch())
            result.journalEntries.append(entry);
    }
    const CommandResult audited =
        programUtilsInternal::runWithEnglishMessages({QStringLiteral("/usr/bin/dpkg"), QStringLiteral("--audit")});
    result.report = audited.out;
    // stderr is added only on a nonzero exit, so a failed run still leaves text in the report and
    // makes clean() false.
    if (audited.status != 0)
        result.report += audited.err;
    if (result.interrupted())
        VLOG_WARNING(QStringLiteral("dpkg was interrupted: %1 journal entries wait in %2")
                         .arg(result.journalEntries.size()).arg(kJournalDir));
    if (!result.report.trimmed().isEmpty())
        VLOG_WARNING(QStringLiteral("dpkg --audit:\n\t%1").arg(programUtilsInternal::indented(result.report.trimmed())));
    return result;
}

CommandResult configurePending()
{
    const CommandResult result = programUtilsInternal::runWithEnglishMessages(
        {QStringLiteral("/usr/bin/dpkg"), QStringLiteral("--configure"), QStringLiteral("-a")});
    if (!result.ok())
        programUtilsInternal::logInstallProblem(QStringLiteral("dpkg --configure -a"), result);
    return result;
}

QList<MissingDependency> missingDependencies(const QString &dpkgOutput)
{
    // " vexa-gui depends on libfoo (>= 2.1); however:" (configure) or
    // " vexa-gui pre-depends on libfoo (>= 2.1)" (unpack), then lines indented by two blanks.
    static const QRegularExpression header(
        QStringLiteral("^ (\\S+) (?:pre-)?depends on (.+?)(?:; however:)?$"));
    QList<MissingDependency> found;
    // current points at the entry whose reason lines are being read. Any line that is neither a
    // header nor an indented non-blank line resets it to null, so later indented text is not
    // attached to an earlier header.
    MissingDependency *current = nullptr;
    const QStringList lines = dpkgOutput.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = header.match(line);
        if (match.hasMatch()) {
            // " vexa-gui depends on libfoo (>= 2.1); however:" gives package "vexa-gui" and
            // dependency "libfoo (>= 2.1)", because the lazy capture stops before the optional ";
            // however:".
            found.append(MissingDependency{match.captured(1), match.captured(2), {}});
            current = &found.last();
        } else if (current && line.startsWith(QLatin1String("  ")) && !line.trimmed().isEmpty()) {
            current->reasons.append(reason(line));
        } else {
            current = nullptr;
        }
    }
    return found;
}

QString describe(const MissingDependency &missing)
{
    const QString needs = QStringLiteral("%1 needs %2").arg(missing.package, missing.dependency);
    // A single reason reads as a clause without its name, which repeats the dependency: "vexa-gui
    // needs libfoo (>= 2.1), which is not installed".
    if (missing.reasons.size() == 1)
        return needs + QStringLiteral(", which ") + missing.reasons.first().second;
    QStringList parts;
    for (const auto &reason : missing.reasons)
        parts.append((reason.first + QLatin1Char(' ') + reason.second).trimmed());
    // An entry with no reasons at all gives just the "needs" sentence.
    if (parts.isEmpty())
        return needs;
    return needs + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

}  // namespace dpkgRepair
