/*
 * Holds the helpers that Program's files share, along with Program's platform-neutral members:
 * construction, logging, result judgment and the installed-file listing. Commands run through run,
 * which turns a missing result into a default CommandResult, or through runWithEnglishMessages
 * when the output is parsed. runMsiexec wraps run with the busy-installer retry. succeeded and
 * restartNeeded read msiexec codes only on Windows and the plain status elsewhere. files()
 * dispatches by platform; its macOS branch first calls state(), so it may fill or reuse the state
 * cache, then asks pkgutil and falls back on the old receipt's bom file.
 */
#include "utils/programs/programUtils.h"

#include "utils/platform/commonUtils.h"
#include "utils/base/systemCommands.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/programs/programUtilsInternal.h"
#include "utils/platform/windowsResults.h"
#include "utils/services/serviceUtils.h"
#include "utils/services/serviceUtilsInternal.h"

#include <QDir>
#include <QFileInfo>

using namespace programUtilsInternal;

namespace programUtilsInternal {

QString packageIdentifier(const QString &name)
{
    return QStringLiteral("com.zemtrow.") + name;
}

QString receiptsDir()
{
    return QStringLiteral("/Library/Receipts");
}

QString oldReceiptPath(const QString &name, const QString &version)
{
    return QStringLiteral("%1/%2-%3.pkg").arg(receiptsDir(), name, version);
}

CommandResult run(const QStringList &args)
{
    // A run that yields no result becomes a default-constructed CommandResult, so no caller of run
    // ever tests an empty optional.
    return generalUtils::runSystemCommand(args).value_or(CommandResult{});
}

CommandResult runWithEnglishMessages(const QStringList &args)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // gettext consults LANGUAGE before LC_ALL when choosing message translations, so LANGUAGE is
    // removed as well as LC_ALL being set.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    generalUtils::RunOptions options;
    options.env = environment;
    return generalUtils::runSystemCommand(args, options).value_or(CommandResult{});
}

CommandResult runMsiexec(const QStringList &args)
{
    CommandResult result;
    // With 20 attempts and 15000 ms waits, a busy installer costs at most 19 pauses, 285 s in all,
    // before the 20th result is returned as it is.
    for (int attempt = 1; attempt <= Program::kInstallerBusyAttempts; ++attempt) {
        result = run(args);
        // Any outcome other than busy, success and failure alike, ends the loop at once with that
        // run's result.
        if (windowsResults::msiexecOutcome(result.status)
            != windowsResults::MsiOutcome::AnotherInstallRunning)
            return result;
        // No pause after the final run; the loop leaves and logs the error instead.
        if (attempt == Program::kInstallerBusyAttempts)
            break;
        VLOG_INFO(QStringLiteral("Another installation is running; trying again in %1 s (%2 of %3)")
                      .arg(Program::kInstallerBusyWaitMs / 1000)
                      .arg(attempt)
                      .arg(Program::kInstallerBusyAttempts));
        serviceUtils::seams().sleep(Program::kInstallerBusyWaitMs);
    }
    VLOG_ERROR(QStringLiteral("Another installation was still running after %1 tries")
                   .arg(Program::kInstallerBusyAttempts));
    // Here result still holds the busy outcome of the final run.
    return result;
}

QString indented(const QString &trace)
{
    QString text = trace;
    // replace works on the local copy, so trace is untouched; "a\nb" becomes "a\n\tb".
    return text.replace(QLatin1Char('\n'), QLatin1String("\n\t"));
}

void logInstallProblem(const QString &packageBaseName, const CommandResult &result)
{
    VLOG_ERROR(QStringLiteral("Problem with %1 install, status: %2")
                   .arg(packageBaseName).arg(result.status));
    VLOG_ERROR(QStringLiteral("Problem with %1 install, stdout: %2").arg(packageBaseName, result.out));
    VLOG_ERROR(QStringLiteral("Problem with %1 install, stderr: %2").arg(packageBaseName, result.err));
}

}  // namespace programUtilsInternal

Program::Program(const QString &name, std::shared_ptr<Service> service)
    : name_(commonUtils::usesDpkg() ? name.toLower() : name)
{
    // A null service, or one whose serviceName is "UNKNOWN", leaves service_ empty, so service()
    // returns nullptr.
    if (service && service->serviceName() != QLatin1String("UNKNOWN"))
        service_ = std::move(service);
}

Program::~Program() = default;

void Program::logEntry(const char *operation) const
{
    VLOG_RUNNING(QStringLiteral("Program"), QLatin1String(operation), name_);
}

void Program::logUninstallProblem(const CommandResult &result) const
{
    VLOG_ERROR(QStringLiteral("Problem with %1 uninstall, status: %2").arg(name_).arg(result.status));
    VLOG_ERROR(QStringLiteral("Problem with %1 uninstall, stdout: %2").arg(name_, result.out));
    VLOG_ERROR(QStringLiteral("Problem with %1 uninstall, stderr: %2").arg(name_, result.err));
}

bool Program::succeeded(const CommandResult &result)
{
    // Off Windows only ok() decides; msiexec codes such as the restart ones count only on Windows.
    if (platform::current() != platform::Os::Windows)
        return result.ok();
    const windowsResults::MsiOutcome outcome = windowsResults::msiexecOutcome(result.status);
    return outcome == windowsResults::MsiOutcome::Done
           || outcome == windowsResults::MsiOutcome::DoneRestartNeeded;
}

bool Program::restartNeeded(const CommandResult &result)
{
    // Never true off Windows, whatever the status.
    return platform::current() == platform::Os::Windows
           && windowsResults::msiexecOutcome(result.status)
                  == windowsResults::MsiOutcome::DoneRestartNeeded;
}

bool Program::isPackageArgument() const
{
    // A manifest name beginning with "-" would reach dpkg or rpm as an option.
    if (name_.isEmpty() || name_.startsWith(QLatin1Char('-'))) {
        VLOG_ERROR(QStringLiteral("Not a package name: '%1'").arg(name_));
        return false;
    }
    return true;
}

// --- Installed files

QStringList Program::files()
{
    logEntry("files");
    // Os::Other runs nothing and yields an empty list.
    switch (platform::current()) {
    case platform::Os::Windows: return files_Windows();
    case platform::Os::MacOS: return files_OSX();
    case platform::Os::Linux: return files_Linux();
    case platform::Os::Other: break;
    }
    return {};
}

QStringList Program::files_Windows()
{
    VLOG_WARNING(QStringLiteral("No way to get files list on Windows"));
    return {};
}

QStringList Program::files_OSX()
{
    // The recorded version, also of a package whose files are partly gone.
    const PackageStatus status = state();
    const std::optional<QString> version =
        status.present() ? std::optional<QString>(status.version) : std::nullopt;
    if (!version)
        VLOG_DEBUG(QStringLiteral("Could not find product '%1' to list files").arg(name_));

    const CommandResult listing =
        run({QStringLiteral("pkgutil"), QStringLiteral("--files"), packageIdentifier(name_)});
    QStringList paths;
    // Status 0 means pkgutil knows the identifier. Each line is a path below the root and is kept
    // only if it resolves to a regular file, so directories and removed files drop out.
    if (listing.status == 0) {
        const QStringList lines = listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QString path = QLatin1Char('/') + line;
            if (QFileInfo(osPaths::resolve(path)).isFile())
                paths.append(path);
        }
        return paths;
    }

    VLOG_DEBUG(QStringLiteral("Falling back on old way of finding files for '%1'").arg(name_));
    // Without a version the stem ends in a bare hyphen, and the receipt path does too.
    const QString stem = name_ + QLatin1Char('-') + version.value_or(QString());
    // With name "tool" and version "1.2", bom is
    // "/Library/Receipts/tool-1.2.pkg/Contents/Resources/tool-1.2.bom".
    const QString bom = QStringLiteral("%1/Contents/Resources/%2.bom")
                            .arg(oldReceiptPath(name_, version.value_or(QString())), stem);
    VLOG_DEBUG(QStringLiteral("Receipt_bom: '%1'").arg(bom));
    if (!QFileInfo::exists(osPaths::resolve(bom))) {
        VLOG_DEBUG(QStringLiteral("Cannot find bom file for '%1'").arg(name_));
        return {};
    }
    const CommandResult bomListing =
        run({QStringLiteral("/usr/bin/lsbom"), QStringLiteral("-s"), bom});
    if (bomListing.status != 0) {
        VLOG_DEBUG(QStringLiteral("Bad status while trying to get file list '%1', returning empty list")
                       .arg(bom));
        return {};
    }
    const QStringList lines = bomListing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        paths.append(line.mid(1));  // each listed path begins with "."
    return paths;
}

QStringList Program::files_Linux()
{
    // An unusable name yields an empty list, the same answer as a package with no files.
    if (!isPackageArgument())
        return {};
    const CommandResult listing =
        commonUtils::usesDpkg()
            ? run({QStringLiteral("/usr/bin/dpkg"), QStringLiteral("-L"), name_})
            : run({QStringLiteral("rpm"), QStringLiteral("-ql"), name_});
    // The status is not looked at; a package that is not installed makes rpm print a sentence
    // instead of paths, so only absolute paths are taken.
    QStringList paths;
    const QStringList lines = listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('/')))
            paths.append(line);
    }
    return paths;
}
