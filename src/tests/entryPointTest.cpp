// Runs the built installer as a user would and checks what the start-up sequence decides.
#include "tests/support/tempRoot.h"
#include "utils/core/fileNameCodec.h"
#include "utils/core/kickstart.h"
#include "utils/core/vexaInstallerVersion.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The outcome of one installer process. status stays -1 when the process did not exit normally,
// for example a crash or a kill after the timeout. out and err hold the captured streams, decoded
// with the local 8-bit codec.
struct InstallerRun {
    int status = -1;
    QString out;
    QString err;
};

// Runs the built binary with the given arguments and LOGNAME set to user. With any name other than
// root, the headless run is refused as a non-root user, even when the test process itself is root.
InstallerRun runInstaller(const QStringList &args, const QString &user = QStringLiteral("root"))
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOGNAME"), user);
    process.setProcessEnvironment(env);
    process.start(testsupport::buildDir() + QStringLiteral("/src/vexaInstaller"), args);
    // Closing stdin gives the installer end-of-file at once, so a prompt cannot leave it waiting
    // for input.
    process.closeWriteChannel();
    // After 60 seconds the process is killed. It then has not exited normally, so its status reads
    // -1.
    if (!process.waitForFinished(60000))
        process.kill();
    // A crashed or killed process maps to -1, which no test expects, so such a run always fails
    // its status check.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// --version prints exactly the build's VERSION_STRING and a newline on stdout, and nothing else.
TEST(EntryPoint, VersionAndHelpEndWithStatusZero)
{
    const InstallerRun version = runInstaller({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, VERSION_STRING + QLatin1Char('\n')) << "the version the build defines";
    const InstallerRun help = runInstaller({QStringLiteral("-h")});
    EXPECT_EQ(help.status, 0);
    // Help goes to stdout, not stderr, and opens with the usage header.
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: \nvexaInstaller [options]")));
}

// --upgrade is given no manifest argument, so parsing fails with status 2 and the usage plus the
// error go to stderr.
TEST(EntryPoint, ParseErrorsPrintTheUsageAndEndWithStatusTwo)
{
    const InstallerRun run = runInstaller({QStringLiteral("--nogui"), QStringLiteral("--upgrade")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Usage: ")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("error: --upgrade option requires 1 argument")));
}

// The manifest holds only a version line. With LOGNAME alice, the run ends with status 1 and
// exactly the root message, so the manifest's content is never judged.
TEST(EntryPoint, HeadlessRunRefusesAnOrdinaryUser)
{
    QTemporaryDir root;
    const QString manifest = testsupport::writeFile(root, QStringLiteral("r.vmf"), "version = '7.5-1'\n");
    const InstallerRun run = runInstaller({QStringLiteral("--upgrade"), manifest}, QStringLiteral("alice"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, QStringLiteral("\n**You must run this program as root or sudo.\n\n"));
}

// install_components is stored as the text of a list. One holding a number is refused with status
// 2, and the message names the kickstart's path.
TEST(EntryPoint, AKickstartWithAnUnreadableComponentListEndsWithStatusTwo)
{
    QTemporaryDir root;
    const QString vks = testsupport::writeFile(
        root, QStringLiteral("farm.vks"),
        kickstart::dumpPickle({{QStringLiteral("install_components"), QStringLiteral("['vexa-core', 1]")},
                               {QStringLiteral("selected_component_group"), QStringLiteral("c")}}));
    const InstallerRun run = runInstaller({vks});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, QStringLiteral("Cannot use kickstart file '%1': the value of 'install_components' is "
                                      "not a list of component names\n").arg(vks));
}

// A kickstart is named by the bytes of its file name, whatever the locale makes of them.
TEST(EntryPoint, AKickstartNameThatIsNotUtf8IsFound)
{
    // Skipped where fileNameCodec cannot be installed, so the test never runs with a codec that
    // would change the name's bytes.
    if (!fileNameCodec::installable())
        GTEST_SKIP() << "Qt 6 reads every file name and argument as UTF-8 and takes no codec for them";
    fileNameCodec::install();  // so that QProcess passes the name's own bytes
    QTemporaryDir root;
    const struct {
        const char *name;
        QString components;
        int status;
        QString err;  // %1: the kickstart's path
    } cases[] = {
        {"usable: reaches the root check", QStringLiteral("['vexa-core']"), 1,
         QStringLiteral("\n**You must run this program as root or sudo.\n\n")},
        {"unusable: refused by name", QStringLiteral("[1]"), 2,
         QStringLiteral("Cannot use kickstart file '%1': the value of 'install_components' is not a list of "
                        "component names\n")},
    };
    // Each case gets its own numbered file, so the O_EXCL create below never meets the previous
    // case's file.
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The path is built from raw bytes and created with POSIX open instead of QFile, so those
        // exact bytes reach the file system.
        const QByteArray path = QFile::encodeName(root.path()) + "/farm-\xff\xe9-" + QByteArray::number(++index) + ".vks";
        const QByteArray stream = kickstart::dumpPickle({{QStringLiteral("install_components"), c.components}});
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, stream.constData(), size_t(stream.size())), ssize_t(stream.size()));
        ::close(fd);

        // decodeName under the installed codec lets QProcess encode the same bytes again. The
        // first case reaching the root check (status 1), and the second being refused for its
        // content (status 2), both show the installer found and read the file.
        const InstallerRun run = runInstaller({QFile::decodeName(path)}, QStringLiteral("alice"));
        EXPECT_EQ(run.status, c.status);
        // Only messages that contain %1 get the path filled in; the root message has no
        // placeholder.
        EXPECT_EQ(run.err, c.err.contains(QLatin1String("%1")) ? c.err.arg(QFile::decodeName(path)) : c.err);
    }
}

// --frobnicate=3 does not end this run at parsing: the run still logs its mode and reaches the
// manifest check before failing.
TEST(EntryPoint, HeadlessRunWithoutManifestSaysSoAndFails)
{
    const InstallerRun run = runInstaller({QStringLiteral("--nogui"), QStringLiteral("--frobnicate=3"),
                                  QStringLiteral("-d")});
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("INFO (vexaInstaller:main): Running in non-GUI mode (MainThread)")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("No manifest to work from"))) << run.err.toStdString();
}

// The curses notice is the first thing on stderr, and the run then goes on to the same
// missing-manifest failure as a plain --nogui run.
TEST(EntryPoint, CursesWithoutATerminalSaysSoAndGoesOn)
{
    // Standard output is a pipe here, which cannot carry a curses screen.
    const InstallerRun run = runInstaller({QStringLiteral("--nogui"), QStringLiteral("--curses")});
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("No curses available.\n"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("No manifest to work from"))) << run.err.toStdString();
}

// The log file already holds text, so the test can show that --stderr truncates it rather than
// appending.
TEST(EntryPoint, StderrOptionSendsTheLogToAFile)
{
    QTemporaryDir root;
    const QString logFile = root.filePath(QStringLiteral("installer.log"));
    testsupport::writeFile(root, QStringLiteral("installer.log"), "old contents\n");
    const InstallerRun run = runInstaller({QStringLiteral("--nogui"), QStringLiteral("--conf"),
                                  QStringLiteral("/srv/vx.conf"), QStringLiteral("--stderr"), logFile});
    EXPECT_NE(run.status, 0);
    // With --stderr, nothing at all reaches the real stderr; every log line, including the --conf
    // path, goes to the file.
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    const QString log = QString::fromUtf8(testsupport::readFile(logFile));
    EXPECT_FALSE(log.contains(QStringLiteral("old contents")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO: using vx.conf from '/srv/vx.conf'\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO: Running in non-GUI mode\n")));
}

// A --stderr file that cannot be opened is named on the terminal, before anything else runs.
TEST(EntryPoint, StderrFileThatCannotBeOpenedSaysSoAndEndsWithStatusTwo)
{
    QTemporaryDir root;
    // The reasons are the C library's standard strerror texts for ENOENT and EISDIR. stderr must
    // hold only this line, which shows that nothing ran before the open failed.
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {root.filePath(QStringLiteral("missing/installer.log")), QStringLiteral("No such file or directory")},
        {root.path(), QStringLiteral("Is a directory")},
    };
    for (const auto &c : cases) {
        const InstallerRun run = runInstaller({QStringLiteral("--nogui"), QStringLiteral("--stderr"), c.path});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, QStringLiteral("Cannot write '%1': %2\n").arg(c.path, c.reason));
    }
}

// A kickstart whose manifest is a device or a FIFO ends with the reason: nothing is read from it.
TEST(EntryPoint, AManifestThatIsNoRegularFileEndsWithTheReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the headless run needs root";
    QTemporaryDir root;
    const QString fifo = root.filePath(QStringLiteral("farm.vmf"));
    // Reading a FIFO with no writer blocks, and /dev/zero never ends. Both must therefore be
    // refused by their file type before any read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &manifest : {QStringLiteral("/dev/zero"), fifo}) {
        const QString vks = testsupport::writeFile(
            root, QStringLiteral("farm.vks"),
            kickstart::dumpPickle({{QStringLiteral("manifest_file_path"), manifest},
                                   {QStringLiteral("install_components"), QStringLiteral("['vexa-core']")},
                                   {QStringLiteral("selected_component_group"), QStringLiteral("c")}}));
        const QString reportPath = root.filePath(QStringLiteral("report.json"));
        // Run with the default LOGNAME of root, so the run passes the root check and gets as far
        // as the manifest.
        const InstallerRun run = runInstaller({QStringLiteral("--report-json"), reportPath, vks});
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        // The path appears twice, once in the outer "Cannot use manifest" and once in the inner
        // "cannot read manifest".
        const QString reason = QStringLiteral("Cannot use manifest '%1': cannot read manifest '%1': it is not a "
                                              "regular file").arg(manifest);
        EXPECT_TRUE(run.err.contains(reason)) << run.err.toStdString();
        // The report carries the reason as well, for tools that read it instead of the log.
        const QJsonObject report = QJsonDocument::fromJson(testsupport::readFile(reportPath)).object();
        EXPECT_EQ(report.value(QStringLiteral("exit_status")).toInt(), 1);
        // The errors array holds exactly this one reason, so it is recorded once as a run-level
        // error.
        EXPECT_EQ(report.value(QStringLiteral("errors")).toArray(), QJsonArray{reason});
    }
}

}  // namespace

// --write-kickstart writes what the installer reads back as the same choices, and refuses (status 2,
// no file) what a later run could not use.
TEST(EntryPoint, WriteKickstartWritesTheGivenChoices)
{
    QTemporaryDir root;
    const QString vks = root.filePath(QStringLiteral("worker.vks"));
    // Run as alice: writing a kickstart needs no root. Each assignment splits at its first '=', so
    // vx_domain=a=b gives the key vx_domain and the value a=b.
    const InstallerRun run = runInstaller(
        {QStringLiteral("--write-kickstart"), vks, QStringLiteral("install_components=['vexa-core', 'vexa-worker']"),
         QStringLiteral("selected_component_group=w"), QStringLiteral("vx_supervisor=render-sup.example.lan"),
         QStringLiteral("vx_domain=a=b"), QStringLiteral("worker_mode=service")},
        QStringLiteral("alice"));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    const Registration reg = kickstart::readRegistration(vks);
    EXPECT_EQ(reg.value(QStringLiteral("install_components")).toString(), QStringLiteral("['vexa-core', 'vexa-worker']"));
    EXPECT_EQ(reg.value(QStringLiteral("selected_component_group")).toString(), QStringLiteral("w"));
    EXPECT_EQ(reg.value(QStringLiteral("vx_supervisor")).toString(), QStringLiteral("render-sup.example.lan"));
    EXPECT_EQ(reg.value(QStringLiteral("vx_domain")).toString(), QStringLiteral("a=b")) << "only the first '=' splits";
    EXPECT_EQ(reg.value(QStringLiteral("worker_mode")).toString(), QStringLiteral("service"));
    EXPECT_EQ(reg.value(QStringLiteral("uninstall_components")).toString(), QString()) << "keys not given are empty";
    // All 10 kickstart keys are written, and the keys not given are stored as empty strings.
    EXPECT_EQ(reg.size(), 10) << "every kickstart key is written";
}

// Every case also passes vx_domain=a. That is why vx_domain=b in the "key given twice" case
// repeats a key, and every other case has one valid assignment next to the bad one.
TEST(EntryPoint, WriteKickstartRefusesWhatARunCouldNotUse)
{
    const struct {
        const char *name;
        QString assignment;
        QString reason;
    } cases[] = {
        {"no equals sign", QStringLiteral("vx_supervisor"), QStringLiteral("'vx_supervisor' is not key=value")},
        {"empty key", QStringLiteral("=x"), QStringLiteral("'=x' is not key=value")},
        {"unknown key", QStringLiteral("vx_superviser=a"), QStringLiteral("'vx_superviser' is not a kickstart key")},
        {"unreadable list", QStringLiteral("install_components=vexa-core"),
         QStringLiteral("'install_components' is not a component list")},
        {"list holding a number", QStringLiteral("uninstall_components=['vexa-core', 1]"),
         QStringLiteral("'uninstall_components' is not a component list")},
        {"key given twice", QStringLiteral("vx_domain=b"), QStringLiteral("'vx_domain' is given twice")},
        {"unknown worker mode", QStringLiteral("worker_mode=daemon"),
         QStringLiteral("the worker mode 'daemon' is neither 'service' nor 'desktop'")},
        {"resolver neither yes nor no", QStringLiteral("resolve_dependencies=always"),
         QStringLiteral("the value 'always' of resolve_dependencies is neither 'yes' nor 'no'")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString vks = root.filePath(QStringLiteral("farm.vks"));
        const InstallerRun run = runInstaller(
            {QStringLiteral("--write-kickstart"), vks, QStringLiteral("vx_domain=a"), c.assignment});
        EXPECT_EQ(run.status, 2);
        // startsWith allows more text after the reason. The following check shows that no file was
        // left behind, even a partial one.
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("Cannot write kickstart: ") + c.reason)) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(vks));
    }
}

// These choices are valid and only the folder is missing. The failed write still ends with status
// 2 and the same message prefix.
TEST(EntryPoint, WriteKickstartIntoAMissingFolderFailsWithStatusTwo)
{
    QTemporaryDir root;
    const QString vks = root.filePath(QStringLiteral("no/such/folder/farm.vks"));
    const InstallerRun run = runInstaller({QStringLiteral("--write-kickstart"), vks, QStringLiteral("vx_domain=a")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("Cannot write kickstart: "))) << run.err.toStdString();
}
