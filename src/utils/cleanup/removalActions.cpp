/*
 * Carries out the clean-up actions offered after an uninstall and turns their outcomes into
 * Results. Folder removals go through removeFolder, which judges success by checking afterwards
 * whether the path is still there; account removals go through removeAccount, which also sets the
 * row's label. removeDb chooses between removing the product's pgsql folder and
 * removeMysqlDatabases. That function opens a MySQL session, asks the server for its data folder,
 * drops the entries there that isProductDatabase accepts, and then switches off MySQL's automatic
 * start. The labels namespace holds the row texts.
 */
#include "utils/cleanup/removalActions.h"

#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/systemCommands.h"
#include "utils/cleanup/mysqlSession.h"
#include "utils/cleanup/supervisorDatabase.h"
#include "utils/platform/folderRemoval.h"
#include "utils/programs/userUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace removalActions {

namespace {

bool exists(const QString &path)
{
    // QFileInfo::exists follows links and is false for a dangling one, so isSymLink is checked
    // too; a broken link still counts as present and is removed.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Removes one folder with everything in it, never following a link out of it; the first log line
// names what kind of folder it is. True when it is gone.
bool removeFolder(const QString &path, const QString &tryingMessage)
{
    // tryingMessage must hold %1, which receives the path.
    VLOG_INFO(tryingMessage.arg(path));
    folderRemoval::removeTree(path);
    // The outcome is read from the file system after removeTree, not from a return value, so a
    // partly removed tree counts as a failure.
    if (exists(path)) {
        VLOG_WARNING(QStringLiteral("Could not remove %1").arg(path));
        return false;
    }
    VLOG_INFO(QStringLiteral("...Removed %1").arg(path));
    return true;
}

Result removeAccount(const QString &name)
{
    User user(name);
    const bool removed = user.remove();
    VLOG_DEBUG(QStringLiteral("Removing %1: %2").arg(name, removed ? QStringLiteral("True") : QStringLiteral("False")));
    Result result;
    result.succeeded = removed;
    result.label = labels::accountRemoved(name, removed);
    return result;
}

void switchOffMysqlAutostart(platform::Os os)
{
    // Only Windows and macOS have a command; on any other platform command stays empty and nothing
    // runs. A failed command is only logged and changes no Result.
    QString command;
    if (os == platform::Os::Windows)
        command = QStringLiteral("sc config zmtmysql start= demand");
    else if (os == platform::Os::MacOS)
        command = QStringLiteral("sudo launchctl -w unload /Library/LaunchAgents/com.zemtrow.mysqld.plist");
    if (command.isEmpty())
        return;
    VLOG_INFO(QStringLiteral("Removing db autostart..."));
    const CommandResult ran = generalUtils::runSudoSystemCommand(command);
    if (!ran.ok())
        VLOG_ERROR(QStringLiteral("Could not stop autostart:\n\tstdout:%1\n\tstderr:%2").arg(ran.out, ran.err));
}

ErrorBox dbError(const QString &text)
{
    return {QStringLiteral("DB Error"), text};
}

}  // namespace

QStringList logDirs(platform::Os os)
{
    if (os == platform::Os::Windows)
        return {osPaths::resolve(QStringLiteral("c:/Program Files/zmt/vexa/logs")),
                osPaths::resolve(QStringLiteral("c:/ProgramData/zmt/vexa/logs"))};
    // Linux and macOS share the one spool folder.
    return {osPaths::resolve(QStringLiteral("/var/spool/vexa"))};
}

QStringList installDirs(platform::Os os)
{
    switch (os) {
    case platform::Os::Windows:
        return {osPaths::resolve(QStringLiteral("c:/Program Files/zmt")),
                osPaths::resolve(QStringLiteral("c:/Program Files (x86)/zmt"))};
    case platform::Os::MacOS:
        return {osPaths::resolve(QStringLiteral("/Applications/zmt/vexa"))};
    // Any platform other than Windows and macOS takes the /usr/local path.
    default:
        return {osPaths::resolve(QStringLiteral("/usr/local/zmt/vexa"))};
    }
}

Result removeVexasupeAccount()
{
    return removeAccount(QStringLiteral("vexasupe"));
}

Result removeVexaproxyAccount()
{
    return removeAccount(QStringLiteral("vexaproxy"));
}

Result removeLogs(platform::Os os)
{
    const QStringList folders = logDirs(os);
    for (const QString &folder : folders) {
        if (exists(folder))
            removeFolder(folder, QStringLiteral("Trying to remove log directory: '%1'"));
    }
    Result result;
    // Success is judged after all attempts by what is left, so a folder that never existed counts
    // as removed. The label is set whether or not the removal succeeded.
    result.succeeded = std::none_of(folders.cbegin(), folders.cend(), exists);
    result.label = labels::logsRemoved(result.succeeded);
    return result;
}

bool isProductDatabase(const QString &name)
{
    // Anchored to the whole name: "vexa" and "12vexa" match, while "vexa2" and "myvexa" do not.
    // "zmt_" matches with anything after it, line breaks included, since the dot matches
    // everything. The pattern is compiled once, on first use.
    static const QRegularExpression product(QStringLiteral("\\A(?:[0-9]*vexa|zmt_.*)\\z"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return product.match(name).hasMatch();
}

Result removeMysqlDatabases(const databaseConnection::Target &server, platform::Os os)
{
    Result result;
    MysqlSession session;
    QString error;
    // A failed connection still switches off MySQL's automatic start; succeeded stays false on
    // this and the following early returns.
    if (!session.open(server, &error)) {
        VLOG_ERROR(error);
        result.errorBoxes << dbError(QStringLiteral("Could not connect to database. Cannot remove db entries."));
        switchOffMysqlAutostart(os);
        return result;
    }
    // The statement returns the variable's name and its value, so the folder is in the second
    // column. A missing row or an empty value stops the removal.
    const MysqlSession::Result datadir = session.run(QStringLiteral("show variables like 'datadir'"));
    if (!datadir.ok || datadir.rows.isEmpty() || !datadir.rows.first().value(1)) {
        result.errorBoxes << dbError(QStringLiteral("Could not determine MySQL data dir.  Cannot remove db entries"));
        session.close();
        switchOffMysqlAutostart(os);
        return result;
    }
    const QString dataFolder = *datadir.rows.first().value(1);
    // The data folder is listed on this machine's file system, so the server's folder has to exist
    // here.
    if (!QFileInfo(dataFolder).isDir()) {
        result.errorBoxes << dbError(QStringLiteral("MySQL data dir does not exist.  Cannot remove db entries"));
        return result;
    }
    bool allDropped = true;
    // Files as well as folders are listed, sorted by name, so drops happen in name order and only
    // names the pattern accepts are dropped.
    const QStringList entries =
        QDir(dataFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : entries) {
        if (!isProductDatabase(name))
            continue;
        VLOG_INFO(QStringLiteral("Dropping database '%1'").arg(name));
        // A database name cannot be a statement parameter: it goes in as a quoted identifier.
        // An empty database drops no table, so success is the statement's, not a count of rows.
        const MysqlSession::Result drop =
            session.run(QStringLiteral("DROP DATABASE ") + MysqlSession::quoteIdentifier(name));
        if (drop.ok) {
            VLOG_INFO(QStringLiteral("Dropped database %1").arg(name));
        } else {
            VLOG_ERROR(QStringLiteral("Could not drop database %1").arg(name));
            // A failed drop is logged, and the loop goes on with the rest; the Result reports the
            // failure at the end.
            allDropped = false;
        }
    }
    session.close();
    switchOffMysqlAutostart(os);
    result.succeeded = allDropped;
    return result;
}

Result removeDb(const QString &supervisorVersion, platform::Os os)
{
    if (!supervisorDatabase::usesPostgres(supervisorVersion))
        return removeMysqlDatabases(supervisorDatabase::mysqlTarget(QString(), os), os);
    Result result;
    const QString pgsql = supervisorDatabase::productDir(os) + QStringLiteral("/pgsql");
    // A missing pgsql folder counts as success, since nothing is left to remove.
    result.succeeded = !exists(pgsql) || removeFolder(pgsql, QStringLiteral("Trying to remove PGSQL DB dir: '%1'"));
    return result;
}

Result removeVxdir(platform::Os os)
{
    Result result;
    // Starts as success, so a platform whose folders are all absent succeeds; any folder that
    // survives removal turns it false.
    result.succeeded = true;
    for (const QString &folder : installDirs(os)) {
        if (exists(folder) && !removeFolder(folder, QStringLiteral("Trying to remove vxdir: '%1'")))
            result.succeeded = false;
    }
    return result;
}

namespace labels {

QString vexasupeRow()
{
    return QStringLiteral("You have uninstalled the supervisor.  Click this button to remove the 'vexasupe' user.  "
                          "Note: The user's homedir must be removed by hand.");
}

QString databaseRow()
{
    return QStringLiteral("You have uninstalled the supervisor.  Click this button to completely remove all vexa data "
                          "from the local database, and the DB server software itself (for Vexa 7.0+)");
}

QString logsRow()
{
    return QStringLiteral("You have uninstalled the worker or supervisor.  Click this button to remove all job and "
                          "supervisor/worker logs on the local machine. If you have configured logs to be written "
                          "somewhere other than the default location, those logs must be removed by hand.");
}

QString vexaproxyRow()
{
    return QStringLiteral("You have uninstalled the worker.  Click this button to remove the 'vexaproxy' user.  "
                          "Note: The user's homedir must be removed by hand.");
}

QString vxdirRow()
{
    return QStringLiteral("You have chosen to unintall all Vexa components. Uninstalling will remove all known files, "
                          "but any generated or modified files will remain on your OS. Click this button to remove "
                          "ZMT application directories and their remaining contents.");
}

QString accountRemoved(const QString &account, bool removed)
{
    // Picks the success text or the by-hand text; both name the account.
    return removed ? QStringLiteral("'%1' user successfuly removed").arg(account)
                   : QStringLiteral("'%1' could not be removed.  You must remove this account by hand.").arg(account);
}

QString removingLogs()
{
    return QStringLiteral("Removing logs. This may take a while. This message will change when the logs have "
                          "been removed.");
}

QString logsRemoved(bool removed)
{
    return removed ? QStringLiteral("Local logs removed.") : QStringLiteral("Local logs could not be removed.");
}

}  // namespace labels

}  // namespace removalActions
