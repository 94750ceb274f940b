/*
 * Checks whether the Python and Perl interpreters on the search path match the versions the
 * installed API supports. supportedVersions reads version numbers from the API folder's file and
 * folder names through parsedNames, and each language it finds none for gets its own fixed
 * fallback list. check runs each interpreter through a Runner (runInterpreter by default), reads
 * the answer with parseVersion and turns the outcome into a warning text, using formatVersions to
 * condense the supported list. No state is kept between calls.
 */
#include "stages/interpreterCheck.h"

#include "utils/base/log.h"
#include "utils/base/osPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace interpreterCheck {

namespace {

// Turns names that match pattern into versions, with capture 1 as the major number and capture 2
// as the minor; e.g. "_vx311.pyd" gives 3.11 and the perl folder "536" gives 5.36. Versions below
// minimumMajor are dropped.
Versions parsedNames(const QStringList &names, const QRegularExpression &pattern, int minimumMajor)
{
    Versions found;
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const int major = match.captured(1).toInt();
        if (major >= minimumMajor)
            found << Version(major, match.captured(2).toInt());
    }
    return found;
}

QStringList entriesOf(const QString &folder, QDir::Filters filters)
{
    QDir dir(folder);
    if (!dir.exists()) {
        VLOG_DEBUG(QStringLiteral("Could not read vx API versions from %1: %2").arg(folder, QStringLiteral("no such folder")));
        return {};
    }
    return dir.entryList(filters | QDir::NoDotAndDotDot);
}

QString formatted(const Version &version)
{
    return QStringLiteral("%1.%2").arg(version.first).arg(version.second);
}

}  // namespace

Versions pythonFallback()
{
    Versions versions;
    for (int minor = 6; minor <= 14; ++minor)
        versions << Version(3, minor);
    return versions;
}

Versions perlFallback()
{
    return {Version(5, 26), Version(5, 42)};
}

Supported supportedVersions(const QString &apiFolder)
{
    Supported supported;
    if (!apiFolder.isEmpty()) {
        const QDir api(apiFolder);
        // The major number is a single digit, so all the remaining digits are minor: "_vx310.pyd"
        // reads as 3.10, not 31.0.
        static const QRegularExpression pyd(QStringLiteral("^_vx(\\d)(\\d+)\\.pyd$"));
        static const QRegularExpression perlDir(QStringLiteral("^(\\d)(\\d+)$"));
        supported.python = parsedNames(entriesOf(api.filePath(QStringLiteral("python/vx")), QDir::Files), pyd, 3);
        supported.perl = parsedNames(entriesOf(api.filePath(QStringLiteral("perl")), QDir::AllEntries), perlDir, 0);
    }
    // Each language falls back on its own, so Python files found with no perl folder still give
    // Perl its fallback.
    if (supported.python.isEmpty())
        supported.python = pythonFallback();
    if (supported.perl.isEmpty())
        supported.perl = perlFallback();
    return supported;
}

QString installedApiFolder()
{
    // The 64-bit location is tried before the x86 one, and the first that resolves to an existing
    // folder is returned.
    for (const QString &folder : {QStringLiteral("C:/Program Files/zmt/vexa/api"),
                                  QStringLiteral("C:/Program Files (x86)/zmt/vexa/api")}) {
        const QString seen = osPaths::resolve(folder);
        if (QFileInfo(seen).isDir())
            return seen;
    }
    return QString();
}

std::optional<Version> parseVersion(const QString &output)
{
    // Only the first two numbers count: Python's "3.11" and Perl's "5.36.0" give 3.11 and 5.36.
    // Any text other than white space before the digits gives nothing.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    return Version(match.captured(1).toInt(), match.captured(2).toInt());
}

QString formatVersions(Versions versions)
{
    // The list arrives by value, so sorting and removing duplicates leave the caller's list
    // untouched. For example, 3.8, 3.6, 3.7, 3.13 become the runs "3.6-3.8" and "3.13", and an
    // empty list gives an empty text.
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    QStringList runs;
    for (int start = 0; start < versions.size();) {
        int end = start;
        // A run grows while the next version has the same major and a minor exactly one higher, so
        // 3.9 followed by 4.0 starts a new run.
        while (end + 1 < versions.size() && versions[end + 1].first == versions[start].first
               && versions[end + 1].second == versions[end].second + 1)
            ++end;
        runs << (end == start ? formatted(versions[start])
                              : formatted(versions[start]) + QLatin1Char('-') + formatted(versions[end]));
        start = end + 1;
    }
    return runs.join(QStringLiteral(", "));
}

std::optional<QString> warning(const QString &language, const std::optional<Version> &found, const Versions &supported)
{
    if (!found) {
        return QStringLiteral("WARNING! %1 not found in $PATH. Jobtypes that rely on %1 may not function properly.")
            .arg(language);
    }
    // An empty supported list accepts any version that was found.
    if (!supported.isEmpty() && !supported.contains(*found)) {
        return QStringLiteral("WARNING! Incompatible %1 v%2.%3 in $PATH. Jobtypes that rely on %1 will not function "
                              "properly. Supported %1 versions are: %4.")
            .arg(language)
            .arg(found->first)
            .arg(found->second)
            .arg(formatVersions(supported));
    }
    return std::nullopt;
}

std::optional<QString> runInterpreter(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
#ifdef Q_OS_WIN
    // A console interpreter started from the wizard would otherwise flash a console window.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif
    process.start(program, arguments);
    // Starting and finishing each get 15 seconds. If either times out, the process is killed and
    // given one more second to end.
    if (!process.waitForStarted(15000) || !process.waitForFinished(15000)) {
        VLOG_DEBUG(QStringLiteral("Could not run %1: %2").arg(program, process.errorString()));
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    // A crash or a non-zero exit counts as no answer. Only standard output is returned; standard
    // error is kept on its own channel and never read.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QList<QPair<QString, QString>> check(const Supported &supported, const Runner &run)
{
    struct Language {
        QString name;
        QString program;
        QStringList arguments;
        Versions supported;
    };
    const QList<Language> languages{
        {QStringLiteral("Python"), QStringLiteral("python"),
         {QStringLiteral("-c"), QStringLiteral("import sys; print('%d.%d' % sys.version_info[:2])")}, supported.python},
        {QStringLiteral("Perl"), QStringLiteral("perl"), {QStringLiteral("-e"), QStringLiteral("printf '%vd', $^V")},
         supported.perl},
    };
    QList<QPair<QString, QString>> warnings;
    for (const Language &language : languages) {
        const std::optional<QString> output = run(language.program, language.arguments);
        const std::optional<Version> found = output ? parseVersion(*output) : std::nullopt;
        if (const std::optional<QString> text = warning(language.name, found, language.supported)) {
            VLOG_WARNING(*text);
            warnings << qMakePair(language.name, *text);
        } else {
            // This branch is reached only when warning returned nothing, and it does that only
            // when found holds a version, so the dereference is valid.
            VLOG_INFO(QStringLiteral("%1 v%2.%3 found in $PATH").arg(language.name).arg(found->first).arg(found->second));
        }
    }
    return warnings;
}

}  // namespace interpreterCheck
