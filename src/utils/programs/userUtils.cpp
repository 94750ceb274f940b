/*
 * Lists the local user account names and removes one account, choosing the way by the current
 * platform. On Windows the names come from the Windows API layer; on macOS and Linux a system
 * command runs and its output is split into words. A removal first checks the name against
 * users(), then runs a platform command through runSudoSystemCommand, and succeeds only when that
 * command exits with status 0. On a platform outside the three, the list is empty and removal
 * returns false.
 */
#include "utils/programs/userUtils.h"

#include "utils/base/shellQuoting.h"
#include "utils/base/systemCommands.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/platform/windowsApi.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Splits on runs of any whitespace and drops the empty pieces, so a trailing newline adds no empty
// name. A name that contains a space would come back as two names.
QStringList wordsOf(const CommandResult &result)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return result.out.split(blanks, Qt::SkipEmptyParts);
}

// A command that did not run, or exited with a nonzero status, gives an empty list, not the
// partial output.
QStringList listedUsers(const std::optional<CommandResult> &result)
{
    if (!result || result->status != 0) {
        VLOG_DEBUG(QStringLiteral("Bad status while trying to get user list, returning empty list"));
        return {};
    }
    return wordsOf(*result);
}

}  // namespace

User::User(const QString &username)
    : username_(username)
{
}

// Every platform branch returns. The final return is reached only for Os::Other.
QStringList User::users()
{
    VLOG_RUNNING(QStringLiteral("User (staticmethod)"), QStringLiteral("users"), QString());
    switch (platform::current()) {
    case platform::Os::Windows: return users_Windows();
    case platform::Os::MacOS: return users_OSX();
    case platform::Os::Linux: return users_Linux();
    case platform::Os::Other: break;
    }
    return {};
}

QStringList User::users_Windows()
{
    // The names come straight from the Windows API layer and are not filtered here.
    return windowsApi::windowsApi().userAccountNames();
}

QStringList User::users_OSX()
{
    // The accounts beginning with "_" are the system's own service accounts.
    return listedUsers(generalUtils::runSystemCommand(
        QStringLiteral("dscl . list /Users | grep -v '^_'")));
}

// awk with -F: prints the first colon-separated field of each line of the passwd file.
QStringList User::users_Linux()
{
    return listedUsers(generalUtils::runSystemCommand(
        QStringList{QStringLiteral("awk"), QStringLiteral("-F:"), QStringLiteral("{print $1}"),
                    osPaths::resolve(QStringLiteral("/etc/passwd"))}));
}

// Returns true when the name is not in users(), so removing an account that is already gone counts
// as success. Only the platform branches run a removal command.
bool User::remove()
{
    VLOG_RUNNING(QStringLiteral("User"), QStringLiteral("remove"), username_);
    if (!users().contains(username_)) {
        VLOG_INFO(QStringLiteral("Cannot remove user '%1' as this user does not exist")
                      .arg(username_));
        return true;
    }
    switch (platform::current()) {
    case platform::Os::Windows: return remove_Windows();
    case platform::Os::MacOS: return remove_OSX();
    case platform::Os::Linux: return remove_Linux();
    case platform::Os::Other: break;
    }
    return false;
}

bool User::remove_Windows()
{
    // The name is quoted with the Windows quoting, not the shell quoting, before it goes into the
    // net command.
    return runRemoval(QStringLiteral("net user %1 /del").arg(generalUtils::windowsQuote(username_)));
}

// The removal is aborted, with false, when the /Users folder for the name cannot be found. The
// dscl record path used below is the same "/Users/" plus the name.
bool User::remove_OSX()
{
    const QString home = QStringLiteral("/Users/") + username_;
    if (!QFileInfo::exists(osPaths::resolve(home))) {
        VLOG_INFO(QStringLiteral("Cannot find user %1's homedir.  User delete aborted").arg(username_));
        return false;
    }
    return runRemoval(QStringLiteral("/usr/bin/dscl . -delete %1").arg(generalUtils::shellQuote(home)));
}

bool User::remove_Linux()
{
    // The name is shell-quoted, so a name with spaces or shell characters reaches userdel as one
    // argument.
    return runRemoval(QStringLiteral("/usr/sbin/userdel %1").arg(generalUtils::shellQuote(username_)));
}

// Shared by the three platform removals. A nonzero exit status logs the command's error output at
// debug level and returns false.
bool User::runRemoval(const QString &command)
{
    const CommandResult result = generalUtils::runSudoSystemCommand(command);
    if (result.status != 0) {
        VLOG_DEBUG(QStringLiteral("Removing user failed: %1").arg(result.err));
        return false;
    }
    return true;
}

namespace userUtils {

// A free-function spelling of the static User::users(), with the same result.
QStringList users()
{
    return User::users();
}

}  // namespace userUtils
