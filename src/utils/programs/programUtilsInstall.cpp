// Program::install, the class operation, and its platform variants.
#include "utils/programs/programUtils.h"

#include "utils/platform/commonUtils.h"
#include "utils/platform/folderRemoval.h"
#include "utils/platform/hostNaming.h"
#include "utils/platform/windowsResults.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/systemCommands.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/programs/programUtilsInternal.h"
#include "utils/services/serviceUtilsInternal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <stdexcept>

using namespace programUtilsInternal;

CommandResult Program::install(const QString &packageFile)
{
    VLOG_RUNNING(QStringLiteral("Program (staticmethod)"), QStringLiteral("install"),
                 QFileInfo(packageFile).fileName());
    switch (platform::current()) {
    case platform::Os::Windows: return install_Windows(packageFile);
    case platform::Os::MacOS: return install_OSX(packageFile);
    case platform::Os::Linux: return install_Linux(packageFile);
    case platform::Os::Other: break;
    }
    return CommandResult{1, QString(), QString()};
}

CommandResult Program::install_Windows(const QString &packageFile)
{
    const QString baseName = QFileInfo(packageFile).fileName();
    if (!QFileInfo::exists(packageFile)) {
        const QString message = QStringLiteral("Cannot find package to install '%1'").arg(packageFile);
        VLOG_ERROR(message);
        return CommandResult{1, QString(), message};
    }

    // Windows Installer reads the package from a local folder, never from a share.
    QTemporaryDir localDir(QDir::tempPath() + QStringLiteral("/vexamsi_XXXXXX"));
    localDir.setAutoRemove(false);
    const auto removeLocalDir = [&localDir] {
        if (localDir.isValid())
            folderRemoval::removeTree(localDir.path());
    };
    const QString localCopy = QDir::toNativeSeparators(localDir.filePath(baseName));
    VLOG_INFO(QStringLiteral("copying msi to local filesystem '%1'").arg(localCopy));
    if (!localDir.isValid() || !QFile::copy(packageFile, localDir.filePath(baseName))) {
        const QString message =
            QStringLiteral("Could not copy '%1' to '%2'").arg(packageFile, localCopy);
        VLOG_ERROR(message);
        removeLocalDir();
        return CommandResult{1, QString(), message};
    }

    VLOG_DEBUG(QStringLiteral("Installing with msiexec..."));
    const QStringList command{QStringLiteral("msiexec"), QStringLiteral("/passive"),
                              QStringLiteral("/i"), localCopy, QStringLiteral("/norestart")};
    const CommandResult result = runMsiexec(command);
    if (windowsResults::msiexecOutcome(result.status) == windowsResults::MsiOutcome::Failed) {
        // Once more where the user can see it; the first run's result stands. Unlike the sc retry
        // of the services this one runs directly, not through the shell: the package path comes
        // from the manifest, and an argument list needs no quoting to stay one argument.
        generalUtils::RunOptions direct;
        direct.alternate = true;
        try {
            generalUtils::runSystemCommand(command, direct);
        } catch (const std::exception &error) {
            VLOG_ERROR(QStringLiteral("Could not run msiexec again: %1").arg(QString::fromLocal8Bit(error.what())));
        }
    }
    VLOG_DEBUG(QStringLiteral("%1 install status: %2").arg(baseName).arg(result.status));
    VLOG_DEBUG(QStringLiteral("%1 install stdout: %2").arg(baseName, result.out));
    VLOG_DEBUG(QStringLiteral("%1 install stderr: %2").arg(baseName, result.err));

    serviceUtils::seams().sleep(1000);  // msiexec may still hold the package for a moment
    VLOG_DEBUG(QStringLiteral("removing temporary directory '%1'").arg(localDir.path()));
    removeLocalDir();

    if (restartNeeded(result))
        VLOG_INFO(QStringLiteral("%1 is installed; a restart of the machine finishes it").arg(baseName));
    else if (!succeeded(result))
        logInstallProblem(baseName, result);
    return result;
}

CommandResult Program::install_OSX(const QString &packageFile)
{
    const QString baseName = QFileInfo(packageFile).fileName();
    // Never removed recursively: while an image is mounted on it, its contents are the image's.
    QTemporaryDir mountDir(QDir::tempPath() + QStringLiteral("/vexa_dmg_XXXXXX"));
    mountDir.setAutoRemove(false);
    const QString mountPoint = mountDir.path();
    const auto removeMountPoint = [&mountPoint] { QDir().rmdir(mountPoint); };
    const auto detach = [&mountPoint] {
        run({QStringLiteral("/usr/bin/hdiutil"), QStringLiteral("detach"), mountPoint});
    };

    QString package = packageFile;
    bool mounted = false;
    if (packageFile.endsWith(QLatin1String("dmg"))) {
        VLOG_DEBUG(QStringLiteral("Mounting the dmg '%1' to '%2'").arg(packageFile, mountPoint));
        const CommandResult attached =
            run({QStringLiteral("/usr/bin/hdiutil"), QStringLiteral("attach"), packageFile,
                 QStringLiteral("-mountpoint"), mountPoint});
        if (attached.status != 0) {
            VLOG_ERROR(QStringLiteral("Could not mount '%1': %2").arg(packageFile, attached.err));
            removeMountPoint();
            return attached;
        }
        mounted = true;
        QStringList entries =
            QDir(mountPoint).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                       QDir::NoSort);
        std::sort(entries.begin(), entries.end());
        for (const QString &entry : qAsConst(entries)) {
            if (entry.endsWith(QLatin1String("pkg"))) {
                package = QDir(mountPoint).filePath(entry);
                break;
            }
        }
    }

    if (!package.endsWith(QLatin1String("pkg"))) {
        const QString message =
            QStringLiteral("Package does not appear to be a package '%1'").arg(package);
        VLOG_ERROR(message);
        if (mounted)
            detach();  // an image without a package is not left mounted
        removeMountPoint();
        return CommandResult{1, QString(), message};
    }

    VLOG_DEBUG(QStringLiteral("Installing '%1'").arg(package));
    const CommandResult result = generalUtils::runSudoSystemCommand(
        QStringLiteral("/usr/sbin/installer -verboseR -dumplog -pkg %1 -target /")
            .arg(generalUtils::shellQuote(package)));
    detach();
    removeMountPoint();  // only when empty, that is when nothing is mounted on it any more
    if (result.status != 0)
        logInstallProblem(baseName, result);
    return result;
}

CommandResult Program::install_Linux(const QString &packageFile)
{
    const bool dpkg = commonUtils::usesDpkg();
    const QStringList command =
        dpkg ? QStringList{QStringLiteral("/usr/bin/dpkg"), QStringLiteral("-i"), packageFile}
             : QStringList{QStringLiteral("rpm"), QStringLiteral("-Uvvh"), packageFile};

    // These packages' scripts misbehave when their output is a pipe on these distributions.
    bool centos67 = false;
    if (!dpkg) {
        const std::optional<generalUtils::HostTriple> host = generalUtils::getOSNameAndVersion();
        centos67 = host && host->name == QLatin1String("CENTOS")
                   && host->version == QLatin1String("6.7");
    }
    const bool direct = (dpkg || centos67)
                        && (packageFile.contains(QLatin1String("vexa-dra"))
                            || packageFile.contains(QLatin1String("vexa-pld")));

    CommandResult result;
    if (direct) {
        generalUtils::RunOptions options;
        options.alternate = true;
        try {
            result = generalUtils::runSystemCommand(command, options).value_or(CommandResult{});
        } catch (const std::exception &error) {
            result = CommandResult{127, QString(), QString::fromLocal8Bit(error.what())};
        }
    } else if (dpkg) {
        // Read afterwards for the dependencies that kept the package unconfigured.
        result = runWithEnglishMessages(command);
    } else {
        result = run(command);
        // rpm records a package whose %post script failed as installed and exits 0, with only a
        // message (a warning from a shell script, an error from a built-in lua one): the package
        // is not set up, so the install did not succeed.
        static const QRegularExpression failedScript(
            QStringLiteral("^(?:warning: %post(?:trans)?\\(.+\\) scriptlet failed"
                           "|error: lua script failed: \\[string \"%post(?:trans)?\\().*$"),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch failed = failedScript.match(result.out + QLatin1Char('\n') + result.err);
        if (result.status == 0 && failed.hasMatch()) {
            result.status = 1;
            if (!result.err.isEmpty() && !result.err.endsWith(QLatin1Char('\n')))
                result.err += QLatin1Char('\n');
            result.err += QStringLiteral("The package is recorded as installed, but its set-up failed: ")
                          + failed.captured(0) + QLatin1Char('\n');
        }
    }
    if (result.status != 0)
        logInstallProblem(QFileInfo(packageFile).fileName(), result);
    return result;
}

namespace {

// The resolver's command for a package file, or nothing where there is none. The file is named by
// its absolute path: apt-get takes an argument for a file only when it holds a slash, and one that
// starts with a slash is never read as an option.
std::optional<QStringList> resolverCommand(const QString &packageFile, bool dryRun)
{
    if (platform::current() != platform::Os::Linux)
        return std::nullopt;
    const QString path = QFileInfo(packageFile).absoluteFilePath();
    if (commonUtils::usesDpkg())
        return QStringList{QStringLiteral("/usr/bin/apt-get"), QStringLiteral("install"),
                           dryRun ? QStringLiteral("-s") : QStringLiteral("-y"), path};
    if (!QFileInfo::exists(osPaths::resolve(QStringLiteral("/usr/bin/dnf"))))
        return std::nullopt;
    return QStringList{QStringLiteral("/usr/bin/dnf"), QStringLiteral("install"),
                       dryRun ? QStringLiteral("--assumeno") : QStringLiteral("-y"), path};
}

}  // namespace

CommandResult Program::installWithDependencies(const QString &packageFile)
{
    const std::optional<QStringList> command = resolverCommand(packageFile, false);
    if (!command)
        return install(packageFile);
    VLOG_RUNNING(QStringLiteral("Program (staticmethod)"), QStringLiteral("installWithDependencies"),
                 QFileInfo(packageFile).fileName());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    environment.remove(QStringLiteral("LANGUAGE"));
    generalUtils::RunOptions options;
    options.env = environment;
    const CommandResult result = generalUtils::runSystemCommand(*command, options).value_or(CommandResult{});
    if (result.status != 0)
        logInstallProblem(QFileInfo(packageFile).fileName(), result);
    return result;
}

std::optional<QStringList> Program::dependenciesToBring(const QString &packageFile)
{
    const std::optional<QStringList> command = resolverCommand(packageFile, true);
    if (!command)
        return std::nullopt;
    const CommandResult result = runWithEnglishMessages(*command);
    // apt-get -s: "Inst libfoo (2.1-1 Debian:12/stable [amd64])"; dnf: " libfoo  x86_64  2.1-1  repo  10 k"
    // under "Installing dependencies:".
    QStringList names;
    const QString self = QFileInfo(packageFile).fileName().section(QLatin1Char('_'), 0, 0);
    if (commonUtils::usesDpkg()) {
        if (result.status != 0)
            return std::nullopt;
        static const QRegularExpression inst(QStringLiteral("^Inst (\\S+) (?:\\[\\S+\\] )?\\((\\S+)"),
                                             QRegularExpression::MultilineOption);
        for (auto match = inst.globalMatch(result.out); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            if (found.captured(1) != self)
                names << found.captured(1) + QLatin1Char(' ') + found.captured(2);
        }
        return names;
    }
    bool inDependencies = false;
    for (const QString &line : result.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Installing dependencies:"))) {
            inDependencies = true;
        } else if (inDependencies && line.startsWith(QLatin1Char(' '))) {
            const QStringList words = line.simplified().split(QLatin1Char(' '));
            if (words.size() >= 3)
                names << words.at(0) + QLatin1Char(' ') + words.at(2);
        } else {
            inDependencies = false;
        }
    }
    return names;
}
