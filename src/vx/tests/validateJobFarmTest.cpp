// validatejob against jobs submitted to the sample farm over real loopback sockets: the job is
// fetched by its identifier, with its agenda and subjobs when asked.
#include "sampleFarmFixture.h"

#include "vx/jobValidator.h"
#include "vx/vx.h"


namespace {

// Submits job records to the sample farm through the vx API, waits for each to complete, then
// calls validatejob on it by id and captures what it prints. completeJobRecord fills every
// JobValidator field rule with a value of its kind, and tests break one field or one agenda item
// to see the validator report it by name. The agenda and subjobs flags decide whether those parts
// are fetched with the job and checked. kConfPath is set at static initialisation, so the built
// core and its private configuration are in place before any test runs.
const QString kConfPath = testsupport::useBuiltCoreWithPrivateConf();

QVariantMap fullTally()
{
    // Each state that JobTallyValidator lists, with a count of 0.
    QVariantMap counts;
    for (const QString &state : vx::JobTallyValidator::fields)
        counts.insert(state, 0);
    return counts;
}

QVariantMap workItem(const QString &name)
{
    // Every time stamp of the item is 60 s past the value VX_TIME_EPOCH_OFFSET returns.
    const qint64 stamp = vx::VX_TIME_EPOCH_OFFSET() + 60;
    return {{"count", 0}, {"data", ""}, {"host", ""}, {"id", 0}, {"lastupdate", stamp}, {"name", name},
            {"package", QVariantMap()}, {"pid", 0}, {"result", ""}, {"resultpackage", QVariantMap()},
            {"retry", 0}, {"retrydelay", 0}, {"status", "pending"}, {"subid", -1}, {"timecomplete", stamp},
            {"timecumulative", 0}, {"timestart", stamp}};
}

// Every field the validator looks at, as a farm client fills them in; the supervisor adds the id,
// status and time stamps, the core the submitting user.
QVariantMap completeJobRecord(const QString &worker)
{
    QVariantMap job;
    // Gives each rule a value of its kind: 1 for integers, "x" for text, a one-key map otherwise.
    // The inserts below then override the fields that need specific values.
    for (const vx::FieldRule &rule : vx::JobValidator::job_fields()) {
        if (rule.kind == vx::FieldRule::Kind::Integer)
            job.insert(rule.field, 1);
        else if (rule.kind == vx::FieldRule::Kind::Text)
            job.insert(rule.field, QStringLiteral("x"));
        else
            job.insert(rule.field, QVariantMap{{QStringLiteral("key"), QStringLiteral("value")}});
    }
    job.insert(QStringLiteral("todotally"), fullTally());
    job.insert(QStringLiteral("cpustally"), fullTally());
    job.insert(QStringLiteral("user"), QString());
    job.insert(QStringLiteral("hosts"), worker);
    job.insert(QStringLiteral("prototype"), QStringLiteral("cmdline"));
    job.insert(QStringLiteral("package"), QVariantMap{{QStringLiteral("cmdline"), QStringLiteral("exit 0")}});
    // Two items to do, matching the two agenda items below.
    job.insert(QStringLiteral("todo"), 2);
    job.insert(QStringLiteral("agenda"), QVariantList{workItem(QStringLiteral("1")), workItem(QStringLiteral("2"))});
    // These fields are assigned by the supervisor, so the submitted record leaves them out.
    for (const char *stamp : {"lastupdate", "timesubmit", "timestart", "timecomplete"})
        job.remove(QString::fromLatin1(stamp));
    job.remove(QStringLiteral("id"));
    job.remove(QStringLiteral("status"));
    return job;
}

QString waitForFinalStatus(qint64 id)
{
    auto statusOf = [id] {
        vx::JobQuery query;
        query.id = id;
        const QList<vx::Job> jobs = vx::jobinfo(query);
        return jobs.isEmpty() ? QString() : jobs.first().value(QStringLiteral("status")).toString();
    };
    return testsupport::waitForJobStatus(statusOf, {"complete", "failed"});
}

class ValidateJob : public testsupport::SampleFarmTest {
protected:
    // Answers 0 when submit does not give exactly one job. The status check is an EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    qint64 submitAndFinish(const QVariantMap &job)
    {
        const QList<vx::Job> submitted = vx::submit(job);
        if (submitted.size() != 1)
            return 0;
        const qint64 id = submitted.first().value(QStringLiteral("id")).toLongLong();
        EXPECT_EQ(waitForFinalStatus(id), QStringLiteral("complete"));
        return id;
    }

    // CaptureStdout must be paired with GetCapturedStdout, so the output is collected before an
    // exception is rethrown; without that, the next capture would start while one is still open.
    bool validateQuietly(const QVariant &id, bool agenda, bool subjobs, std::string *printed)
    {
        testing::internal::CaptureStdout();
        bool valid = false;
        try {
            valid = vx::validatejob(id, agenda, subjobs, true);
        } catch (...) {
            *printed = testing::internal::GetCapturedStdout();
            throw;
        }
        *printed = testing::internal::GetCapturedStdout();
        return valid;
    }
};

TEST_F(ValidateJob, AWellFormedJobIsValidWithItsAgendaFetched)
{
    const qint64 id = submitAndFinish(completeJobRecord(farm.workerName()));
    ASSERT_GT(id, 0);
    std::string printed;
    EXPECT_TRUE(validateQuietly(id, false, false, &printed)) << printed;
    // The id given as a decimal string must be accepted too.
    EXPECT_TRUE(validateQuietly(QString::number(id), false, false, &printed)) << printed;
    // The job has two work items to do: unless the agenda comes with it, it is an agenda-based job
    // without agenda.
    EXPECT_TRUE(validateQuietly(id, true, false, &printed)) << printed;
    // printed holds only the last call's output.
    EXPECT_EQ(printed, "");
}

TEST_F(ValidateJob, ABrokenFieldOrWorkItemIsReportedByName)
{
    QVariantMap unlabelled = completeJobRecord(farm.workerName());
    // An empty label must make the job invalid.
    unlabelled.insert(QStringLiteral("label"), QString());
    QVariantMap badItem = completeJobRecord(farm.workerName());
    QVariantList agenda = badItem.value(QStringLiteral("agenda")).toList();
    QVariantMap second = agenda.at(1).toMap();
    // Only the second work item gets subid -2. The agenda is checked only when fetched, so the job
    // passes without it and fails with it.
    second.insert(QStringLiteral("subid"), -2);
    agenda[1] = second;
    badItem.insert(QStringLiteral("agenda"), agenda);

    const qint64 unlabelledId = submitAndFinish(unlabelled);
    const qint64 badItemId = submitAndFinish(badItem);
    std::string printed;
    EXPECT_FALSE(validateQuietly(unlabelledId, false, false, &printed));
    EXPECT_EQ(printed, "label is invalid\n");
    EXPECT_TRUE(validateQuietly(badItemId, false, false, &printed)) << printed;
    EXPECT_FALSE(validateQuietly(badItemId, true, false, &printed));
    EXPECT_EQ(printed, "subid is invalid\n");
}

TEST_F(ValidateJob, SubjobsAreFetchedWhenAskedAndCarryEveryField)
{
    const qint64 id = submitAndFinish(completeJobRecord(farm.workerName()));
    ASSERT_GT(id, 0);
    std::string printed;
    EXPECT_TRUE(validateQuietly(id, false, true, &printed)) << printed;
    EXPECT_EQ(printed, "");

    vx::JobQuery query;
    query.id = id;
    query.subjobs = true;
    const QList<vx::Job> jobs = vx::jobinfo(query);
    ASSERT_EQ(jobs.size(), 1);
    const QVariantList subjobs = jobs.first().value(QStringLiteral("subjobs")).toList();
    ASSERT_EQ(subjobs.size(), 1);
    const QVariantMap subjob = subjobs.first().toMap();
    // Each subjob field rule must appear in the fetched subjob.
    for (const vx::FieldRule &rule : vx::JobValidator::subjob_fields())
        EXPECT_TRUE(subjob.contains(rule.field)) << rule.field.toStdString();
    EXPECT_EQ(subjob.value(QStringLiteral("status")).toString(), QStringLiteral("complete"));
}

TEST_F(ValidateJob, AnUnknownJobIsAnInvalidArgument)
{
    try {
        // Only the id is given, so the other arguments keep their defaults; the message must match
        // exactly.
        vx::validatejob(99999);
        ADD_FAILURE() << "no error";
    } catch (const vx::InvalidArgument &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Job id 99999 not found in Vexa"));
    }
}

}  // namespace
