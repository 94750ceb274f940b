// User against this machine's accounts (root only): a throw-away account made with useradd is
// removed through User, and removed again by the guard whatever the test did.
#include "utils/programs/userUtils.h"

#include "utils/base/commandRunner.h"
#include "utils/base/log.h"
#include "utils/base/platform.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <unistd.h>

using platform::Os;

namespace {

// A real account on this machine, removed through User. Needs root and useradd.
class RealAccount {
public:
    explicit RealAccount(const QString &name)
        : name_(name)
    {
        const auto made = ProcessCommandRunner().run(
            CommandRequest{Command::fromArgs({"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name}),
                           false, false, std::nullopt, false});
        created_ = made && made->status == 0;
    }
    ~RealAccount()
    {
        // Whatever the test did, the account is gone afterwards.
        ProcessCommandRunner().run(CommandRequest{Command::fromArgs({"userdel", name_}), false, false,
                                                  std::nullopt, false});
    }
    bool created() const { return created_; }

private:
    QString name_;
    bool created_ = false;
};

bool accountExists(const QString &name)
{
    const auto result = ProcessCommandRunner().run(
        CommandRequest{Command::fromArgs({"id", "-u", name}), false, false, std::nullopt, false});
    return result && result->status == 0;
}

TEST(UserRealTest, RemovesARealAccount)
{
    if (geteuid() != 0 || !QFileInfo::exists("/usr/sbin/useradd"))
        GTEST_SKIP() << "needs root and useradd";
    platform::ScopedOverride os(Os::Linux);
    const QString name = QStringLiteral("vexazzz%1").arg(getpid() % 100000);
    ASSERT_FALSE(accountExists(name)) << "left over from an earlier run";
    RealAccount account(name);
    ASSERT_TRUE(account.created());
    ASSERT_TRUE(User::users().contains(name));

    EXPECT_TRUE(User(name).remove());
    EXPECT_FALSE(accountExists(name));
    EXPECT_FALSE(User::users().contains(name));
    // Removing it again: it does not exist, which counts as removed.
    vlog::Capture log;
    EXPECT_TRUE(User(name).remove());
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot remove user '%1' as this user does not exist").arg(name)));
}

}  // namespace
