// Program::uninstall and its platform variants.
#include "utils/programs/programUtils.h"

#include "utils/platform/commonUtils.h"
#include "utils/platform/folderRemoval.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/systemCommands.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/programs/programUtilsInternal.h"
#include "utils/services/serviceUtils.h"
#include "utils/programs/winPrograms.h"
#include "utils/base/utf8TextStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

using namespace programUtilsInternal;

namespace {

// Logs the shared notice written just before a platform variant calls uninstall() again because
// the package still shows as installed.
void logStillInstalled(const QString &name)
{
    VLOG_INFO(QStringLiteral("%1 is not yet fully uninstalled.  Attempting to remove older versions...")
                  .arg(name));
}

}  // namespace

CommandResult Program::uninstall()
{
    logEntry("uninstall");
    // With a service, it is stopped and its autostart setting replaced before the package check,
    // so this happens even when the package turns out to be absent.
    if (service_) {
        service_->stop();
        service_->setAutostart(QString());
    }
    // A package left half done is removed too: only one absent counts as done.
    if (!state(false).present())
        return CommandResult{0, QString(), QString()};

    // The counter rises before the check, so with a limit of N the N-th call fails without
    // touching the package. Each platform variant calls uninstall() again while the package
    // remains, and this bounds that recursion. The counter is zeroed when the limit trips, so a
    // later uninstall starts a fresh count.
    if (++uninstallAttempts_ >= kUninstallAttemptLimit) {
        const QString message = QStringLiteral("Can't fully uninstall '%1' after %2 tries.  Failing.")
                                    .arg(name_).arg(kUninstallAttemptLimit);
        VLOG_ERROR(message);
        uninstallAttempts_ = 0;
        return CommandResult{1, QString(), message};
    }

    switch (platform::current()) {
    case platform::Os::Windows: return uninstall_Windows();
    case platform::Os::MacOS: return uninstall_OSX();
    case platform::Os::Linux: return uninstall_Linux();
    case platform::Os::Other: break;
    }
    // Reached only for platform::Os::Other: status 1 with no output or error text.
    return CommandResult{1, QString(), QString()};
}

CommandResult Program::uninstall_Windows()
{
    // isInstalled asks for a package name that begins with the name; this takes any that holds it.
    const QList<winPrograms::Product> products = winPrograms::get_installed_products();
    // The first product whose optional package name is set and contains name_ wins; position stays
    // -1 when none does.
    int position = -1;
    for (int i = 0; i < products.size() && position < 0; ++i) {
        if (products.at(i).PackageName && products.at(i).PackageName->contains(name_))
            position = i;
    }
    if (position < 0) {
        VLOG_DEBUG(QStringLiteral("Could not find product '%1' to uninstall").arg(name_));
        return CommandResult{1, QString(), QStringLiteral("UNKNOWN - bottom fallout")};
    }

    VLOG_DEBUG(QStringLiteral("Uninstalling with msiexec..."));
    // Two enumerations give the same order when nothing was installed in between.
    const QStringList codes = winPrograms::get_installed_products_uids();
    // Product codes come as a separate list matched to products by index. A position past its end
    // means the two lists differ, so the uninstall fails here instead of reading out of range.
    if (position >= codes.size()) {
        const QString message =
            QStringLiteral("Failed while trying to uninstall%1:\n\t%2")
                .arg(name_, indented(QStringLiteral("product %1 of %2 has no product code")
                                         .arg(position).arg(codes.size())));
        VLOG_DEBUG(message);
        return CommandResult{1, QString(), message};
    }

    // A quiet msiexec removal by product code, with the restart suppressed.
    const CommandResult result = runMsiexec({QStringLiteral("msiexec"), QStringLiteral("/quiet"),
                                             QStringLiteral("/x"), codes.at(position),
                                             QStringLiteral("/norestart")});
    // A failing msiexec is only logged; the installed check below still decides whether to retry.
    if (!succeeded(result))
        logUninstallProblem(result);
    // If it is still installed, uninstall() is entered again and counts the attempt. Otherwise
    // msiexec's own result is returned, even a failing one.
    if (isInstalled(false)) {
        logStillInstalled(name_);
        return uninstall();
    }
    return result;
}

CommandResult Program::uninstall_OSX()
{
    // The recorded version, also of a receipt whose files are partly gone.
    const PackageStatus status = state(false);
    // version is empty only when state reports nothing present; it names the old-style receipt
    // further down.
    const std::optional<QString> version =
        status.present() ? std::optional<QString>(status.version) : std::nullopt;
    if (!version)
        VLOG_DEBUG(QStringLiteral("Could not find product '%1' to uninstall").arg(name_));
    // The package's recorded file list. Each entry is resolved for the file check but used
    // unresolved for launchctl and in the removal script.
    const QStringList installed = files();

    // The product's launchd job definitions are stopped and unloaded before their files go.
    static const QRegularExpression launchdJob(QStringLiteral("^com.zemtrow.*.plist"));
    QStringList removals;
    for (const QString &path : installed) {
        // Directories, missing paths and other non-files are skipped, so the script removes files
        // only and folders stay.
        if (!QFileInfo(osPaths::resolve(path)).isFile())
            continue;
        const QFileInfo info(path);
        if (launchdJob.match(info.fileName()).hasMatch()) {
            VLOG_DEBUG(QStringLiteral("Stopping '%1'").arg(path));
            // stop takes the job label, taken here as the file name without its last suffix;
            // unload takes the plist path.
            run({QStringLiteral("launchctl"), QStringLiteral("stop"), info.completeBaseName()});
            VLOG_DEBUG(QStringLiteral("Unloading '%1'").arg(path));
            run({QStringLiteral("launchctl"), QStringLiteral("unload"), path});
        }
        removals.append(path);
    }

    VLOG_DEBUG(QStringLiteral("Creating tmp file to help with deletion"));
    // The script's folder goes as soon as the script has run; nothing reads it again.
    QString prefix = name_;
    // Path separators in the name become underscores, so the template's prefix stays one file name
    // inside the temporary folder.
    prefix.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    QTemporaryDir scriptDir(QDir::tempPath() + QLatin1Char('/') + prefix
                            + QStringLiteral("-files_XXXXXX"));
    // With auto-removal off, the folder lives until removeScriptFolder runs, either on the
    // write-failure path or just after the script has run.
    scriptDir.setAutoRemove(false);
    const QString scriptFolder = scriptDir.path();
    const auto removeScriptFolder = [&scriptDir, &scriptFolder] {
        if (scriptDir.isValid())
            folderRemoval::removeTree(scriptFolder);
    };
    const QString scriptPath = scriptDir.filePath(QStringLiteral("list"));
    VLOG_DEBUG(QStringLiteral("tmp file: '%1'").arg(scriptPath));
    QFile script(scriptPath);
    // An invalid temporary folder, or a script that will not open, ends the uninstall with status
    // 1 before anything runs under sudo.
    if (!scriptDir.isValid() || !script.open(QIODevice::WriteOnly | QIODevice::Text)) {
        const QString message = QStringLiteral("Could not write the removal script '%1'").arg(scriptPath);
        VLOG_ERROR(message);
        removeScriptFolder();
        return CommandResult{1, QString(), message};
    }
    {
        // The inner scope destroys the stream, writing out its buffer, before close().
        QTextStream out(&script);
        utf8TextStream::use(out);
        out << "#!/bin/sh\n";
        // Each file gets one quoted "rm -fv" line; -f keeps a file that is already gone from
        // failing the script.
        for (const QString &path : qAsConst(removals))
            out << "rm -fv " << generalUtils::shellQuote(path) << '\n';
    }
    script.close();

    // The whole script runs under sudo through sh, so one elevated command removes every file.
    const CommandResult deleted =
        generalUtils::runSudoSystemCommand(QStringLiteral("sh ") + generalUtils::shellQuote(scriptPath));
    removeScriptFolder();
    // A failed deletion returns the sudo command's result unchanged and skips forgetting the
    // package.
    if (deleted.status != 0) {
        VLOG_ERROR(QStringLiteral("Could not delete files from package '%1'.").arg(name_));
        return deleted;
    }
    VLOG_DEBUG(QStringLiteral("%1 files from package '%2' deleted").arg(removals.size()).arg(name_));

    VLOG_DEBUG(QStringLiteral("Forgetting the pkg..."));
    // Forgetting drops the package from pkgutil's receipt database, using the identifier derived
    // from name_.
    const CommandResult forgotten = generalUtils::runSudoSystemCommand(
        QStringLiteral("pkgutil --forget ") + generalUtils::shellQuote(packageIdentifier(name_)),
        false);
    if (forgotten.status == 0) {
        VLOG_DEBUG(QStringLiteral("Package '%1' forgotten").arg(name_));
        // A forgotten package that state() still reports present enters uninstall() again for
        // another counted attempt.
        if (state(false).present()) {
            logStillInstalled(name_);
            return uninstall();
        }
        return forgotten;
    }

    VLOG_DEBUG(QStringLiteral("Could not forget the '%1' pkg.  Going to try the old way...").arg(name_));
    VLOG_DEBUG(QStringLiteral("Removing package receipt..."));
    // This name is built only to test for a slash; the path actually removed comes from
    // oldReceiptPath.
    const QString receiptName = name_ + QLatin1Char('-') + version.value_or(QString())
                                + QStringLiteral(".pkg");
    // A name or version with a path separator cannot name a folder inside the receipts folder.
    // A receipt that is a link goes as a link: its target was never this package's receipt.
    const QString receipt = osPaths::resolve(oldReceiptPath(name_, version.value_or(QString())));
    const QFileInfo receiptInfo(receipt);
    if (receiptName.contains(QLatin1Char('/'))
        || (!receiptInfo.isDir() && !receiptInfo.isSymLink() && !receiptInfo.isJunction()))
        VLOG_DEBUG(QStringLiteral("No package receipt to remove."));
    else
        folderRemoval::removeTree(receipt);

    // Whether or not a receipt was removed, a package still present enters uninstall() again;
    // otherwise success is reported with status 0.
    if (const PackageStatus still = state(false); still.present()) {
        VLOG_DEBUG(QStringLiteral("After uninstall, we found that version '%1' is still installed. "
                                  "Attempting to clean up...")
                       .arg(still.version));
        return uninstall();
    }
    return CommandResult{0, QStringLiteral("Uninstalled by removing first package receipt"), QString()};
}

CommandResult Program::uninstall_Linux()
{
    // A name_ that isPackageArgument rejects fails with status 1 before any tool runs.
    if (!isPackageArgument())
        return CommandResult{1, QString(), QStringLiteral("Not a package name: '%1'").arg(name_)};
    // The state uninstall() has just asked for. dpkg refuses to remove a package marked
    // reinst-required unless told to; rpm -e refuses a name that matches several instances.
    const PackageState current = state().state;
    QStringList command;
    if (commonUtils::usesDpkg()) {
        // --force-depends lets dpkg remove the package even when other packages depend on it;
        // rpm's --nodeps below does the same.
        command = QStringList{QStringLiteral("/usr/bin/dpkg"), QStringLiteral("-r"), QStringLiteral("--force-depends")};
        if (current == PackageState::ReinstallRequired)
            command.append(QStringLiteral("--force-remove-reinstreq"));
    } else {
        command = QStringList{QStringLiteral("rpm"), QStringLiteral("-e"), QStringLiteral("--nodeps")};
        if (current == PackageState::InterruptedUpgrade)
            command.append(QStringLiteral("--allmatches"));
    }
    command.append(name_);
    const CommandResult result = run(command);
    // Unlike the other platforms, the tool's result is returned as it is, with no installed check
    // and no retry.
    if (result.status != 0)
        logUninstallProblem(result);
    return result;
}
