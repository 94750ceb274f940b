// The read and write test jobs' records, the quoting of chosen paths, and the texts the finished
// page shows before the chooser.
#include "utils/discovery/fileTestJobs.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using fileTestJobs::Shell;

namespace {

// Builds a vx::Host from a map of name, address and properties, the fields the host lookup and the
// worker mode read; properties defaults to empty, which workerMode treats as "service".
vx::Host host(const QString &name, const QString &address, const QString &properties = QString())
{
    return vx::Host({{QStringLiteral("name"), name},
                     {QStringLiteral("address"), address},
                     {QStringLiteral("properties"), properties}});
}

}  // namespace

TEST(FileTestJobs, ReadAndWriteJobsCarryExactlyTheirFields)
{
    // A read job is made for a host name and a write job for an address, so the "hosts" field is
    // shown to take the given text unchanged either way.
    const vx::Job read = fileTestJobs::readJob(QStringLiteral("render-07"), QStringLiteral("alice"),
                                               QStringLiteral("/mnt/share/scene.ma"), Shell::Posix);
    const vx::Job write = fileTestJobs::writeJob(QStringLiteral("10.0.0.7"), QStringLiteral("bob"),
                                                 QStringLiteral("/mnt/share/out"), Shell::Posix);
    // The map each job must equal exactly: a name built from kind and host, the "cmdline"
    // prototype, priority 1, the user, and the command under package.cmdline. Comparing whole maps
    // makes any extra or missing field fail.
    auto expected = [](const char *kind, const char *hostName, const char *user, const char *commandLine) {
        return QVariantMap{
            {QStringLiteral("name"), QStringLiteral("Test (%1) job for %2").arg(QLatin1String(kind), QLatin1String(hostName))},
            {QStringLiteral("prototype"), QStringLiteral("cmdline")},
            {QStringLiteral("hosts"), QString::fromUtf8(hostName)},
            {QStringLiteral("priority"), 1},
            {QStringLiteral("user"), QString::fromUtf8(user)},
            {QStringLiteral("package"), QVariantMap{{QStringLiteral("cmdline"), QString::fromUtf8(commandLine)}}},
        };
    };
    EXPECT_EQ(QVariantMap(read), expected("read", "render-07", "alice", "ls \"/mnt/share/scene.ma\""));
    // A write job targets the fixed file name Vexa_test_file.txt inside the chosen folder, so only
    // the folder path is passed in.
    EXPECT_EQ(QVariantMap(write), expected("write", "10.0.0.7", "bob",
                                           "echo \"This file is writable\" > \"/mnt/share/out/Vexa_test_file.txt\""));
}

TEST(FileTestJobs, CommandsQuoteThePathForEachShell)
{
    struct Row {
        const char *why;
        Shell shell;
        bool write;
        QString path;
        QString expected;
    };
    // POSIX rows expect double quotes with a backslash before $, backtick, double quote and
    // backslash, e.g. "/x/$HOME" gives "/x/\$HOME". A trailing slash on a folder yields no doubled
    // slash. Windows rows keep backslashes as they are, and each percent sign is put outside the
    // quotes with a caret so cmd does not expand %PATH%.
    const QList<Row> rows{
        {"posix read", Shell::Posix, false, "/a b/c", "ls \"/a b/c\""},
        {"posix specials escaped", Shell::Posix, false, "/x/$HOME`id`\"q\\", "ls \"/x/\\$HOME\\`id\\`\\\"q\\\\\""},
        {"posix folder with trailing slash", Shell::Posix, true, "/out dir/",
         "echo \"This file is writable\" > \"/out dir/Vexa_test_file.txt\""},
        {"windows read", Shell::WindowsCmd, false, "S:\\proj files\\a.txt", "dir \"S:\\proj files\\a.txt\""},
        {"windows write", Shell::WindowsCmd, true, "S:\\out dir",
         "echo \"This file is writable\" > \"S:\\out dir\\Vexa_test_file.txt\""},
        {"windows percent kept literal", Shell::WindowsCmd, false, "S:\\%PATH%", "dir \"S:\\\"^%\"PATH\"^%\"\""},
    };
    for (const Row &row : rows) {
        const QString command = row.write ? fileTestJobs::writeCommand(row.path, row.shell)
                                          : fileTestJobs::readCommand(row.path, row.shell);
        EXPECT_EQ(command, row.expected) << row.why;
    }
}

// The quoted path, given to a real POSIX shell, is one argument holding exactly the chosen text.
TEST(FileTestJobs, PosixShellSeesTheQuotedPathAsOneUnchangedArgument)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("ran"));
    // The paths hold command substitutions that would create the marker file, a sequence that
    // closes the quote and runs a command, and variable and history references; the final check
    // shows none of them ran.
    const QStringList paths{
        QStringLiteral("/a b/c d"),
        QStringLiteral("/x/$(touch %1)").arg(marker),
        QStringLiteral("/x/`touch %1`").arg(marker),
        QStringLiteral("/x/\"; touch %1; echo \"").arg(marker),
        QStringLiteral("/x/back\\slash\\\" -- ' ;"),
        QStringLiteral("/x/$HOME ${PATH} !!"),
    };
    for (const QString &path : paths) {
        QProcess shell;
        // printf prints the argument, a bar, then the literal "end". The output equals path +
        // "|end" only if the shell passed the path as one unchanged word: a path split into two
        // words would make printf repeat its format and print extra text.
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("printf '%s|%s' ") + fileTestJobs::quotedPath(path, Shell::Posix)
                                               + QStringLiteral(" end")});
        // A five-second limit, so a hung shell fails the test instead of blocking it.
        ASSERT_TRUE(shell.waitForFinished(5000));
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), path + QStringLiteral("|end"));
    }
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(FileTestJobs, ThisHostIsTheFirstMatchingByNameOrAddress)
{
    const QList<vx::Host> hosts{host("a", "10.0.0.1"), host("me", "10.0.0.2"), host("b", "10.0.0.3")};
    EXPECT_EQ(fileTestJobs::findThisHost(hosts, "me", {})->value("address").toString(), "10.0.0.2");
    EXPECT_EQ(fileTestJobs::findThisHost(hosts, "other", {"10.0.0.3", "10.0.0.1"})->value("name").toString(), "a");
    EXPECT_FALSE(fileTestJobs::findThisHost(hosts, "other", {"10.0.0.9"}).has_value());
    // An empty name with no addresses matches nothing, even a host whose own name is empty.
    EXPECT_FALSE(fileTestJobs::findThisHost({host("", "10.0.0.5")}, "", {}).has_value());
}

TEST(FileTestJobs, WorkerModeComesFromThePropertiesElseService)
{
    struct Row {
        const char *properties;
        const char *mode;
    };
    // Properties are comma-separated key=value pairs, and a blank after a comma is allowed. Text
    // that is not such a list, or a list with any item lacking "=", falls back to "service", even
    // when a valid worker_mode entry comes before it.
    const Row rows[]{
        {"", "service"},
        {"host.worker_mode=desktop", "desktop"},
        {"a=1,host.worker_mode=service,b=2", "service"},
        {"a=1, host.worker_mode=desktop", "desktop"},
        {"not properties", "service"},
        {"host.worker_mode=desktop,broken", "service"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(fileTestJobs::workerMode(host("me", "1.2.3.4", row.properties)), QString::fromUtf8(row.mode))
            << row.properties;
}

TEST(FileTestJobs, ExplanationFollowsTheWorkerModeAndItsExecutionMode)
{
    // In service mode with proxy execution, the text names the configured proxy_account, or
    // 'vexaproxy' when none is given. With no execution mode, or "user", it names the submitting
    // user. Desktop mode names the logged-in user whatever the config says.
    const QString proxy = fileTestJobs::explanation(
        "service", {{"proxy_execution_mode", "proxy"}, {"proxy_account", "farmrunner"}}, "alice");
    EXPECT_TRUE(proxy.startsWith("the worker will run jobs as the proxy user 'farmrunner', which will not necessarily log in."));
    EXPECT_TRUE(fileTestJobs::explanation("service", {{"proxy_execution_mode", "proxy"}}, "alice").contains("'vexaproxy'"));
    for (const QVariantMap &config : {QVariantMap(), QVariantMap{{"proxy_execution_mode", "user"}}}) {
        const QString asUser = fileTestJobs::explanation("service", config, "alice");
        EXPECT_TRUE(asUser.startsWith("the worker will run jobs as and inherit the permissions of the submitting user "
                                      "(which, for this test, is 'alice')."))
            << asUser.toStdString();
    }
    EXPECT_TRUE(fileTestJobs::explanation("desktop", {{"proxy_execution_mode", "proxy"}}, "alice")
                    .startsWith("the worker will run jobs as and inherit the permissions of the logged in user."));
}

TEST(FileTestJobs, PermissionsTextNamesTheModeAndEndsWithTheRequest)
{
    // The explanation follows "therefore " and is followed by a blank line before the request. The
    // read text asks for an existing file; the write text ends by asking for a directory.
    const QString read = fileTestJobs::permissionsText("desktop", "EXPLAINED. ", fileTestJobs::Kind::Read);
    EXPECT_TRUE(read.startsWith("Vexa is designed to work with a central file server."));
    EXPECT_TRUE(read.contains("same path per operating system. \nThis worker is running in desktop mode, therefore EXPLAINED. \n\n"
                              "In the following dialog, please select any existing file"));
    const QString write = fileTestJobs::permissionsText("service", "E", fileTestJobs::Kind::Write);
    EXPECT_TRUE(write.endsWith("please select a DIRECTORY on your central file server to which we can write a file to "
                               "test write access by this worker with the currently selected execution mode."));
}
