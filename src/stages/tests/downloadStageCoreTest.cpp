// The download core the headless stage and the download page share: one worker per component,
// aimed at the component's package file in the storage directory, and the page's cancel reaching
// every worker, the lists of an upgrade or removal from what is installed, and the files a retry
// must fetch again.
#include "stages/downloadAndVerifyBase.h"

#include "utils/core/registration.h"
#include "utils/programs/tests/programTestFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class RecordingDownloadStage : public QObject, public DownloadAndVerifyBase {
protected:
    QObject *receiver() override { return this; }
    void updateDataTransferProgress(qint64, qint64, const QString &) override {}
    void errorMessage(const QString &) override {}
    void downloadComplete(bool, const QString &, const QString &, const QString &) override {}
};

// vexa-core with an MD5 digest, vexa-worker with None.
QList<moduleUtils::Component> components()
{
    const auto manifest = moduleUtils::parseManifest(
        QStringLiteral("version = '7.5-1'\nall_components = {'K': [\n"
                       "{'name': 'vexa-core', 'url': 'http://127.0.0.1:9/pkgs/vexa-core_7.5-1_amd64.deb?mirror=2',"
                       " 'md5': '0123456789abcdef0123456789abcdef'},\n"
                       "{'name': 'vexa-worker', 'url': 'http://127.0.0.1:9/pkgs/vexa-worker_7.5-1_amd64.deb',"
                       " 'md5': None}]}\n"),
        QStringLiteral("farm.vmf"));
    return manifest->componentRecords(QStringLiteral("K"));
}

TEST(DownloadStageCore, QueuesOneWorkerPerComponentForItsPackageFile)
{
    QTemporaryDir root;
    RecordingDownloadStage stage;
    StageSelection selection;
    // The storage directory sits below the temporary root but is never created here. Each worker's
    // output path is this directory joined with the package file name.
    selection.local_storage_directory = root.filePath(QStringLiteral("Debian-12-amd64"));
    stage.setSelection(selection);

    // Each call builds and queues a new worker and returns a pointer to it. at(0) is vexa-core and
    // at(1) is vexa-worker, in manifest order.
    HttpWorker *core = stage.addComponentToHttpQueue(components().at(0));
    HttpWorker *worker = stage.addComponentToHttpQueue(components().at(1));

    // The widget name is "component_" followed by the component name. latestWorker looks workers
    // up by this key.
    EXPECT_EQ(core->widgetName(), QStringLiteral("component_vexa-core"));
    // The file name is the last segment of the URL path with the query dropped:
    // ".../pkgs/vexa-core_7.5-1_amd64.deb?mirror=2" becomes "vexa-core_7.5-1_amd64.deb".
    EXPECT_EQ(core->outputPath(), selection.local_storage_directory + QStringLiteral("/vexa-core_7.5-1_amd64.deb"));
    EXPECT_EQ(core->md5(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(worker->md5(), std::nullopt) << "a component without a digest is fetched unchecked";
    // Both workers stay queued, and takeNoWait hands back the first one added, so the queue is
    // first in, first out.
    EXPECT_EQ(stage.http_queue()->size(), 2);
    EXPECT_EQ(stage.http_queue()->takeNoWait(), core);
}

// No selection is set here, so cancelling needs only the workers already queued.
TEST(DownloadStageCore, CancelAbortsEveryQueuedDownload)
{
    RecordingDownloadStage stage;
    HttpWorker *core = stage.addComponentToHttpQueue(components().at(0));
    HttpWorker *worker = stage.addComponentToHttpQueue(components().at(1));
    // Checks that the flag starts clear, so the later true result can only come from
    // cancelDownloads.
    ASSERT_FALSE(core->cancelRequested());

    stage.cancelDownloads();

    EXPECT_TRUE(core->cancelRequested());
    EXPECT_TRUE(worker->cancelRequested());
}

// A selection over a manifest of three components, packages stored below the root.
class DownloadCoreTest : public ProgramTest {
protected:
    // Sets the stage's selection over three components that carry no digests. Packages live in
    // root/K, the directory stored() writes to. The group and install list are the caller's.
    void select(RecordingDownloadStage &stage, const QString &group, const QStringList &install)
    {
        StageSelection selection;
        selection.manifest = moduleUtils::parseManifest(
            QStringLiteral("version = '7.5-1'\nall_components = {'K': [\n"
                           "{'name': 'vexa-core', 'url': 'http://dl.test/vexa-core.deb'},\n"
                           "{'name': 'vexa-supervisor', 'url': 'http://dl.test/vexa-supervisor.deb'},\n"
                           "{'name': 'vexa-worker', 'url': 'http://dl.test/vexa-worker.deb'}]}\n"),
            QStringLiteral("farm.vmf"));
        selection.selected_manifest_os_key = QStringLiteral("K");
        selection.local_storage_directory = root.filePath(QStringLiteral("K"));
        selection.selected_component_group = group;
        selection.install_components = install;
        stage.setSelection(selection);
    }
    // Scripts one dpkg-query answer for each of the three components. A listed name reports
    // "install ok installed 7.4-2" with exit 0. Any other name exits 1 with "no packages found",
    // so it counts as not installed.
    void installed(const QStringList &names)
    {
        for (const char *name : {"vexa-core", "vexa-supervisor", "vexa-worker"}) {
            const QString component = QLatin1String(name);
            runner.answer(QStringList{"/usr/bin/dpkg-query", "-W", "-f=${Status} ${Version}\\n", component},
                          names.contains(component) ? CommandResult{0, "install ok installed 7.4-2\n", {}}
                                                    : CommandResult{1, {}, "no packages found"});
        }
    }
    // Creates an empty package file named after the component, the same name the manifest URLs end
    // in. Opening it write-only is enough to create it.
    void stored(const QString &name)
    {
        QDir().mkpath(root.filePath(QStringLiteral("K")));
        QFile file(root.filePath(QStringLiteral("K/") + name + QStringLiteral(".deb")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
};

TEST_F(DownloadCoreTest, UpgradeAndRemovalListsComeFromWhatIsInstalled)
{
    // Pins the platform to Linux so that the scripted dpkg-query answers are the ones the stage
    // asks for.
    platform::ScopedOverride os(platform::Os::Linux);
    debian();
    installed({QStringLiteral("vexa-core"), QStringLiteral("vexa-worker")});
    // Both groups start from an empty install list, so every name in these lists comes from the
    // installed answers. vexa-supervisor is never listed because its query exits 1. Group "u"
    // reinstalls and removes what is there, while "n" only removes it.
    const struct {
        const char *group;
        QStringList install;
        QStringList uninstall;
    } cases[] = {
        {"u", {"vexa-core", "vexa-worker"}, {"vexa-core", "vexa-worker"}},
        {"n", {}, {"vexa-core", "vexa-worker"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.group);
        // Each case gets a fresh stage, so no selection or result carries over between groups.
        RecordingDownloadStage stage;
        select(stage, QLatin1String(c.group), {});
        const DownloadAndVerifyBase::ComponentLists lists = stage.componentListsFromInstalled();
        EXPECT_EQ(lists.install, c.install);
        EXPECT_EQ(lists.uninstall, c.uninstall);
    }
}

TEST_F(DownloadCoreTest, MissingAndDamagedFilesAreOfferedForARetry)
{
    RecordingDownloadStage stage;
    // All three components are to be installed, but only vexa-core and vexa-worker get files, so
    // vexa-supervisor is the one missing.
    select(stage, QStringLiteral("w"), {QStringLiteral("vexa-core"), QStringLiteral("vexa-supervisor"),
                                        QStringLiteral("vexa-worker")});
    stored(QStringLiteral("vexa-core"));
    stored(QStringLiteral("vexa-worker"));

    // Maps a component name to whether its MD5 passed. vexa-core passed and vexa-worker failed, so
    // only vexa-worker lands in the bad list.
    const QMap<QString, bool> digests{{QStringLiteral("vexa-core"), true}, {QStringLiteral("vexa-worker"), false}};
    const DownloadAndVerifyBase::DownloadProblems problems = stage.findDownloadProblems(digests);

    EXPECT_EQ(problems.missing, QStringList{QStringLiteral("vexa-supervisor")});
    EXPECT_EQ(problems.bad, QStringList{QStringLiteral("vexa-worker")});
    EXPECT_FALSE(problems.empty());
    EXPECT_EQ(problems.message(), QStringLiteral("Missing file for component(s) vexa-supervisor\n\n"
                                                 "The files for these component(s) failed their md5 check: "
                                                 "vexa-worker"));

    // vexa-core has a file but no entry in the new map, and it is still not reported. A component
    // absent from the digest map therefore counts as good, not bad.
    stored(QStringLiteral("vexa-supervisor"));
    const DownloadAndVerifyBase::DownloadProblems retried =
        stage.findDownloadProblems({{QStringLiteral("vexa-worker"), true}});
    EXPECT_TRUE(retried.empty()) << retried.message().toStdString();
}

TEST_F(DownloadCoreTest, OnlyTheComponentsToInstallAreChecked)
{
    RecordingDownloadStage stage;
    // Only vexa-worker is to be installed, and its file exists.
    select(stage, QStringLiteral("w"), {QStringLiteral("vexa-worker")});
    stored(QStringLiteral("vexa-worker"));
    const DownloadAndVerifyBase::DownloadProblems problems =
        stage.findDownloadProblems({{QStringLiteral("vexa-core"), false}});
    EXPECT_TRUE(problems.empty()) << problems.message().toStdString();
    EXPECT_EQ(stage.findDownloadProblems({{QStringLiteral("vexa-worker"), false}}).message(),
              QStringLiteral("The files for these component(s) failed their md5 check: vexa-worker"));
}

// The check made when a worker reports a file done, for a component with an MD5 (and, in one case,
// a SHA-256 too): a file that fails must not stay where the install would take it.
TEST(DownloadStageCore, DownloadedFileCheckKeepsOnlyVerifiedFiles)
{
    const QByteArray content("package bytes\n");
    const QString goodMd5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    const QString goodSha = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    using Check = DownloadAndVerifyBase::DigestCheck;
    // The md5 column is the text the worker reports, and "None" gives NotChecked. A missing file
    // always gives Differs. When a SHA-256 is set on the worker it is checked too, so a good MD5
    // alone does not pass. The "sha256 alone" case shows a good SHA-256 passes even when the MD5
    // text is "None".
    const struct {
        const char *name;
        bool fileThere;
        QString md5;  // what the worker reports; "None" when the manifest gives no digest
        QString sha256;
        Check expected;
    } cases[] = {
        {"matching md5", true, goodMd5, {}, Check::Matches},
        {"wrong md5", true, QStringLiteral("0123456789abcdef0123456789abcdef"), {}, Check::Differs},
        {"missing file", false, goodMd5, {}, Check::Differs},
        {"no digest", true, QStringLiteral("None"), {}, Check::NotChecked},
        {"empty digest matches nothing", true, QString(), {}, Check::Differs},
        {"md5 good but sha256 wrong", true, goodMd5, QString(64, QLatin1Char('0')), Check::Differs},
        {"sha256 alone", true, QStringLiteral("None"), goodSha, Check::Matches},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, so a file left by an earlier case cannot decide a
        // later one.
        QTemporaryDir root;
        RecordingDownloadStage stage;
        StageSelection selection;
        selection.local_storage_directory = root.path();
        stage.setSelection(selection);
        HttpWorker *worker = stage.addComponentToHttpQueue(components().at(0));
        if (!c.sha256.isEmpty())
            worker->setSha256(c.sha256);
        // The output path is an optional. It is present here because a storage directory was
        // selected before the worker was queued.
        const QString path = *worker->outputPath();
        if (c.fileThere) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        EXPECT_EQ(stage.checkDownloadedFile(worker->widgetName(), path, c.md5), c.expected);
        // A file is deleted only when the check gives Differs, so a Matches or NotChecked file
        // stays. A missing file stays missing.
        EXPECT_EQ(QFileInfo::exists(path), c.fileThere && c.expected != Check::Differs)
            << "only a file that passed or was not checked stays";
    }
}

TEST(DownloadStageCore, NoPathIsNotChecked)
{
    RecordingDownloadStage stage;
    HttpWorker *worker = stage.addComponentToHttpQueue(components().at(0));
    // Even with vexa-core's real manifest digest, an empty path is reported as NotChecked rather
    // than Differs.
    EXPECT_EQ(stage.checkDownloadedFile(worker->widgetName(), QString(), *worker->md5()),
              DownloadAndVerifyBase::DigestCheck::NotChecked);
}

TEST(DownloadStageCore, TheLatestWorkerOfAComponentAnswersForIt)
{
    RecordingDownloadStage stage;
    HttpWorker *first = stage.addComponentToHttpQueue(components().at(0));
    // Queuing the same component again makes a second, distinct worker, as a retry would.
    HttpWorker *retry = stage.addComponentToHttpQueue(components().at(0));
    ASSERT_NE(first, retry);
    // The newest worker for a widget name answers for it. A name with no queued worker gives
    // nullptr.
    EXPECT_EQ(stage.latestWorker(QStringLiteral("component_vexa-core")), retry);
    EXPECT_EQ(stage.latestWorker(QStringLiteral("component_vexa-tools")), nullptr);
}

TEST(DownloadStageCore, ListFieldsReadBackToNames)
{
    // Each case pairs a list text with the names it should read back to. A bare string, a
    // non-string element and an unclosed list all read back as empty.
    const struct {
        const char *text;
        QStringList names;
    } cases[] = {
        {"['vexa-core', 'vexa-worker']", {"vexa-core", "vexa-worker"}},
        {"[]", {}},
        {"", {}},
        {"['it\\'s']", {"it's"}},
        {"'vexa-core'", {}},
        {"['vexa-core', 3]", {}},
        {"['vexa-core'", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // value_or turns a failed parse into an empty list, so these cases do not tell "[]" apart
        // from a parse failure.
        EXPECT_EQ(registration::componentNames(QString::fromLatin1(c.text)).value_or(QStringList()), c.names);
    }
    // Holds names with quotes and a line break, the characters componentListText must escape for
    // the names to survive parsing.
    const QStringList names{QStringLiteral("vexa-core"), QStringLiteral("odd 'name'"), QStringLiteral("two\nlines")};
    EXPECT_EQ(registration::componentNames(registration::componentListText(names)), names)
        << "the component page's list text reads back unchanged";
}

TEST_F(DownloadCoreTest, ARetryTakesTheNamedComponentsInManifestOrder)
{
    RecordingDownloadStage stage;
    select(stage, QStringLiteral("w"), {});
    QStringList names;
    // vexa-tools is not in the manifest and is dropped. The rest come back in manifest order, not
    // in the order asked.
    for (const moduleUtils::Component &component :
         stage.componentsNamed({QStringLiteral("vexa-worker"), QStringLiteral("vexa-core"), QStringLiteral("vexa-tools")}))
        names << component.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("vexa-core"), QStringLiteral("vexa-worker")}));
}

}  // namespace
