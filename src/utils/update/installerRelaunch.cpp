/*
 * Starts a downloaded installer on the current platform. On Linux, the tar is unpacked into a kept
 * temporary folder, and the current process is replaced by the program found in a subfolder. On
 * macOS, the dmg is mounted with hdiutil, and the process is replaced by "open" on the bundle
 * found at the volume's top level. On Windows, the zip is unpacked into a folder next to the
 * download, and the program is started without waiting. Each returns an Outcome holding an
 * optional message, the program path found, and a flag that only the Windows path sets true.
 */
#include "utils/update/installerRelaunch.h"

#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/base/systemCommands.h"
#include "utils/update/archiveExtraction.h"
#include "utils/update/processReplacement.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace installerRelaunch {

namespace {

// Entries, hidden and system ones included, are taken in name order: with "readme.txt" and
// "setup", "setup" is returned. The result is empty when nothing matches.
QString firstEntryNotEndingIn(const QString &directory, const QString &suffix)
{
    // Folders are listed too, so callers that need a file must check for it.
    const QStringList entries = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                          | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        if (!entry.endsWith(suffix))
            return QDir(directory).filePath(entry);
    }
    return QString();
}

// The first entry of the mounted volume whose name ends in "app": the application bundle.
QString firstEntryWhoseNameEndsIn(const QString &directory)
{
    const QStringList entries = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1String("app")))
            return QDir(directory).filePath(entry);
    }
    return QString();
}

QString missingFile(const QString &path)
{
    return QStringLiteral("The downloaded installer '%1' cannot be found.").arg(path);
}

}  // namespace

// Each subfolder is searched in name order and a later find replaces an earlier one, so with
// folders "a" and "b" both holding a program, b's wins. Entries directly in `directory` are not
// considered.
QString linuxProgramIn(const QString &directory)
{
    QString program;
    const QStringList folders = QDir(directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &folder : folders) {
        const QString found = firstEntryNotEndingIn(QDir(directory).filePath(folder), QStringLiteral("txt"));
        if (!found.isEmpty())
            program = found;
    }
    return program;
}

Outcome relaunchLinux(const QString &savedPath)
{
    if (!QFileInfo(savedPath).isFile())
        return {missingFile(savedPath), QString(), false};
    // A temporary folder removes itself when this function returns, unless auto-removal is
    // switched off.
    QTemporaryDir directory(QDir(QDir::tempPath()).filePath(QStringLiteral("vexa_relaunch_XXXXXX")));
    if (!directory.isValid())
        return {QStringLiteral("Cannot create a folder to unpack '%1' in.").arg(savedPath), QString(), false};
    if (const std::optional<QString> refusal =
            archiveExtraction::extract(savedPath, directory.path(), archiveExtraction::Format::Tar))
        return {QStringLiteral("Cannot unpack '%1': %2").arg(savedPath, *refusal), QString(), false};
    const QString program = linuxProgramIn(directory.path());
    // The entry found may be a folder or lack execute permission, so both are checked before it is
    // run.
    if (program.isEmpty() || !QFileInfo(program).isFile() || !QFileInfo(program).isExecutable())
        return {QStringLiteral("No installer program found in '%1'.").arg(savedPath), program, false};
    // The new installer runs from here; the folder must outlive this process.
    directory.setAutoRemove(false);
    VLOG_INFO(QStringLiteral("Going to relaunch: %1").arg(program));
    // Runs the program with no arguments; the returned string becomes the failure message of the
    // outcome.
    const QString failure = processReplacement::replaceProcess(program, {});
    return {QStringLiteral("Could not start '%1': %2").arg(program, failure), program, false};
}

Outcome relaunchOSX(const QString &savedPath)
{
    // A path not ending in "dmg" gets a default Outcome, without any message built here.
    if (!savedPath.endsWith(QLatin1String("dmg")))
        return {};
    if (!QFileInfo(savedPath).isFile())
        return {missingFile(savedPath), QString(), false};
    QTemporaryDir mountPoint(QDir(QDir::tempPath()).filePath(QStringLiteral("vexa_dmg_XXXXXX")));
    if (!mountPoint.isValid())
        return {QStringLiteral("Cannot create a folder to mount '%1' on.").arg(savedPath), QString(), false};
    // The image stays mounted for the new installer.
    mountPoint.setAutoRemove(false);
    const std::optional<CommandResult> result = generalUtils::runSystemCommand(
        QStringList{QStringLiteral("/usr/bin/hdiutil"), QStringLiteral("attach"), savedPath,
                    QStringLiteral("-mountpoint"), mountPoint.path()});
    // With no command result at all, the message carries an empty error text.
    if (!result || !result->ok()) {
        const QString message = QStringLiteral("Could not mount '%1': %2").arg(savedPath, result ? result->err : QString());
        VLOG_ERROR(message);
        return {message, QString(), false};
    }
    // Only the volume's top level is searched, in name order.
    const QString bundle = firstEntryWhoseNameEndsIn(mountPoint.path());
    if (bundle.isEmpty())
        return {QStringLiteral("No application found in '%1'.").arg(savedPath), QString(), false};
    VLOG_INFO(QStringLiteral("Going to relaunch: %1").arg(bundle));
    // The bundle is started through /usr/bin/open rather than run directly.
    const QString failure = processReplacement::replaceProcess(QStringLiteral("/usr/bin/open"), {bundle});
    return {QStringLiteral("Could not start '%1': %2").arg(bundle, failure), bundle, false};
}

Outcome relaunchWindows(const QString &savedPath)
{
    if (!QFileInfo(savedPath).isFile())
        return {missingFile(savedPath), QString(), false};
    const QFileInfo archive(savedPath);
    // The folder takes the archive's name without its last suffix: "C:/dl/setup.v2.zip" unpacks
    // into "C:/dl/setup.v2".
    const QString directory = archive.absoluteDir().filePath(archive.completeBaseName());
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(directory))
        return {QStringLiteral("Cannot create the folder '%1'.").arg(directory), QString(), false};
    if (const std::optional<QString> refusal =
            archiveExtraction::extract(savedPath, directory, archiveExtraction::Format::Zip)) {
        // A refused archive's folder is deleted, so nothing from it can be started.
        QDir(directory).removeRecursively();
        return {QStringLiteral("Cannot unpack '%1': %2").arg(savedPath, *refusal), QString(), false};
    }
    QString program = firstEntryNotEndingIn(directory, QStringLiteral("txt"));
    if (program.isEmpty())
        return {QStringLiteral("No installer program found in '%1'.").arg(savedPath), QString(), false};
    // The path is given in native backslash form.
    program.replace(QLatin1Char('/'), QLatin1Char('\\'));
    VLOG_INFO(QStringLiteral("Going to relaunch: %1").arg(program));
    generalUtils::RunOptions options;
    // The installer is started without waiting, without a shell, and with the system environment.
    options.nowait = true;
    options.shell = false;
    options.env = QProcessEnvironment::systemEnvironment();
    // An exception from runSystemCommand becomes the outcome's message instead of escaping.
    try {
        generalUtils::runSystemCommand(QStringList{program}, options);
    } catch (const std::exception &e) {
        return {QStringLiteral("Could not start '%1': %2").arg(program, QString::fromLocal8Bit(e.what())), program, false};
    }
    return {std::nullopt, program, true};
}

Outcome relaunch(const QString &savedPath)
{
    switch (platform::current()) {
    case platform::Os::MacOS:
        return relaunchOSX(savedPath);
    case platform::Os::Linux:
        return relaunchLinux(savedPath);
    case platform::Os::Windows:
        return relaunchWindows(savedPath);
    // Any platform value other than the three handled gets an error outcome.
    default:
        return {QStringLiteral("Uknown operating system.  Cannot relaunch."), QString(), false};
    }
}

}  // namespace installerRelaunch
