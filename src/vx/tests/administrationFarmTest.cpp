// The administration operations against the sample farm over real loopback sockets: permissions
// that take effect on the next submit, impersonation, refused calls that change nothing, locks seen
// by other clients, stored resources, properties and preferences; and the merge of vxwrk.conf
// through the core we build.
#include "sampleFarmFixture.h"

#include "tests/support/tempRoot.h"
#include "vx/nativeCore.h"
#include "vx/vx.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

namespace {

// The core copies the vxwrk.conf path at load: it must point into a private folder first.
QString privateWorkerConfigPath()
{
    // The function-local static keeps the folder alive until the process ends, so the path stays
    // valid for every test.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vxwrk.conf"));
    // This is set while the namespace-scope constants are initialised, which happens before any
    // test calls into the core.
    qputenv("VX_WORKER_CONF", path.toUtf8());
    return path;
}
// Initialised in declaration order, so VX_WORKER_CONF is already set when
// useBuiltCoreWithPrivateConf runs.
const QString kWorkerConfPath = privateWorkerConfigPath();
const QString kConfPath = testsupport::useBuiltCoreWithPrivateConf();

// Requests name the user of the process (USER); a test acts as another user for a while.
class ActingAs {
public:
    // The previous USER is saved at construction and put back by the destructor. Leaving the scope
    // therefore ends the impersonation, even when a failed ASSERT returns early.
    explicit ActingAs(const QString &user) : m_saved(qgetenv("USER")) { qputenv("USER", user.toUtf8()); }
    ~ActingAs() { qputenv("USER", m_saved); }
    // Copying is forbidden because each copy would put the saved USER back again when destroyed.
    ActingAs(const ActingAs &) = delete;
    ActingAs &operator=(const ActingAs &) = delete;

private:
    QByteArray m_saved;
};

// The sample supervisor's administrator (the default one); the test process runs as root.
const QString kAdmin = QStringLiteral("root");

// A single-worker cmdline job that exits at once. The user key is added only when one is given, so
// without it the request names no user of its own.
QVariantMap cmdline(const QString &worker, const QString &user = QString())
{
    QVariantMap job{{"name", "admin test"}, {"prototype", "cmdline"}, {"hosts", worker},
                    {"package", QVariantMap{{"cmdline", "exit 0"}}}};
    if (!user.isEmpty())
        job.insert(QStringLiteral("user"), user);
    return job;
}

class FarmAdministration : public testsupport::SampleFarmTest {
protected:
    // Submits as the given user; the refusal's text, or "" when the job was stored.
    QString submitAs(const QString &caller, const QVariantMap &job, qint64 *id = nullptr)
    {
        // The acting scope covers only this submit. A refusal is returned as its text, so tests
        // compare messages instead of handling exceptions.
        ActingAs acting(caller);
        try {
            const QList<vx::Job> stored = vx::submit(job);
            // id is written only when exactly one job was stored. Any other count returns a marker
            // text, which can never equal "".
            if (id && stored.size() == 1)
                *id = stored.first().value(QStringLiteral("id")).toLongLong();
            return stored.size() == 1 ? QString() : QStringLiteral("<%1 jobs stored>").arg(stored.size());
        } catch (const vx::SubmitError &error) {
            return error.message();
        }
    }

    bool setusersAs(const QString &caller, const QString &action, const QString &user, const QStringList &names)
    {
        ActingAs acting(caller);
        return vx::setusers(action, user, names);
    }

    // A jobinfo call with no query. Tests compare the count before and after a call to show that a
    // refused submit stored nothing.
    int jobCount() { return vx::jobinfo().size(); }

    QVariantMap workerRecord()
    {
        vx::HostQuery query;
        query.name = farm.workerName();
        const QList<vx::Host> hosts = vx::hostinfo(query);
        // An empty map when the worker is not listed, so later value() lookups give empty values
        // instead of failing.
        return hosts.isEmpty() ? QVariantMap() : QVariantMap(hosts.first());
    }

    // Everything an administrator can change, as other clients see it.
    QVariantList farmState()
    {
        QVariantMap worker = workerRecord();
        // The subjob entries are dropped, so the comparison covers only the worker's own fields.
        worker.remove(QStringLiteral("subjobs"));
        // Users come as raw integers (getusers(false)) and preferences for an empty entity path.
        // The whole list is compared with == before and after the refused calls.
        return {vx::getusers(false), vx::getresources(),
                vx::getpreferences(QStringLiteral("submission"), QString()), worker};
    }
};

TEST_F(FarmAdministration, PermissionsGrantedAndRevokedTakeEffectOnTheNextSubmit)
{
    // Run as root, the sample supervisor's administrator. ann's permissions are read from the
    // group key "".
    ASSERT_TRUE(setusersAs(kAdmin, QStringLiteral("set"), QStringLiteral("ann"), {"submit_job"}));
    EXPECT_EQ(vx::getusers().value(QStringLiteral("ann")).toMap().value(QString()).toStringList(),
              QStringList{"submit_job"});
    EXPECT_EQ(submitAs(QStringLiteral("ann"), cmdline(farm.workerName())), QString());

    // 'remove' clears the bit. The refusal names the missing permission, and the job count shows
    // nothing was stored.
    ASSERT_TRUE(setusersAs(kAdmin, QStringLiteral("remove"), QStringLiteral("ann"), {"submit_job"}));
    const int before = jobCount();
    EXPECT_EQ(submitAs(QStringLiteral("ann"), cmdline(farm.workerName())),
              QStringLiteral("permission denied: user 'ann' lacks the 'submit_job' permission"));
    EXPECT_EQ(jobCount(), before);

    ASSERT_TRUE(setusersAs(kAdmin, QStringLiteral("add"), QStringLiteral("ann"), {"submit_job"}));
    EXPECT_EQ(submitAs(QStringLiteral("ann"), cmdline(farm.workerName())), QString());
    EXPECT_EQ(jobCount(), before + 1);

    // Dropped from the table, ann is back to the farm's default: every basic permission.
    ASSERT_TRUE(setusersAs(kAdmin, QStringLiteral("drop"), QStringLiteral("ann"), {}));
    EXPECT_FALSE(vx::getusers().contains(QStringLiteral("ann")));
    EXPECT_EQ(submitAs(QStringLiteral("ann"), cmdline(farm.workerName())), QString());
}

TEST_F(FarmAdministration, SubmittingForAnotherUserNeedsImpersonate)
{
    const int before = jobCount();
    // Under the farm's default of every basic permission ann still lacks impersonate, a bit
    // outside the basic ones.
    EXPECT_EQ(submitAs(QStringLiteral("ann"), cmdline(farm.workerName(), QStringLiteral("bob"))),
              QStringLiteral("permission denied: user 'ann' lacks the 'impersonate' permission"));
    EXPECT_EQ(jobCount(), before);

    ASSERT_TRUE(setusersAs(kAdmin, QStringLiteral("add"), QStringLiteral("ann"), {"impersonate"}));
    qint64 id = 0;
    // id stays 0 unless exactly one job was stored.
    EXPECT_EQ(submitAs(QStringLiteral("ann"), cmdline(farm.workerName(), QStringLiteral("bob")), &id), QString());
    vx::JobQuery query;
    query.id = id;
    const QList<vx::Job> jobs = vx::jobinfo(query);
    ASSERT_EQ(jobs.size(), 1);
    // The stored job carries bob, not ann who submitted it.
    EXPECT_EQ(jobs.first().value(QStringLiteral("user")).toString(), QStringLiteral("bob"));
    // The job's own user needs nothing more.
    EXPECT_EQ(submitAs(QStringLiteral("carl"), cmdline(farm.workerName(), QStringLiteral("carl"))), QString());
}

TEST_F(FarmAdministration, ARefusedCallChangesNothing)
{
    // Some state for the refused calls to leave alone.
    {
        ActingAs admin(kAdmin);
        // The braces end the administrator scope before the snapshot, so only the refused calls
        // below run as ann.
        ASSERT_TRUE(vx::updateresources({{"licenses", QVariantList{1, 5}}}));
        ASSERT_TRUE(vx::setpreference(QStringLiteral("submission"), QStringLiteral("/job/priority"), 300,
                                      QStringLiteral("common")));
    }
    const QVariantList before = farmState();
    const QString worker = farm.workerName();
    // Each entry pairs a name, used in failure messages, with a call that ann may not make. The
    // lambdas capture worker by reference, and it lives to the end of the test.
    const QList<std::pair<const char *, std::function<void()>>> calls{
        {"setusers", [] { vx::setusers(QStringLiteral("add"), QStringLiteral("ann"), QStringList{"admin"}); }},
        {"updateworkerproperties", [&] { vx::updateworkerproperties(worker, QStringLiteral("host.diskfree=4.5")); }},
        {"updateworkerresources", [&] { vx::updateworkerresources(worker, QStringLiteral("host.gpu=0/1")); }},
        {"deleteworkerproperties", [&] { vx::deleteworkerproperties(worker, {"host.worker_mode"}); }},
        {"setpreference",
         [] { vx::setpreference(QStringLiteral("submission"), QStringLiteral("/job/priority"), 1, QStringLiteral("common")); }},
        {"deletepreference",
         [] { vx::deletepreference(QStringLiteral("submission"), QStringLiteral("/job/priority"), QStringLiteral("common")); }},
        {"workerlock", [&] { vx::workerlock({}, QString(), worker, true); }},
        {"vxadmin_reconfigureworkers", [] { vx::vxadmin_reconfigureworkers(); }},
    };
    // From here to the end every call runs as ann, the final farmState included.
    ActingAs ann(QStringLiteral("ann"));
    for (const auto &call : calls) {
        try {
            call.second();
            // Reached only when the call returned instead of throwing.
            ADD_FAILURE() << call.first << " was carried out";
        } catch (const vx::native::CoreError &error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("permission denied: user 'ann'")))
                << call.first << ": " << error.what();
        }
    }
    // A refused resource update is a failed one.
    EXPECT_FALSE(vx::updateresources({{"licenses", QVariantList{4, 5}}}));
    // isadmin answers false for ann rather than throwing.
    EXPECT_FALSE(vx::isadmin(QStringLiteral("ann")));
    // Equality shows that none of the calls above changed users, resources, preferences or the
    // worker record.
    EXPECT_EQ(farmState(), before);
}

TEST_F(FarmAdministration, ALockHeldByOneClientIsSeenByAnother)
{
    // lock_host lies outside the basic permissions, so ann must be given it explicitly.
    ASSERT_TRUE(setusersAs(kAdmin, QStringLiteral("add"), QStringLiteral("ann"), {"lock_host"}));
    {
        ActingAs ann(QStringLiteral("ann"));
        // With lock true and no locking string, workerlock builds host.processor_all=1. The answer
        // lists the workers it locked.
        EXPECT_EQ(vx::workerlock({}, QString(), farm.workerName(), true).toStringList(), QStringList{farm.workerName()});
    }
    ActingAs bob(QStringLiteral("bob"));
    // bob, a different client, sees ann's lock in the worker record.
    EXPECT_EQ(workerRecord().value(QStringLiteral("locks")).toString(), QStringLiteral("host.processor_all=1"));
    // A locked worker takes no jobs: bob's job waits until ann unlocks it.
    const QList<vx::Job> submitted = vx::submit(cmdline(farm.workerName()));
    ASSERT_EQ(submitted.size(), 1);
    const qint64 id = submitted.first().value(QStringLiteral("id")).toLongLong();
    auto status = [id] {
        vx::JobQuery query;
        query.id = id;
        const QList<vx::Job> jobs = vx::jobinfo(query);
        return jobs.isEmpty() ? QString() : jobs.first().value(QStringLiteral("status")).toString();
    };
    // A fixed wait rather than a poll; the job must still be pending afterwards.
    QThread::msleep(800);  // several dispatch rounds
    EXPECT_EQ(status(), QStringLiteral("pending"));
    {
        ActingAs ann(QStringLiteral("ann"));
        // This time the worker is named through a filter and the locking string is given directly,
        // the other form workerlock accepts.
        vx::workerlock({{"name", farm.workerName()}}, QStringLiteral("host.processor_all=0"));
    }
    EXPECT_EQ(workerRecord().value(QStringLiteral("locks")).toString(), QString());
    // Once the lock string is empty the job is dispatched and runs to completion.
    EXPECT_EQ(testsupport::waitForJobStatus(status), QStringLiteral("complete"));
}

TEST_F(FarmAdministration, APurgingLockSendsRunningJobsBackToPending)
{
    ActingAs admin(kAdmin);
    QVariantMap job = cmdline(farm.workerName());
    // sleep 30 keeps the job running long enough to be locked while running.
    job.insert(QStringLiteral("package"), QVariantMap{{"cmdline", "sleep 30"}});
    const QList<vx::Job> submitted = vx::submit(job);
    ASSERT_EQ(submitted.size(), 1);
    const qint64 id = submitted.first().value(QStringLiteral("id")).toLongLong();
    auto status = [id] {
        vx::JobQuery query;
        query.id = id;
        const QList<vx::Job> jobs = vx::jobinfo(query);
        return jobs.isEmpty() ? QString() : jobs.first().value(QStringLiteral("status")).toString();
    };
    ASSERT_EQ(testsupport::waitForJobStatus(status, {"running"}), QStringLiteral("running"));

    // A plain lock lets the running job finish its work; a purging one takes the worker from it.
    vx::workerlock({}, QString(), farm.workerName(), true);
    EXPECT_EQ(status(), QStringLiteral("running"));
    // The fifth argument asks for a purging lock. The unit tests show it adds
    // host.lock_mode=aggressive to the locking string.
    vx::workerlock({}, QString(), farm.workerName(), true, true);
    // Checked at once with no wait: the job is already back to pending when workerlock returns.
    EXPECT_EQ(status(), QStringLiteral("pending"));

    // Unlocking lets the job be dispatched again. It is then killed so it does not sleep out its
    // 30 seconds.
    vx::workerlock({}, QString(), farm.workerName(), false);
    EXPECT_EQ(testsupport::waitForJobStatus(status, {"running"}), QStringLiteral("running"));
    vx::kill(id);
    EXPECT_EQ(testsupport::waitForJobStatus(status), QStringLiteral("killed"));
}

TEST_F(FarmAdministration, ALockingStringTheFarmCannotReadIsRefused)
{
    ActingAs admin(kAdmin);
    // The core refuses both strings with a CoreError, and the empty locks field afterwards shows
    // neither was stored.
    EXPECT_THROW(vx::workerlock({}, QStringLiteral("host.processor_all=maybe"), farm.workerName()),
                 vx::native::CoreError);
    EXPECT_THROW(vx::workerlock({}, QStringLiteral("host.memory=1"), farm.workerName()), vx::native::CoreError);
    EXPECT_EQ(workerRecord().value(QStringLiteral("locks")).toString(), QString());
    // A per-processor value with watchdog text is accepted and stored exactly as given.
    EXPECT_EQ(vx::workerlock({}, QStringLiteral("host.processor_1=watchdog 30"), farm.workerName()).toStringList(),
              QStringList{farm.workerName()});
    EXPECT_EQ(workerRecord().value(QStringLiteral("locks")).toString(), QStringLiteral("host.processor_1=watchdog 30"));
}

TEST_F(FarmAdministration, ResourcesPropertiesAndPreferencesAreStored)
{
    ActingAs admin(kAdmin);
    EXPECT_TRUE(vx::isadmin(kAdmin));
    // One update of two fails (more used than there are): false, and only the other is stored.
    EXPECT_FALSE(vx::updateresources({{"licenses", QVariantList{2, 10}}, {"gpus", QVariantList{5, 4}}}));
    const QVariantMap resources = vx::getresources().toMap();
    // getresources answers a map from each name to its used and total counts.
    EXPECT_EQ(resources.value(QStringLiteral("licenses")).toMap(), (QVariantMap{{"used", 2}, {"total", 10}}));
    EXPECT_FALSE(resources.contains(QStringLiteral("gpus")));

    const QString worker = farm.workerName();
    EXPECT_TRUE(vx::updateworkerresources(worker, QStringLiteral("host.diskusage=13210/80000")).toBool());
    EXPECT_TRUE(vx::updateworkerproperties(worker, QStringLiteral("host.diskfree=4.5")).toBool());
    // An unknown worker gives a false answer, not an exception.
    EXPECT_FALSE(vx::updateworkerproperties(QStringLiteral("no-such-worker"), QStringLiteral("host.a=1")).toBool());
    QVariantMap record = workerRecord();
    EXPECT_EQ(record.value(QStringLiteral("resources")).toString(), QStringLiteral("host.diskusage=13210/80000"));
    // The properties field holds other entries too, so the comma-separated list is searched rather
    // than compared whole.
    EXPECT_TRUE(record.value(QStringLiteral("properties")).toString().split(',').contains(QStringLiteral("host.diskfree=4.5")))
        << record.value(QStringLiteral("properties")).toString().toStdString();
    EXPECT_TRUE(vx::deleteworkerproperties(worker, {"host.diskfree"}).toBool());
    EXPECT_TRUE(vx::deleteworkerresources(worker, {"host.diskusage"}).toBool());
    record = workerRecord();
    EXPECT_FALSE(record.value(QStringLiteral("properties")).toString().contains(QStringLiteral("host.diskfree")));
    EXPECT_EQ(record.value(QStringLiteral("resources")).toString(), QString());

    // true reaches the core as "1". The row uses the specific tier, user ann and no preset.
    EXPECT_TRUE(vx::setpreference(QStringLiteral("submission"), QStringLiteral("/job/retrywork"), true,
                                  QStringLiteral("specific"), std::nullopt, QStringLiteral("ann")));
    const QVariantList rows = vx::getpreferences(QStringLiteral("submission"), QStringLiteral("/job/retrywork")).toList();
    ASSERT_EQ(rows.size(), 1);
    const QVariantMap row = rows.first().toMap();
    EXPECT_EQ(row.value(QStringLiteral("entity_value")).toString(), QStringLiteral("1"));
    EXPECT_EQ(row.value(QStringLiteral("user")).toString(), QStringLiteral("ann"));
    // The missing preset is stored as an empty text.
    EXPECT_EQ(row.value(QStringLiteral("preset")).toString(), QString());
    EXPECT_TRUE(vx::deletepreference(QStringLiteral("submission"), QStringLiteral("/job/retrywork"),
                                     QStringLiteral("specific"), std::nullopt, QStringLiteral("ann")));
    EXPECT_TRUE(vx::getpreferences(QStringLiteral("submission"), QStringLiteral("/job/retrywork")).toList().isEmpty());
    // Run as root, the reconfigure command is accepted.
    EXPECT_TRUE(vx::vxadmin_reconfigureworkers().toBool());
}

class PipelineVariables : public ::testing::Test {
protected:
    // The supervisor starts with two pipeline variables. The list value of SHOTS is kept as the
    // text given.
    testsupport::LoopbackSampleFarm farm{QStringLiteral("farmtest-worker"), {},
                                 {"--pipeline-variable", "SHOW=demo", "--pipeline-variable", "SHOTS=[a, b]"}};
};

TEST_F(PipelineVariables, AreAnsweredByNameOrAll)
{
    ASSERT_TRUE(farm.ready()) << farm.supervisor().log().toStdString();
    // Points the library at this farm's supervisor. The last line sets it back to "" so later
    // tests use the default again.
    vx::setsupervisor(farm.supervisor().endpoint());
    const QVariantList all = vx::getpipelinevariables().toList();
    // With no names, every variable is returned.
    ASSERT_EQ(all.size(), 2);
    const QVariantList shots = vx::getpipelinevariables({"SHOTS"}).toList();
    ASSERT_EQ(shots.size(), 1);
    const QVariantMap row = shots.first().toMap();
    EXPECT_EQ(row.value(QStringLiteral("value")).toString(), QStringLiteral("[a, b]"));
    for (const char *key : {"key", "type", "level", "level_order", "value", "user", "version", "mandate"})
        EXPECT_TRUE(row.contains(QString::fromLatin1(key))) << key;
    vx::setsupervisor(QString());
}

// --- vxwrk.conf, merged through the core we build.

class WorkerConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These tests need the built core, because the merge runs inside it.
        ASSERT_TRUE(vx::available()) << vx::native::loadError().toStdString();
        // The core's default worker config path must be the private file, so the tests never write
        // anywhere else.
        ASSERT_EQ(vx::VX_SUPERVISOR_CONFIG_DEFAULT_WORKER_CONFIGFILE(), kWorkerConfPath);
        // Each test starts with no file.
        QFile::remove(kWorkerConfPath);
    }
    void TearDown() override { QFile::remove(kWorkerConfPath); }

    static void write(const QByteArray &text)
    {
        QFile file(kWorkerConfPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    static QByteArray read()
    {
        QFile file(kWorkerConfPath);
        // A missing file reads as "<missing>", which no expected content equals.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

TEST_F(WorkerConfigFile, AMergeKeepsTheHeaderCommentsAndTheOrderOfSettings)
{
    write("# vxwrk.conf of the farm\n"
          "# keep this line\n"
          "\n"
          "[zeta]\n"
          "worker_cpus = 2\n"
          "\n"
          "[linux]\n"
          "# linux defaults\n"
          "worker_logfile = /var/log/w.log\n"
          "[alpha]\n"
          "worker_port = 45281\n"
          "proxy_account = render\n"
          "worker_cpus = 4\n"
          "[beta] : linux\n"
          "x = 1\n");
    // Collects the warnings the merge raises, so the test can show there are none.
    vx::warnings::Capture warnings;
    // worker_cpus=8 and new_key=yes go into the existing alpha section and the new gamma section.
    // proxy_account with an empty value is removed from alpha.
    EXPECT_TRUE(vx::updateworkerconfig({{"worker_cpus", 8}, {"proxy_account", ""}, {"new_key", "yes"}},
                                       {"alpha", "gamma"}, false));
    // Expected layout: the header comments are kept and the linux template comes first, losing its
    // own comment. Then come the end-of-templates marker and the worker sections sorted by name
    // (alpha, beta, gamma, zeta). alpha keeps the order of its keys and appends new_key, while the
    // new gamma section lists its keys alphabetically.
    EXPECT_EQ(read(), QByteArray("# vxwrk.conf of the farm\n"
                                 "# keep this line\n"
                                 "\n"
                                 "[linux]\n"
                                 "worker_logfile = /var/log/w.log\n"
                                 "\n"
                                 "# end of OS-specific templates\n"
                                 "########################################\n"
                                 "\n"
                                 "[alpha]\n"
                                 "worker_port = 45281\n"
                                 "worker_cpus = 8\n"
                                 "new_key = yes\n"
                                 "\n"
                                 "[beta] : linux\n"
                                 "x = 1\n"
                                 "\n"
                                 "[gamma]\n"
                                 "new_key = yes\n"
                                 "worker_cpus = 8\n"
                                 "\n"
                                 "[zeta]\n"
                                 "worker_cpus = 2\n"));
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join('\n').toStdString();
}

TEST_F(WorkerConfigFile, AnOperatingSystemTemplateLosesItsInheritanceWithAWarning)
{
    // osx is an operating-system template inheriting from linux. Its ": linux" is stripped with
    // exactly one Syntax warning, and mac01 is written after the marker.
    write("[linux]\na = 1\n[osx] : linux\nb = 2\n");
    vx::warnings::Capture warnings;
    EXPECT_TRUE(vx::updateworkerconfig({{"c", 3}}, {"mac01"}, false));
    EXPECT_EQ(read(), QByteArray("[linux]\na = 1\n\n[osx]\nb = 2\n\n# end of OS-specific templates\n"
                                 "########################################\n\n[mac01]\nc = 3\n"));
    ASSERT_EQ(warnings.warnings().size(), 1);
    EXPECT_EQ(warnings.warnings().first().category, vx::warnings::Category::Syntax);
    EXPECT_EQ(warnings.messages().first(),
              QStringLiteral("\"[osx]\" template currently inherits from  : linux.\n"
                             "This is not supported with by this API function. Please edit the vxwrk.conf file by hand.\n"
                             "Stripping inheritance from the \"[osx]\" template."));
}

TEST_F(WorkerConfigFile, AWorkerGivenInheritanceLosesItWhenUpdated)
{
    // A worker section also loses its ": linux"; this test does not check for a warning.
    write("[render01] : linux\nworker_cpus = 2\n");
    EXPECT_TRUE(vx::updateworkerconfig({{"worker_cpus", 3}}, {"render01"}, false));
    EXPECT_EQ(read(), QByteArray("[render01]\nworker_cpus = 3\n"));
}

TEST_F(WorkerConfigFile, AHostNameThatWouldChangeTheFilesLayoutIsRefused)
{
    write("[render01]\nworker_cpus = 2\n");
    // A host name or a value containing a newline would add sections or keys. Each such call
    // returns false, and the file stays exactly as written.
    EXPECT_FALSE(vx::updateworkerconfig({{"worker_cpus", 3}}, {"render01", "x]\n[linux"}, false));
    EXPECT_FALSE(vx::updateworkerconfig({{"worker_cpus", "3\nadmin = 1"}}, {"render01"}, false));
    EXPECT_EQ(read(), QByteArray("[render01]\nworker_cpus = 2\n"));
}

TEST_F(WorkerConfigFile, AMissingFileStartsEmpty)
{
    // With no file the merge writes only the new section, with no template marker because there
    // are no templates.
    EXPECT_TRUE(vx::updateworkerconfig({{"worker_cpus", 8}}, {"render01"}, false));
    EXPECT_EQ(read(), QByteArray("[render01]\nworker_cpus = 8\n"));
}

}  // namespace
