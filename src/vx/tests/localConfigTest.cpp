// updatelocalconfig against the scripted core: the template it reads, the settings it asks the core
// to lay out (emptied keys removed), the file it writes, and the macOS write through authopen.
#include "fakeCore.h"

#include "tests/support/recordingRunner.h"
#include "tests/support/tempRoot.h"
#include "utils/base/shellQuoting.h"
#include "utils/base/platform.h"
#include "vx/configFileWriting.h"
#include "vx/configOperations.h"
#include "vx/constants.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LocalConfig : public ::testing::Test {
protected:
    // Each test gets its own temporary folder. SetUp answers "constants" so that the default
    // config path is vx.conf inside that folder, and reloads the constants to take that path in.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("vx.conf"));
        fakecore::reset();
        fakecore::answer(QStringLiteral("constants"),
                         QVariantMap{{"VX_API_XML", 2}, {"VX_API_BINARY", 1}, {"VX_TIME_EPOCH_OFFSET", 946702800},
                                     {"VX_CLIENT_DEFAULT_CONF", path}});
        vx::detail::reloadConstants();
        // The second reset clears the "constants" answer and call record after the reload has read
        // them. callsOf then sees only the calls made by the test.
        fakecore::reset();
    }
    void TearDown() override
    {
        // Resetting before the reload means later tests do not read this fixture's "constants"
        // answer.
        fakecore::reset();
        vx::detail::reloadConstants();
    }

    QVariantList configDictToStrArguments()
    {
        // Exactly one layout call is expected. With none, an empty list is returned, so callers
        // that check size or use value() do not index past the end.
        const QList<fakecore::Call> calls = fakecore::callsOf(QStringLiteral("configDictToStr"));
        EXPECT_EQ(calls.size(), 1);
        return calls.isEmpty() ? QVariantList() : calls.first().arguments;
    }

    QTemporaryDir dir;
    QString path;
};

}  // namespace

TEST_F(LocalConfig, MergesIntoCurrentSettingsDropsEmptiedKeysAndWritesTheCoresText)
{
    // The file holds the template text. The "localconfig" answer below stands for the current
    // settings, and the two differ on purpose.
    testsupport::writeFile(dir, QStringLiteral("vx.conf"), "# farm\nvx_domain = old\n");
    fakecore::answer(QStringLiteral("localconfig"),
                     QVariantMap{{"vx_domain", "old"}, {"worker_cpus", "4"}, {"stale", ""}});
    fakecore::answer(QStringLiteral("configDictToStr"), QStringLiteral("# farm\nvx_supervisor = 10.0.0.5\n"));

    // In the current settings vx_domain = old, worker_cpus = 4 and stale = "". Merging the request
    // drops vx_domain, which was emptied. worker_cpus becomes the text "8". stale, already empty,
    // is dropped as well. The merged map and the file's old text go to the core, and the core's
    // answer is written out byte for byte.
    EXPECT_TRUE(vx::updatelocalconfig({{"vx_supervisor", "10.0.0.5"}, {"vx_domain", ""}, {"worker_cpus", 8}}));

    const QVariantList arguments = configDictToStrArguments();
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(arguments.at(0).toMap(), (QVariantMap{{"vx_supervisor", "10.0.0.5"}, {"worker_cpus", "8"}}));
    EXPECT_EQ(arguments.at(1).toString(), QStringLiteral("# farm\nvx_domain = old\n"));
    EXPECT_EQ(testsupport::readFile(path), QByteArray("# farm\nvx_supervisor = 10.0.0.5\n"));
}

TEST_F(LocalConfig, MissingFileHasAnEmptyTemplate)
{
    fakecore::answer(QStringLiteral("configDictToStr"), QStringLiteral("vx_domain = farm\n"));
    EXPECT_TRUE(vx::updatelocalconfig({{"vx_domain", "farm"}}));
    // With no file, the template passed to the core is an empty QString.
    EXPECT_EQ(configDictToStrArguments().value(1).toString(), QString());
    EXPECT_EQ(testsupport::readFile(path), QByteArray("vx_domain = farm\n"));
}

TEST_F(LocalConfig, FailuresAnswerFalseAndLeaveTheFile)
{
    testsupport::writeFile(dir, QStringLiteral("vx.conf"), "vx_domain = old\n");
    // The core refuses the layout, so updatelocalconfig answers false and the old bytes stay in
    // place.
    fakecore::fail(QStringLiteral("configDictToStr"), QStringLiteral("a key must be one word"));
    EXPECT_FALSE(vx::updatelocalconfig({{"bad key", "x"}}));
    EXPECT_EQ(testsupport::readFile(path), QByteArray("vx_domain = old\n"));
}

TEST_F(LocalConfig, UnwritablePlaceAnswersFalse)
{
    // The config path is moved under folders that do not exist, so the write fails after the
    // layout succeeds.
    fakecore::answer(QStringLiteral("constants"),
                     QVariantMap{{"VX_API_XML", 2}, {"VX_API_BINARY", 1}, {"VX_TIME_EPOCH_OFFSET", 946702800},
                                 {"VX_CLIENT_DEFAULT_CONF", dir.filePath(QStringLiteral("missing/dir/vx.conf"))}});
    vx::detail::reloadConstants();
    fakecore::answer(QStringLiteral("configDictToStr"), QStringLiteral("vx_domain = farm\n"));
    EXPECT_FALSE(vx::updatelocalconfig({{"vx_domain", "farm"}}));
}

TEST_F(LocalConfig, UnreadableTemplateAnswersFalse)
{
    // A directory in place of the file exists but cannot be read as text.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("vx.conf")));
    fakecore::answer(QStringLiteral("configDictToStr"), QStringLiteral("vx_domain = farm\n"));
    EXPECT_FALSE(vx::updatelocalconfig({{"vx_domain", "farm"}}));
    // A template that cannot be read stops the update before the core is asked for a layout.
    EXPECT_TRUE(fakecore::callsOf(QStringLiteral("configDictToStr")).isEmpty());
}

TEST_F(LocalConfig, MacOSWritesThroughAuthopenWithTheTextOnStandardInput)
{
    // On macOS, with auth left at its default, the text is written through one shell command. The
    // library does not write the file itself.
    platform::ScopedOverride mac(platform::Os::MacOS);
    fakecore::answer(QStringLiteral("configDictToStr"), QStringLiteral("vx_domain = it's\n"));
    RecordingRunner runner;
    QByteArray seenInput;
    runner.answer([&seenInput](const CommandRequest &request) -> std::optional<CommandResult> {
        // The text reaches authopen through the shell's redirection from a temporary file.
        const QStringList words = generalUtils::shellSplit(request.command.text);
        const int redirect = words.indexOf(QStringLiteral("<"));
        if (redirect >= 0 && redirect + 1 < words.size())
            seenInput = testsupport::readFile(words.at(redirect + 1));
        return CommandResult{0, QString(), QString()};
    });
    ScopedRunner guard(runner);

    EXPECT_TRUE(vx::updatelocalconfig({{"vx_domain", "it's"}}));

    const QStringList texts = runner.texts();
    ASSERT_EQ(texts.size(), 1);
    const QStringList words = generalUtils::shellSplit(texts.at(0));
    // The six words are authopen, -w, -c, the path, "<" and the temporary file.
    ASSERT_EQ(words.size(), 6);
    EXPECT_EQ(words.mid(0, 4), (QStringList{"/usr/libexec/authopen", "-w", "-c", path}));
    EXPECT_EQ(words.at(4), QStringLiteral("<"));
    // The apostrophe in the value arrives unchanged, because the text travels in a file and not on
    // the command line.
    EXPECT_EQ(seenInput, QByteArray("vx_domain = it's\n"));
    EXPECT_FALSE(QFile::exists(path));  // authopen wrote it, not the library
}

TEST_F(LocalConfig, MacOSAuthopenFailureAnswersFalse)
{
    platform::ScopedOverride mac(platform::Os::MacOS);
    fakecore::answer(QStringLiteral("configDictToStr"), QStringLiteral("vx_domain = farm\n"));
    RecordingRunner runner;
    // A nonzero exit code makes the update answer false after a single attempt.
    runner.setDefault(CommandResult{1, QString(), QStringLiteral("authorization failed")});
    ScopedRunner guard(runner);
    EXPECT_FALSE(vx::updatelocalconfig({{"vx_domain", "farm"}}));
    EXPECT_EQ(runner.texts().size(), 1);
}

TEST_F(LocalConfig, WithoutAuthOrOffMacOSTheFileIsWrittenPlainly)
{
    fakecore::answer(QStringLiteral("configDictToStr"), QStringLiteral("vx_domain = farm\n"));
    RecordingRunner runner;
    ScopedRunner guard(runner);
    for (platform::Os os : {platform::Os::MacOS, platform::Os::Linux, platform::Os::Windows}) {
        // The file is removed before each pass, so each pass must write it again itself.
        QFile::remove(path);
        platform::ScopedOverride override(os);
        // auth is off only on macOS, so the passes cover macOS without auth and Linux and Windows
        // with auth. All three write the file directly, and the runner sees no command.
        const bool auth = os != platform::Os::MacOS;
        EXPECT_TRUE(vx::updatelocalconfig({{"vx_domain", "farm"}}, auth)) << platform::name(os).toStdString();
        EXPECT_EQ(testsupport::readFile(path), QByteArray("vx_domain = farm\n")) << platform::name(os).toStdString();
    }
    EXPECT_TRUE(runner.texts().isEmpty());
}

// A service may read vx.conf through its group: the rewrite keeps the group as it keeps the mode.
TEST_F(LocalConfig, RewriteKeepsTheFilesGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving vx.conf to another group needs root";
    // The file is given to a system group, trying "nogroup" first and then "daemon".
    const group *service = ::getgrnam("nogroup");
    if (!service)
        service = ::getgrnam("daemon");
    ASSERT_NE(service, nullptr);
    testsupport::writeFile(dir, QStringLiteral("vx.conf"), "vx_domain = old\n");
    const QByteArray name = QFile::encodeName(path);
    // uid_t(-1) leaves the owner unchanged and sets only the group.
    ASSERT_EQ(::chown(name.constData(), uid_t(-1), service->gr_gid), 0);
    ASSERT_EQ(::chmod(name.constData(), 0640), 0);
    fakecore::answer(QStringLiteral("configDictToStr"), QStringLiteral("vx_domain = farm\n"));

    EXPECT_TRUE(vx::updatelocalconfig({{"vx_domain", "farm"}}));
    struct stat info {};
    ASSERT_EQ(::stat(name.constData(), &info), 0);
    EXPECT_EQ(info.st_gid, service->gr_gid);
    // Masking with 07777 compares only the permission bits (and setuid, setgid and sticky bits),
    // not the file type bits.
    EXPECT_EQ(info.st_mode & 07777, mode_t(0640));
    EXPECT_EQ(testsupport::readFile(path), QByteArray("vx_domain = farm\n"));
}

TEST(ConfigFileReplacement, PutsANewFileInPlaceKeepingTheModeAndLeavesTheOldOneWholeOnFailure)
{
    QTemporaryDir dir;
    const QString path = testsupport::writeFile(dir, QStringLiteral("vx.conf"), "vx_domain = old\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    // A reader that has the old file open keeps reading the old text: the new one is another file
    // renamed over it, never the old one rewritten in place.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    // replaceConfigBytes answers std::nullopt on success, or an error message otherwise.
    EXPECT_EQ(vx::detail::replaceConfigBytes(path, "vx_domain = new\n"), std::nullopt);

    EXPECT_EQ(reader.readAll(), QByteArray("vx_domain = old\n"));
    EXPECT_EQ(testsupport::readFile(path), QByteArray("vx_domain = new\n"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Hidden files are listed too, so a temporary file left behind next to vx.conf would fail this
    // check.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("vx.conf")});

    // A folder that is not there takes no file: the error says why.
    const std::optional<QString> error =
        vx::detail::replaceConfigBytes(dir.filePath(QStringLiteral("missing/vx.conf")), "x\n");
    // An error must come back with text that says why, not as an empty message.
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isEmpty());
}
