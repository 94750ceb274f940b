/*
 * Turns the raw answers of dpkg-query and rpm -q into a PackageStatus and names its states for
 * logs. A package counts as installed only in the Installed state, so half-done dpkg states and
 * rpm's duplicate instances stay visible. installedVersion() and present() derive their answers
 * from that state alone.
 */
#include "utils/programs/packageState.h"

#include "utils/programs/rpmVersion.h"

#include <QMap>

QString stateName(PackageState state)
{
    switch (state) {
    case PackageState::NotInstalled: return QStringLiteral("not installed");
    case PackageState::Installed: return QStringLiteral("installed");
    case PackageState::ConfigFiles: return QStringLiteral("config-files");
    case PackageState::HalfInstalled: return QStringLiteral("half-installed");
    case PackageState::Unpacked: return QStringLiteral("unpacked");
    case PackageState::HalfConfigured: return QStringLiteral("half-configured");
    case PackageState::TriggersAwaited: return QStringLiteral("triggers-awaited");
    case PackageState::TriggersPending: return QStringLiteral("triggers-pending");
    case PackageState::ReinstallRequired: return QStringLiteral("reinst-required");
    case PackageState::InterruptedUpgrade: return QStringLiteral("interrupted upgrade");
    case PackageState::FilesMissing: return QStringLiteral("files missing");
    case PackageState::Unknown: return QStringLiteral("unknown");
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast to
    // PackageState.
    return QStringLiteral("unknown");
}

std::optional<QString> PackageStatus::installedVersion() const
{
    // A half-configured package keeps its version in the version field but yields nothing here.
    if (!installed())
        return std::nullopt;
    return version;
}

// Unknown is excluded too, so only Installed and the half-done or damaged states count as present.
bool PackageStatus::present() const
{
    // Kept configuration files are no package to remove: dpkg -r does nothing more for them.
    return state != PackageState::NotInstalled && state != PackageState::ConfigFiles
           && state != PackageState::Unknown;
}

namespace packageState {

PackageStatus fromDpkgQuery(const CommandResult &query)
{
    PackageStatus status;
    if (query.status != 0) {
        // dpkg-query answers 1 for a package it has never heard of.
        status.state = query.status == 1 ? PackageState::NotInstalled : PackageState::Unknown;
        status.detail = query.err.trimmed();
        return status;
    }
    // Only the first line is read; the query names one package.
    const QString line = query.out.section(QLatin1Char('\n'), 0, 0);
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Want, flag and status words are needed; a shorter line means the output could not be read.
    if (words.size() < 3) {
        status.state = PackageState::Unknown;
        status.detail = line;
        return status;
    }
    // For "install ok installed 7.4-2": detail "install ok installed", version "7.4-2", state
    // Installed. With no version after the three words, the trailing space is skipped and version
    // stays empty.
    status.detail = words.mid(0, 3).join(QLatin1Char(' '));
    status.version = words.mid(3).join(QLatin1Char(' '));
    // The want word (install, hold, deinstall, purge) is a selection, not a state: a held
    // package is as installed as any other. The flag and the status word decide.
    static const QMap<QString, PackageState> states{
        {QStringLiteral("not-installed"), PackageState::NotInstalled},
        {QStringLiteral("config-files"), PackageState::ConfigFiles},
        {QStringLiteral("half-installed"), PackageState::HalfInstalled},
        {QStringLiteral("unpacked"), PackageState::Unpacked},
        {QStringLiteral("half-configured"), PackageState::HalfConfigured},
        {QStringLiteral("triggers-awaited"), PackageState::TriggersAwaited},
        {QStringLiteral("triggers-pending"), PackageState::TriggersPending},
        {QStringLiteral("installed"), PackageState::Installed},
    };
    // A status word missing from the map gives Unknown rather than a guessed state.
    status.state = states.value(words.at(2), PackageState::Unknown);
    // The reinstreq flag overrides any recorded state except not-installed. So "install reinstreq
    // half-installed 7.4-2" becomes ReinstallRequired.
    if (words.at(1) == QLatin1String("reinstreq") && status.state != PackageState::NotInstalled)
        status.state = PackageState::ReinstallRequired;
    return status;
}

PackageStatus fromRpmQuery(const CommandResult &query)
{
    PackageStatus status;
    if (query.status != 0) {
        // rpm -q answers 1 (and a sentence on standard output) for a package not installed.
        status.state = query.status == 1 ? PackageState::NotInstalled : PackageState::Unknown;
        status.detail = (query.out + query.err).trimmed();
        return status;
    }
    QStringList versions;
    QMap<QString, int> perArchitecture;
    const QStringList lines = query.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // The version runs up to the first space and the architecture is the rest, possibly empty.
        const QString version = line.section(QLatin1Char(' '), 0, 0);
        const QString architecture = line.section(QLatin1Char(' '), 1).trimmed();
        versions.append(version);
        status.instances.append(architecture.isEmpty() ? version
                                                       : version + QLatin1Char('.') + architecture);
        // Counts instances per architecture; lines without an architecture share the empty key.
        ++perArchitecture[architecture];
    }
    // Success with no output lines leaves nothing to judge by.
    if (versions.isEmpty()) {
        status.state = PackageState::Unknown;
        return status;
    }
    status.version = rpmVersion::highest(versions);
    status.state = PackageState::Installed;
    // For "7.4-2 x86_64" and "7.4-2 i686", each count is 1, so the package is Installed. For
    // "7.4-2 x86_64" and "7.5-1 x86_64", the count is 2, so the state is InterruptedUpgrade, with
    // version still the higher one.
    for (int count : qAsConst(perArchitecture)) {
        if (count > 1)
            status.state = PackageState::InterruptedUpgrade;
    }
    // Instances and detail are filled only when several versions are recorded; a single instance
    // leaves both empty.
    if (status.instances.size() > 1)
        status.detail = status.instances.join(QStringLiteral(", "));
    else
        status.instances.clear();
    return status;
}

}  // namespace packageState
