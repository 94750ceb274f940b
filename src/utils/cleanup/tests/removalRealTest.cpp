// The clean-up on this machine (root only, Linux): the product's service accounts made for the
// test are removed, and the log and install folders made for the test go without following a
// planted link. A test whose account or folder already exists here is skipped: the machine's own
// are never touched, and what a test made is gone afterwards.
#include "utils/cleanup/removalActions.h"

#include "tests/support/tempRoot.h"
#include "utils/base/commandRunner.h"
#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "utils/platform/folderRemoval.h"
#include "utils/programs/userUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>

namespace {

using platform::Os;

bool run(const QStringList &args)
{
    const auto result =
        ProcessCommandRunner().run(CommandRequest{Command::fromArgs(args), false, false, std::nullopt, false});
    return result && result->status == 0;
}

bool accountExists(const QString &name)
{
    return run({QStringLiteral("id"), QStringLiteral("-u"), name});
}

bool present(const QString &path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

bool canChangeTheMachine()
{
    return ::geteuid() == 0 && platform::current() == Os::Linux && QFileInfo::exists("/usr/sbin/useradd");
}

struct AccountCase {
    const char *name;
    std::function<removalActions::Result()> remove;
};

// Test names and failure messages show the case by its name.
void PrintTo(const AccountCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServiceAccountRemoval : public ::testing::TestWithParam<AccountCase> {
protected:
    void SetUp() override
    {
        if (!canChangeTheMachine())
            GTEST_SKIP() << "needs root on Linux with useradd";
        if (accountExists(name()))
            GTEST_SKIP() << "this machine has its own " << GetParam().name << " account";
    }
    void TearDown() override
    {
        // Whatever the test did, the account it made is gone afterwards.
        if (accountExists(name()))
            run({QStringLiteral("userdel"), name()});
    }
    QString name() const { return QString::fromUtf8(GetParam().name); }
};

TEST_P(ServiceAccountRemoval, RemovesTheAccount)
{
    ASSERT_TRUE(run({QStringLiteral("useradd"), QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                     QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), name()}));
    ASSERT_TRUE(User::users().contains(name()));
    vlog::Capture log;
    const removalActions::Result result = GetParam().remove();
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.label, QStringLiteral("'%1' user successfuly removed").arg(name()));
    EXPECT_TRUE(log.contains(QStringLiteral("Removing %1: True").arg(name())));
    EXPECT_FALSE(accountExists(name()));
}

TEST_P(ServiceAccountRemoval, AnAccountThatIsNotThereCountsAsRemoved)
{
    const removalActions::Result result = GetParam().remove();
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.label, QStringLiteral("'%1' user successfuly removed").arg(name()));
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, ServiceAccountRemoval,
    ::testing::Values(AccountCase{"vexasupe", removalActions::removeVexasupeAccount},
                      AccountCase{"vexaproxy", removalActions::removeVexaproxyAccount}),
    [](const auto &info) { return std::string(info.param.name); });

// A folder of the machine made for the test, with logs and a link planted to a throw-away folder
// outside it, whose file must survive.
class MachineFolder : public ::testing::Test {
protected:
    // Skips unless the folder (and, when given, the first folder of its path the test would
    // create) is absent.
    void prepare(const QString &folder, const QString &firstMade)
    {
        if (!canChangeTheMachine())
            GTEST_SKIP() << "needs root on Linux";
        if (present(firstMade))
            GTEST_SKIP() << "this machine has " << firstMade.toStdString();
        firstMade_ = firstMade;
        ASSERT_TRUE(outside_.isValid());
        testsupport::writeFile(outside_, QStringLiteral("keep"), "precious");
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/jobs/7")));
        QFile log(folder + QStringLiteral("/jobs/7/frame.log"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QFile::link(outside_.path(), folder + QStringLiteral("/jobs/escape")));
        ASSERT_TRUE(QFile::link(outside_.filePath(QStringLiteral("keep")), folder + QStringLiteral("/keep-link")));
    }
    void TearDown() override
    {
        if (!firstMade_.isEmpty())
            folderRemoval::removeTree(firstMade_);
    }
    void expectOutsideIntact() const
    {
        EXPECT_EQ(testsupport::readFile(outside_.filePath(QStringLiteral("keep"))), QByteArray("precious"));
    }

    QTemporaryDir outside_;
    QString firstMade_;
};

TEST_F(MachineFolder, TheLogFolderGoesAndWhatItLinksToStays)
{
    prepare(QStringLiteral("/var/spool/vexa"), QStringLiteral("/var/spool/vexa"));
    if (IsSkipped() || HasFatalFailure())
        return;
    const removalActions::Result result = removalActions::removeLogs(Os::Linux);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.label, QStringLiteral("Local logs removed."));
    EXPECT_FALSE(present(QStringLiteral("/var/spool/vexa")));
    expectOutsideIntact();
}

TEST_F(MachineFolder, ALogFolderThatIsALinkLosesOnlyTheLink)
{
    if (!canChangeTheMachine())
        GTEST_SKIP() << "needs root on Linux";
    if (present(QStringLiteral("/var/spool/vexa")))
        GTEST_SKIP() << "this machine has /var/spool/vexa";
    firstMade_ = QStringLiteral("/var/spool/vexa");
    testsupport::writeFile(outside_, QStringLiteral("keep"), "precious");
    ASSERT_TRUE(QFile::link(outside_.path(), firstMade_));
    EXPECT_TRUE(removalActions::removeLogs(Os::Linux).succeeded);
    EXPECT_FALSE(present(firstMade_));
    expectOutsideIntact();
}

TEST_F(MachineFolder, TheInstallFolderGoesAndWhatItLinksToStays)
{
    prepare(QStringLiteral("/usr/local/zmt/vexa"), QStringLiteral("/usr/local/zmt"));
    if (IsSkipped() || HasFatalFailure())
        return;
    vlog::Capture log;
    const removalActions::Result result = removalActions::removeVxdir(Os::Linux);
    EXPECT_TRUE(result.succeeded);
    EXPECT_FALSE(present(QStringLiteral("/usr/local/zmt/vexa")));
    EXPECT_TRUE(QFileInfo(QStringLiteral("/usr/local/zmt")).isDir()) << "only the product's own folder goes";
    EXPECT_TRUE(log.contains(QStringLiteral("...Removed /usr/local/zmt/vexa")));
    expectOutsideIntact();
}

}  // namespace
