// User accounts: recorded commands on every platform, and one real account on this machine.
#include "utils/programs/userUtils.h"

#include "recordedMachineTest.h"
#include "tests/support/recordingRunner.h"
#include "tests/support/tempRoot.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/log.h"
#include "utils/base/osPaths.h"
#include "utils/base/platform.h"
#include "utils/platform/windowsApi.h"

#include <gtest/gtest.h>


using platform::Os;

namespace {

const QString kLinuxListing = QStringLiteral("awk -F: {print $1} ");
// The exact shell text that the macOS listing must run.
const QString kMacListing = QStringLiteral("dscl . list /Users | grep -v '^_'");

class UserTest : public RecordedMachineTest {
protected:
    // Makes the account listing of the platform answer with these names.
    void listAccounts(Os os, const QStringList &names)
    {
        if (os == Os::Windows)
            api.accounts = names;
        else if (os == Os::MacOS)
            runner.answer(QRegularExpression("^" + QRegularExpression::escape(kMacListing) + "$"),
                          CommandResult{0, names.join('\n') + '\n', {}});
        else
            runner.answer(QStringList{"awk", "-F:", "{print $1}", osPaths::resolve("/etc/passwd")},
                          CommandResult{0, names.join('\n') + '\n', {}});
    }
};

struct RemovalCase {
    const char *label;
    Os os;
    bool exists;
    // Only macOS uses the home directory: without it the removal is aborted before any command
    // runs.
    bool hasHome;      // macOS: /Users/<name> exists
    int removalStatus;
    bool expected;
    QStringList removal;  // the command text tried first, empty when none may run
};

class UserRemovalTest : public UserTest, public ::testing::WithParamInterface<RemovalCase> {
};

TEST_P(UserRemovalTest, RunsTheRemovalOfThePlatform)
{
    const RemovalCase &c = GetParam();
    platform::ScopedOverride os(c.os);
    // Existing users appear among other names. Missing users get a listing holding only root.
    listAccounts(c.os, c.exists ? QStringList{"root", "vexasupe", "vexaproxy"} : QStringList{"root"});
    if (c.hasHome)
        testsupport::writeFile(root, "Users/vexasupe/.profile", "");
    // One answer covers the removal command of every platform, with the case's status and "cannot
    // remove" on stderr.
    runner.answer(QRegularExpression("userdel|dscl \\. -delete|net user"),
                  CommandResult{c.removalStatus, {}, "cannot remove"});

    vlog::Capture log;
    EXPECT_EQ(User(QStringLiteral("vexasupe")).remove(), c.expected);

    // Keeps only the removal commands among everything recorded, dropping the listing.
    QStringList removals;
    for (const QString &text : runner.texts()) {
        if (text.contains(QRegularExpression("userdel|dscl \\. -delete|net user")))
            removals.append(text);
    }
    if (c.removal.isEmpty()) {
        // Joining the recorded commands makes the failure message show what ran anyway.
        EXPECT_TRUE(removals.isEmpty()) << removals.join(" | ").toStdString();
    } else {
        ASSERT_FALSE(removals.isEmpty());
        EXPECT_EQ(removals.first(), c.removal.first());
        // The first run is the plain attempt: a command text, as the shell reads it.
        EXPECT_TRUE(runner.requests().at(runner.texts().indexOf(removals.first())).command.isText);
    }
    if (!c.exists) {
        EXPECT_TRUE(log.contains("Cannot remove user 'vexasupe' as this user does not exist"));
    }
    if (c.os == Os::MacOS && c.exists && !c.hasHome) {
        EXPECT_TRUE(log.contains("Cannot find user vexasupe's homedir.  User delete aborted"));
    }
    // A failure is logged only when a removal actually ran and returned nonzero.
    if (c.exists && c.removalStatus != 0 && !c.removal.isEmpty()) {
        // Windows has no elevated retry: its failed result carries no output.
        EXPECT_TRUE(log.contains(c.os == Os::Windows ? QStringLiteral("Removing user failed: ")
                                                     : QStringLiteral("Removing user failed: cannot remove")));
    }
    // Every case, even one that runs nothing, must log the start of the removal.
    EXPECT_TRUE(log.contains("User running remove (vexasupe)."));
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, UserRemovalTest,
    ::testing::Values(
        RemovalCase{"linuxRemoves", Os::Linux, true, false, 0, true, {"/usr/sbin/userdel vexasupe"}},
        RemovalCase{"linuxFails", Os::Linux, true, false, 1, false, {"/usr/sbin/userdel vexasupe"}},
        RemovalCase{"linuxMissingUser", Os::Linux, false, false, 0, true, {}},
        RemovalCase{"macRemoves", Os::MacOS, true, true, 0, true,
                    {"/usr/bin/dscl . -delete /Users/vexasupe"}},
        RemovalCase{"macWithoutHome", Os::MacOS, true, false, 0, false, {}},
        RemovalCase{"macMissingUser", Os::MacOS, false, true, 0, true, {}},
        RemovalCase{"windowsRemoves", Os::Windows, true, false, 0, true, {"net user vexasupe /del"}},
        RemovalCase{"windowsFails", Os::Windows, true, false, 2, false, {"net user vexasupe /del"}},
        RemovalCase{"windowsMissingUser", Os::Windows, false, false, 0, true, {}}),
    [](const auto &info) { return std::string(info.param.label); });

// Status 5 on every command. Exactly one recorded command shows that the failure is not retried.
TEST_F(UserTest, WindowsHasNoElevatedRetry)
{
    platform::ScopedOverride os(Os::Windows);
    listAccounts(Os::Windows, {"vexasupe"});
    runner.setDefault(CommandResult{5, {}, "access denied"});
    EXPECT_FALSE(User("vexasupe").remove());
    EXPECT_EQ(runner.texts(), QStringList{"net user vexasupe /del"});
}

TEST_F(UserTest, ListingPerPlatformAndItsFailure)
{
    {
        platform::ScopedOverride os(Os::Linux);
        listAccounts(Os::Linux, {"root", "daemon", "vexasupe"});
        EXPECT_EQ(User::users(), (QStringList{"root", "daemon", "vexasupe"}));
        EXPECT_EQ(userUtils::users(), User::users());
    }
    {
        platform::ScopedOverride os(Os::MacOS);
        runner.clear();
        // The macOS listing splits at blanks, so "daemon nobody" yields two names.
        listAccounts(Os::MacOS, {"daemon nobody", "root"});
        EXPECT_EQ(User::users(), (QStringList{"daemon", "nobody", "root"}));
        // The listing is the only command run, and it runs as shell text.
        EXPECT_EQ(runner.texts(), QStringList{kMacListing});
        EXPECT_TRUE(runner.requests().first().command.isText);
    }
    {
        platform::ScopedOverride os(Os::Windows);
        api.accounts = QStringList{"Administrator", "vexaproxy"};
        EXPECT_EQ(User::users(), (QStringList{"Administrator", "vexaproxy"}));
    }
    {
        platform::ScopedOverride os(Os::Linux);
        RecordingRunner failing;
        ScopedRunner guard(failing);
        // Even with "root" on stdout, a nonzero status gives an empty list and a log line.
        failing.setDefault(CommandResult{2, "root\n", "awk: cannot open"});
        vlog::Capture log;
        EXPECT_TRUE(User::users().isEmpty());
        EXPECT_TRUE(log.contains("Bad status while trying to get user list, returning empty list"));
        EXPECT_TRUE(log.contains("User (staticmethod) running users ()."));
    }
}

// Names as the listing gives them reach the removal command as one word each.
TEST_F(UserTest, ListedNamesAreQuotedInTheRemovalCommand)
{
    // Each name carries a shell metacharacter: separator, substitution, quote, backtick or blank.
    const QStringList names{"x;touch", "$(reboot)", "it's", "a\"b", "`id`", "a b"};
    for (const Os os : {Os::Linux, Os::MacOS}) {
        platform::ScopedOverride override(os);
        for (const QString &name : names) {
            RecordingRunner scripted;
            ScopedRunner guard(scripted);
            // The listing answers with exactly this one name, and every other command succeeds.
            scripted.answer([&](const CommandRequest &request) -> std::optional<CommandResult> {
                const QString shown = request.command.display();
                if (shown.startsWith("awk") || shown.startsWith("dscl . list"))
                    return CommandResult{0, name + '\n', QString()};
                return CommandResult{0, QString(), QString()};
            });
            // Gives macOS a home directory, since without one its removal would stop early.
            testsupport::writeFile(root, "Users/" + name + "/.profile", "");
            EXPECT_TRUE(User(name).remove());
            const QStringList texts = scripted.texts();
            if (name.contains(' ')) {
                // The listing splits at blanks: such a name is never an account, nothing runs.
                EXPECT_EQ(texts.size(), 1) << name.toStdString();
                continue;
            }
            // Two commands, the listing then the removal.
            ASSERT_EQ(texts.size(), 2) << name.toStdString();
            const QStringList expected =
                os == Os::Linux ? QStringList{"/usr/sbin/userdel", name}
                                : QStringList{"/usr/bin/dscl", ".", "-delete", "/Users/" + name};
            // Splitting the removal text as a shell would must give back the exact arguments, so
            // the name stayed one literal word.
            EXPECT_EQ(generalUtils::shellSplit(texts.at(1)), expected);
        }
    }
}

}  // namespace
