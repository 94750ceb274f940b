// The library's own work on the way to the core, checked against a scripted core that records what
// it is sent: argument shortcuts, copies, flattening, time filters, ping replies, rejected calls and
// deprecation warnings.
#include "fakeCore.h"

#include "vx/vx.h"

#include <QDateTime>
#include <QTimeZone>
#include <gmock/gmock.h>
#include <vector>

using vx::warnings::Capture;

namespace {

class Operations : public ::testing::Test {
protected:
    // Clears the scripted core's recorded calls and answers, so each test sees only its own
    // traffic.
    void SetUp() override { fakecore::reset(); }

    // The arguments of the one call made to the operation.
    QVariantList onlyCall(const QString &operation)
    {
        const QList<fakecore::Call> calls = fakecore::callsOf(operation);
        EXPECT_EQ(calls.size(), 1) << operation.toStdString();
        // With no call recorded an empty list comes back and the failed count above is the
        // reported error; with several calls, the first one's arguments are returned.
        return calls.isEmpty() ? QVariantList() : calls.first().arguments;
    }
};

// Builds the nested comparison filter the library sends: field name, sign, and a one-element
// fields list holding the value as text; minid 5 becomes compound("id", ">=", "5").
QVariantMap compound(const char *field, const char *sign, const QString &value)
{
    return {{QStringLiteral("name"), QString::fromLatin1(field)},
            {QStringLiteral("sign"), QString::fromLatin1(sign)},
            {QStringLiteral("fields"), QVariantList{QVariantMap{{QStringLiteral("value"), value}}}}};
}

}  // namespace

// --- ping

TEST_F(Operations, PingReplyBecomesTheFiveFieldMapping)
{
    // The reply is split on runs of whitespace, so the double blank adds no empty field, and only
    // the first five words get names; "busy 3 jobs" is dropped.
    fakecore::answer(QStringLiteral("ping"),
                     QStringLiteral("10.0.0.5  00:11:22:33:44:55 7.4 2024-01 Linux  busy 3 jobs"));
    // Passing true asks for the named mapping instead of the raw line.
    const QVariantMap found = vx::ping(QStringLiteral("10.0.0.5"), true).toMap();
    EXPECT_EQ(found, (QVariantMap{{"address", "10.0.0.5"},
                                  {"macaddress", "00:11:22:33:44:55"},
                                  {"version", "7.4"},
                                  {"build", "2024-01"},
                                  {"os", "Linux"}}));
    // The supervisor given is the only argument sent to the core.
    EXPECT_EQ(onlyCall(QStringLiteral("ping")), QVariantList{QStringLiteral("10.0.0.5")});
}

TEST_F(Operations, PingWithoutSupervisorAsksTheCurrentOneAndReturnsTheLineUnchanged)
{
    const QString line = QStringLiteral("10.0.0.5 00:11:22:33:44:55 7.4 b1 Linux extra");
    fakecore::answer(QStringLiteral("ping"), line);
    // Without true the line comes back exactly as received, extra words included, and with no
    // supervisor no argument is sent.
    EXPECT_EQ(vx::ping().toString(), line);
    EXPECT_EQ(onlyCall(QStringLiteral("ping")), QVariantList());
}

TEST_F(Operations, EmptyPingReplyGivesEmptyMappingOrText)
{
    fakecore::answer(QStringLiteral("ping"), QString());
    fakecore::answer(QStringLiteral("workerping"), QString());
    // Even for an empty reply the result holds a QVariantMap, not a null QVariant, so the type
    // check passes before the emptiness check.
    EXPECT_EQ(vx::ping(std::nullopt, true).userType(), QMetaType::QVariantMap);
    EXPECT_TRUE(vx::ping(std::nullopt, true).toMap().isEmpty());
    EXPECT_EQ(vx::ping().toString(), QString());
    EXPECT_TRUE(vx::workerping(QStringLiteral("localhost"), true).toMap().isEmpty());
}

TEST_F(Operations, PingThatTheCoreFailsFindsNothing)
{
    // A core failure during workerping is not raised; the caller gets an empty mapping, the same
    // as for an empty reply.
    fakecore::fail(QStringLiteral("workerping"), QStringLiteral("connection refused"));
    EXPECT_TRUE(vx::workerping(QStringLiteral("localhost"), true).toMap().isEmpty());
}

TEST(PingReply, ShortRepliesMapTheFieldsThereAre)
{
    // Names are given in order only as far as the reply reaches: two words give address and
    // macaddress, and blanks alone give an empty mapping.
    EXPECT_EQ(vx::parsePingReply(QStringLiteral("10.0.0.5 aa")),
              (QVariantMap{{"address", "10.0.0.5"}, {"macaddress", "aa"}}));
    EXPECT_TRUE(vx::parsePingReply(QStringLiteral("   ")).isEmpty());
}

// --- jobinfo

struct TimeCase {
    const char *label;
    QVariant updatedAfter;
    // updatedAfter is the bound given to the query; expectedFilterValue is the value text expected
    // inside the compound filter.
    QVariant expectedFilterValue;  // null: no filter
};
// Lets GoogleTest print a case by its label instead of dumping the struct's bytes.
void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.label; }

class JobInfoTimeFilter : public Operations, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(JobInfoTimeFilter, BoundBecomesFarmEpochText)
{
    const TimeCase &c = GetParam();
    vx::JobQuery query;
    query.updatedAfter = c.updatedAfter;
    vx::jobinfo(query);
    // The filters mapping is the second jobinfo argument; value(1) gives a null entry, and so an
    // empty mapping, if the call is missing.
    const QVariantMap filters = onlyCall(QStringLiteral("jobinfo")).value(1).toMap();
    if (c.expectedFilterValue.isNull()) {
        EXPECT_TRUE(filters.isEmpty());
    } else {
        EXPECT_EQ(filters, (QVariantMap{{"updatedAfterFilter",
                                         compound("lastupdate", ">", c.expectedFilterValue.toString())}}));
    }
}

// Bounds at or below zero add no filter. A number is cut to whole seconds and the offset 946702800
// subtracted: 1530680480.7 becomes 1530680480, giving 583977680. A date-time with an offset or
// zone counts as its instant: 07:01:20 at +2 h, 19:31:20 the day before at −9.5 h and 14:01:20 at
// +9 h are all 05:01:20 UTC. A zone-less date-time and a bare date are read in local time, so
// their expected values are computed with the machine's zone.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobInfoTimeFilter,
    ::testing::Values(
        TimeCase{"zeroAddsNothing", 0, QVariant()},
        TimeCase{"negativeAddsNothing", -5, QVariant()},
        TimeCase{"floatIsCut", 1530680480.7, QStringLiteral("583977680")},
        TimeCase{"wholeSeconds", qlonglong(1530680480), QStringLiteral("583977680")},
        TimeCase{"dateWithTimeIsLocal",
                 QDateTime::fromSecsSinceEpoch(1530680480).toLocalTime(), QStringLiteral("583977680")},
        TimeCase{"zoneLessWallClockIsLocal", QDateTime(QDate(2018, 7, 4), QTime(5, 1, 20)),
                 QString::number(QDateTime(QDate(2018, 7, 4), QTime(5, 1, 20), Qt::LocalTime).toSecsSinceEpoch()
                                 - 946702800)},
        // 1530680480 is 2018-07-04 05:01:20 UTC.
        TimeCase{"utcIsItsMoment", QDateTime(QDate(2018, 7, 4), QTime(5, 1, 20), Qt::UTC),
                 QStringLiteral("583977680")},
        TimeCase{"offsetIsItsMoment", QDateTime(QDate(2018, 7, 4), QTime(7, 1, 20), Qt::OffsetFromUTC, 7200),
                 QStringLiteral("583977680")},
        TimeCase{"negativeOffsetIsItsMoment",
                 QDateTime(QDate(2018, 7, 3), QTime(19, 31, 20), Qt::OffsetFromUTC, -34200),
                 QStringLiteral("583977680")},
        TimeCase{"timeZoneIsItsMoment",  // a fixed-offset zone needs no zone database
                 QDateTime(QDate(2018, 7, 4), QTime(14, 1, 20), QTimeZone(9 * 3600)),
                 QStringLiteral("583977680")},
        TimeCase{"dateIsLocalMidnight", QDate(2018, 7, 4),
                 QString::number(QDateTime(QDate(2018, 7, 4), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch()
                                 - 946702800)}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(Operations, JobInfoTimeBoundsUseTheirFieldsAndSigns)
{
    vx::JobQuery query;
    // Each bound gets its own filter key, on lastupdate for updates and timesubmit for submission,
    // with ">" for after and "<" for before; adding the offset makes the sent values come out as
    // 10, 20 and 30.
    query.updatedBefore = 946702800 + 10;
    query.submittedAfter = 946702800 + 20;
    query.submittedBefore = 946702800 + 30;
    vx::jobinfo(query);
    EXPECT_EQ(onlyCall(QStringLiteral("jobinfo")).value(1).toMap(),
              (QVariantMap{{"updatedBeforeFilter", compound("lastupdate", "<", "10")},
                           {"submittedAfterFilter", compound("timesubmit", ">", "20")},
                           {"submittedBeforeFilter", compound("timesubmit", "<", "30")}}));
}

TEST_F(Operations, JobInfoIdsAndAgendaShortcutAddTheFieldOnce)
{
    vx::JobQuery query;
    query.id = QVariantList{2024, 2025};
    query.fields = QVariantList{QStringLiteral("agenda")};
    query.agenda = true;
    query.subjobs = true;
    vx::jobinfo(query);
    // jobinfo gets three arguments: fields, filters and options. agenda is already in fields and
    // is not repeated, subjobs is appended after it, the ids become an "id" list filter, and
    // options stay empty.
    const QVariantList arguments = onlyCall(QStringLiteral("jobinfo"));
    ASSERT_EQ(arguments.size(), 3);
    EXPECT_EQ(arguments.at(0).toList(), (QVariantList{QStringLiteral("agenda"), QStringLiteral("subjobs")}));
    EXPECT_EQ(arguments.at(1).toMap(), (QVariantMap{{"id", QVariantList{2024, 2025}}}));
    EXPECT_EQ(arguments.at(2).toMap(), QVariantMap());
}

// status becomes a plain filter beside the caller's; minid and maxid become id comparisons with
// ">=" and "<="; limit and orderby go into the options mapping; callbacks stays once in fields and
// agenda is appended after it.
TEST_F(Operations, JobInfoShortcutsFiltersAndOptionsWithoutTouchingTheCallersValues)
{
    vx::JobQuery query;
    query.filters = {{"user", "ann"}};
    query.fields = QVariantList{QStringLiteral("callbacks")};
    query.status = QStringLiteral("running");
    query.minid = 5;
    query.maxid = 9;
    query.limit = 10;
    query.orderby = QStringLiteral("id DESC");
    query.callbacks = true;
    query.agenda = true;
    vx::jobinfo(query);
    const QVariantList arguments = onlyCall(QStringLiteral("jobinfo"));
    EXPECT_EQ(arguments.at(0).toList(), (QVariantList{QStringLiteral("callbacks"), QStringLiteral("agenda")}));
    EXPECT_EQ(arguments.at(1).toMap(), (QVariantMap{{"user", "ann"},
                                                    {"status", "running"},
                                                    {"minid", compound("id", ">=", "5")},
                                                    {"maxid", compound("id", "<=", "9")}}));
    EXPECT_EQ(arguments.at(2).toMap(), (QVariantMap{{"limit", 10}, {"orderby", "id DESC"}}));
    // The caller's filters and fields are unchanged after the call, so the shortcuts were added to
    // copies.
    EXPECT_EQ(query.filters, (QVariantMap{{"user", "ann"}}));
    EXPECT_EQ(query.fields.toList(), QVariantList{QStringLiteral("callbacks")});
}

TEST_F(Operations, JobInfoFilterMappingInPlaceOfFieldsIsTheOlderOrder)
{
    // Capture gathers the warnings raised while it exists, so only this call's warning is
    // compared.
    Capture capture;
    vx::JobQuery query;
    // A mapping given as fields is taken as the filters, fields is sent empty, and a deprecation
    // warning is raised.
    query.fields = QVariantMap{{"status", "failed"}};
    vx::jobinfo(query);
    const QVariantList arguments = onlyCall(QStringLiteral("jobinfo"));
    EXPECT_EQ(arguments.at(0).toList(), QVariantList());
    EXPECT_EQ(arguments.at(1).toMap(), (QVariantMap{{"status", "failed"}}));
    EXPECT_EQ(capture.messages(),
              QStringList{QStringLiteral(
                  "Specifying jobinfo 'fields' first is deprecated since reordering ordered parameters is "
                  "inconsistant. Please use fields=[...], filters={...}, agenda=True, subjobs=True, or "
                  "callbacks=True.")});
}

TEST_F(Operations, JobInfoWrapsEachResultInAJobWithNestedRecords)
{
    fakecore::answer(QStringLiteral("jobinfo"),
                     QVariantList{QVariantMap{{"id", 7}, {"status", "running"},
                                              {"agenda", QVariantList{QVariantMap{{"name", "1"}}}}}});
    const QList<vx::Job> jobs = vx::jobinfo();
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs.at(0).value("id").toInt(), 7);
    EXPECT_EQ(jobs.at(0).value("name").toString(), QString());  // the Job constructor added it
    // agenda() gives the nested agenda list as records that keep their own values.
    EXPECT_EQ(vx::Job(jobs.at(0)).agenda().at(0).value("name").toString(), QStringLiteral("1"));
}

// --- hostinfo, joborder, hostorder

TEST_F(Operations, HostInfoNameStateAndSubjobsShortcuts)
{
    vx::HostQuery query;
    // name takes a list and is sent as a list filter, state becomes a filter, and subjobs is
    // already in fields, so fields stays a single "subjobs".
    query.name = QStringList{QStringLiteral("w1"), QStringLiteral("w2")};
    query.state = QStringLiteral("active");
    query.subjobs = true;
    query.fields = QStringList{QStringLiteral("subjobs")};
    vx::hostinfo(query);
    const QVariantList arguments = onlyCall(QStringLiteral("hostinfo"));
    EXPECT_EQ(arguments.at(0).toList(), QVariantList{QStringLiteral("subjobs")});
    EXPECT_EQ(arguments.at(1).toMap(),
              (QVariantMap{{"name", QVariantList{"w1", "w2"}}, {"state", "active"}}));
}

TEST_F(Operations, HostInfoFilterMappingInPlaceOfFieldsWarns)
{
    Capture capture;
    vx::HostQuery query;
    query.fields = QVariantMap{{"state", "down"}};
    vx::hostinfo(query);
    // As with jobinfo, a mapping in fields becomes the filters, with hostinfo's own warning text.
    EXPECT_EQ(onlyCall(QStringLiteral("hostinfo")).value(1).toMap(), (QVariantMap{{"state", "down"}}));
    EXPECT_EQ(capture.messages(),
              QStringList{QStringLiteral("Specifying hostinfo 'fields' first is deprecated since reordering "
                                         "ordered parameters is inconsistent. Please use fields=[...], "
                                         "filters={...}, or shortcuts")});
}

TEST_F(Operations, JobOrderNameFilterIsNotKeptForTheNextCall)
{
    const QVariantMap filters{{"state", "active"}};
    // The worker name is added only to the mapping sent with that call; the caller's filters stay
    // as they were, so the second call sends state alone.
    vx::joborder(filters, QStringLiteral("w1"));
    vx::joborder(filters);
    const QList<fakecore::Call> calls = fakecore::callsOf(QStringLiteral("joborder"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.at(0).arguments.value(0).toMap(), (QVariantMap{{"state", "active"}, {"name", "w1"}}));
    EXPECT_EQ(calls.at(1).arguments.value(0).toMap(), (QVariantMap{{"state", "active"}}));
}

TEST_F(Operations, HostOrderFiltersByIdOnlyWhenGiven)
{
    // An id goes in as the only filter; without one an empty mapping is sent.
    vx::hostorder(250);
    vx::hostorder();
    const QList<fakecore::Call> calls = fakecore::callsOf(QStringLiteral("hostorder"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.at(0).arguments.value(0).toMap(), (QVariantMap{{"id", 250}}));
    EXPECT_EQ(calls.at(1).arguments.value(0).toMap(), QVariantMap());
}

// --- submit

TEST_F(Operations, SubmitTimeLimitsBecomeTimeoutsWithFailingCallbacks)
{
    fakecore::answer(QStringLiteral("submit"), QVariantList{QVariantMap{{"id", 41}}});
    const QVariantMap job{{"name", "j"}, {"timelimit", 600}, {"agenda_timelimit", 60}};
    const QList<vx::Job> submitted = vx::submit(job);
    ASSERT_EQ(submitted.size(), 1);
    EXPECT_EQ(submitted.at(0).value("id").toInt(), 41);

    // submit sends three arguments: the job list, a flag that is true when not given, and a client
    // token.
    const QVariantList arguments = onlyCall(QStringLiteral("submit"));
    ASSERT_EQ(arguments.size(), 3);
    EXPECT_EQ(arguments.at(1), QVariant(true));
    const QVariantMap sent = arguments.at(0).toList().value(0).toMap();
    // timelimit and agenda_timelimit are renamed to timeout and agenda_timeout, and each adds one
    // callback that fails the subjob or work item when its timeout fires.
    EXPECT_EQ(sent.value("timeout").toInt(), 600);
    EXPECT_EQ(sent.value("agenda_timeout").toInt(), 60);
    EXPECT_EQ(sent.value("callbacks").toList(),
              (QVariantList{QVariantMap{{"triggers", "timeout-subjob-self-*"}, {"language", "vexa"},
                                        {"code", "fail-subjob-self"}},
                            QVariantMap{{"triggers", "timeout-work-self-*"}, {"language", "vexa"},
                                        {"code", "fail-work-self"}}}));
    EXPECT_FALSE(job.contains(QStringLiteral("callbacks")));  // the caller's mapping is untouched
}

TEST_F(Operations, SubmitAppendsToExistingCallbacks)
{
    fakecore::answer(QStringLiteral("submit"), QVariantList{QVariantMap{{"id", 1}}});
    // The caller's own callbacks come first and the added one follows; only timelimit is given, so
    // just the subjob callback is added, making two in all.
    vx::submit(QVariantMap{{"timelimit", 5}, {"callbacks", QVariantList{QVariantMap{{"code", "mine"}}}}});
    const QVariantList callbacks =
        onlyCall(QStringLiteral("submit")).at(0).toList().value(0).toMap().value("callbacks").toList();
    ASSERT_EQ(callbacks.size(), 2);
    EXPECT_EQ(callbacks.at(0).toMap().value("code").toString(), QStringLiteral("mine"));
    EXPECT_EQ(callbacks.at(1).toMap().value("code").toString(), QStringLiteral("fail-subjob-self"));
}

struct WaitforCase {
    const char *label;
    // Kept null for the rows where the job must have no dependency key at all, which differs from
    // an empty one.
    QVariant dependency;  // null: absent
    QVariant waitfor;
    QString expected;     // empty: no dependency sent
    bool warns;
};
void PrintTo(const WaitforCase &c, std::ostream *os) { *os << c.label; }

class SubmitWaitfor : public Operations, public ::testing::WithParamInterface<WaitforCase> {};

TEST_P(SubmitWaitfor, BecomesADependencyEntry)
{
    const WaitforCase &c = GetParam();
    fakecore::answer(QStringLiteral("submit"), QVariantList{QVariantMap{{"id", 2}}});
    // waitfor is always set and dependency only when the row has one, so the absent and the empty
    // cases stay distinct.
    QVariantMap job{{"waitfor", c.waitfor}};
    if (!c.dependency.isNull())
        job.insert(QStringLiteral("dependency"), c.dependency);
    Capture capture;
    vx::submit(job);
    const QVariantMap sent = onlyCall(QStringLiteral("submit")).at(0).toList().value(0).toMap();
    EXPECT_EQ(sent.value("dependency").toString(), c.expected);
    EXPECT_EQ(sent.value("waitfor"), c.waitfor);  // waitfor itself stays
    EXPECT_EQ(capture.contains(QStringLiteral(
                  "The 'waitfor' parameter is deprecated. Adding value to preferred 'dependency' parameter.")),
              c.warns);
}

// A waitfor of N becomes "link-done-job-N", joined to an existing dependency with a comma ("7" and
// 12 give "7,link-done-job-12"); an empty dependency is treated like none, so there is no leading
// comma. An empty waitfor adds nothing and raises no warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubmitWaitfor,
    ::testing::Values(WaitforCase{"appendsToDependency", QStringLiteral("7"), 12, "7,link-done-job-12", true},
                      WaitforCase{"fillsAbsentDependency", QVariant(), 12, "link-done-job-12", true},
                      WaitforCase{"fillsEmptyDependency", QString(), QStringLiteral("30"), "link-done-job-30", true},
                      WaitforCase{"emptyWaitforIsIgnored", QStringLiteral("7"), QString(), "7", false}),
    [](const auto &info) { return std::string(info.param.label); });

// Nested job lists are flattened depth-first, so the core sees a, b, c in the given order; the
// false is passed on as the second argument, and the returned jobs follow the answer's order.
TEST_F(Operations, SubmitFlattensListsInOrderAndPassesDeferTableCreation)
{
    fakecore::answer(QStringLiteral("submit"), QVariantList{QVariantMap{{"id", 1}}, QVariantMap{{"id", 2}},
                                                            QVariantMap{{"id", 3}}});
    const QList<vx::Job> jobs =
        vx::submit(QVariantList{QVariantMap{{"name", "a"}},
                                QVariantList{QVariantMap{{"name", "b"}}, QVariantMap{{"name", "c"}}}},
                   false);
    ASSERT_EQ(jobs.size(), 3);
    EXPECT_EQ(jobs.at(2).value("id").toInt(), 3);
    const QVariantList arguments = onlyCall(QStringLiteral("submit"));
    QStringList names;
    for (const QVariant &job : arguments.at(0).toList())
        names << job.toMap().value("name").toString();
    EXPECT_EQ(names, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(arguments.at(1), QVariant(false));
}

TEST_F(Operations, SubmitRefusedBySupervisorRaisesTheCoresReason)
{
    // A false answer counts as a refusal; the library then asks the core's "error" operation for
    // the reason and puts it in the SubmitError.
    fakecore::answer(QStringLiteral("submit"), false);
    fakecore::answer(QStringLiteral("error"), QStringLiteral("no such user"));
    // FAIL is reached only when nothing is thrown; an exception of another type escapes the catch
    // and fails the test by itself.
    try {
        vx::submit(QVariantMap{{"name", "j"}});
        FAIL() << "no error";
    } catch (const vx::SubmitError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("no such user"));
    }
}

TEST_F(Operations, EverySubmissionCarriesAFreshClientTokenUnlessOneIsGiven)
{
    fakecore::answer(QStringLiteral("submit"), QVariantList{QVariantMap{{"id", 1}}});
    vx::submit(QVariantMap{{"name", "a"}});
    vx::submit(QVariantMap{{"name", "a"}});
    vx::submit(QVariantMap{{"name", "a"}}, true, QStringLiteral("my-token-1"));
    const QList<fakecore::Call> calls = fakecore::callsOf(QStringLiteral("submit"));
    ASSERT_EQ(calls.size(), 3);
    // The token is the third submit argument: never empty, different on each call that gives none,
    // and passed unchanged when given.
    const QString first = calls.at(0).arguments.value(2).toString();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_NE(calls.at(1).arguments.value(2).toString(), first);
    EXPECT_EQ(calls.at(2).arguments.value(2).toString(), QStringLiteral("my-token-1"));
}

TEST_F(Operations, UnansweredSubmissionIsNoAnswerWithItsTokenAndJobsNotARefusal)
{
    // noAnswer scripts a lost reply with the core's reason, which differs from the false answer of
    // a refusal.
    fakecore::noAnswer(QStringLiteral("submit"), QStringLiteral("no answer from 10.0.0.1:45280 (timed out)"));
    const QVariantMap job{{"name", "j"}, {"timelimit", 60}};
    // NoAnswerError is caught first; the SubmitError handler fails the test only if the lost reply
    // surfaces as a refusal.
    try {
        vx::submit(QVariantList{job});
        FAIL() << "no error";
    } catch (const vx::NoAnswerError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("may have been stored"))) << error.what();
        EXPECT_TRUE(error.message().contains(QStringLiteral("timed out"))) << error.what();
        // The token in the error is the one that was sent with the submission.
        EXPECT_EQ(error.clientToken(), onlyCall(QStringLiteral("submit")).value(2).toString());
        // The caller's job as given: resubmitting it must not add the time-limit callback twice.
        ASSERT_EQ(error.jobs().size(), 1);
        EXPECT_EQ(error.jobs().at(0).toMap().value("timelimit").toInt(), 60);
        EXPECT_FALSE(error.jobs().at(0).toMap().contains(QStringLiteral("callbacks")));
    } catch (const vx::SubmitError &error) {
        FAIL() << "reported as refused: " << error.what();
    }
}

// --- rejected calls: the message, and nothing sent to the core

struct RejectCase {
    // typeError chooses which of the two exception types the case must raise; message is compared
    // exactly.
    const char *label;
    std::function<void()> call;
    QString message;
    bool typeError;
};
void PrintTo(const RejectCase &c, std::ostream *os) { *os << c.label; }

class RejectedCall : public Operations, public ::testing::WithParamInterface<RejectCase> {};

// Each case must raise its argument error with the exact message, and the fake core must hold no
// call, so the checks run before anything is sent; any other exception propagates and fails the
// test.
TEST_P(RejectedCall, RaisesItsMessageAndSendsNothing)
{
    const RejectCase &c = GetParam();
    try {
        c.call();
        FAIL() << "not rejected";
    } catch (const vx::ArgumentTypeError &error) {
        EXPECT_TRUE(c.typeError);
        EXPECT_EQ(error.message(), c.message);
    } catch (const vx::InvalidArgument &error) {
        EXPECT_FALSE(c.typeError);
        EXPECT_EQ(error.message(), c.message);
    }
    EXPECT_TRUE(fakecore::calls().isEmpty());
}

// Shared by both submit rows, since a text element and a number in a nested list are refused with
// the same message.
const QString kSubmitRejected = QStringLiteral("Invalid type: arguments need to be of type Job or dict");

// hostinfo's fields must be a QVariantList, so a std::vector of strings and a single string both
// fail; archivejob refuses a job given as text; an integer work id is the only type error here;
// updatepassword with no values or four is refused, while one to three are accepted further down.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCall,
    ::testing::Values(
        RejectCase{"submitText", [] { vx::submit(QVariantList{QStringLiteral("job")}); }, kSubmitRejected, false},
        RejectCase{"submitListWithNumber",
                   [] { vx::submit(QVariantList{QVariantList{QVariantMap{{"name", "a"}}, 5}}); },
                   kSubmitRejected, false},
        RejectCase{"hostinfoTuple",
                   [] {
                       vx::HostQuery query;
                       // A sequence that is not a list (QVector<QString> is QStringList itself on Qt 6).
                       query.fields = QVariant::fromValue(std::vector<QString>{QStringLiteral("subjobs")});
                       vx::hostinfo(query);
                   },
                   QStringLiteral("hostinfo(): Invalid type specified for first arg, \"fields\". Must be of type list"),
                   false},
        RejectCase{"hostinfoText",
                   [] {
                       vx::HostQuery query;
                       // A single string naming a valid field is still refused; only a list is
                       // accepted.
                       query.fields = QStringLiteral("subjobs");
                       vx::hostinfo(query);
                   },
                   QStringLiteral("hostinfo(): Invalid type specified for first arg, \"fields\". Must be of type list"),
                   false},
        RejectCase{"archivejobText", [] { vx::archivejob(QStringLiteral("/tmp/a.xml"), QStringLiteral("job")); },
                   QStringLiteral("Invalid type specified for job. Must be type Job or dict"), false},
        RejectCase{"retireworkInteger", [] { vx::retirework(250); },
                   QStringLiteral("Requires workid parameter of type string"), true},
        RejectCase{"workcompleteInteger", [] { vx::workcomplete(250); },
                   QStringLiteral("Requires workid parameter of type string"), true},
        RejectCase{"updatepasswordNothing", [] { vx::updatepassword({}); },
                   QStringLiteral("Need to specify a password"), false},
        RejectCase{"updatepasswordFour", [] { vx::updatepassword({"u", "p", "d", "x"}); },
                   QStringLiteral("Need to specify a password"), false}),
    [](const auto &info) { return std::string(info.param.label); });

// --- malformed answers: the peer's fault, raised as the protocol error

struct MalformedCase {
    const char *label;
    // The operation whose scripted answer is malformed; call is the library function that reads
    // that answer.
    const char *operation;
    QVariant answer;
    std::function<void()> call;
};
void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.label; }

class MalformedAnswer : public Operations, public ::testing::WithParamInterface<MalformedCase> {};

// A reply of the wrong shape must surface as ProtocolError with a "malformed answer" message;
// ArgumentTypeError would blame the caller for the peer's reply.
TEST_P(MalformedAnswer, RaisesTheProtocolErrorNotAnArgumentError)
{
    const MalformedCase &c = GetParam();
    fakecore::answer(QString::fromLatin1(c.operation), c.answer);
    try {
        c.call();
        FAIL() << "a malformed answer was accepted";
    } catch (const vx::ProtocolError &error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("malformed answer"))) << error.what();
    } catch (const vx::ArgumentTypeError &error) {
        FAIL() << "raised the caller's argument error: " << error.what();
    }
}

// Refused shapes: a jobinfo answer that is a mapping, text, or a list holding a number; an agenda
// given as text; a callback entry as text; submit results whose subjobs are text; hostinfo
// elements as text; a number from joborder; a list nested in the bannedworkers list.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedAnswer,
    ::testing::Values(
        MalformedCase{"jobinfoMapping", "jobinfo", QVariantMap{{"id", 1}}, [] { vx::jobinfo(); }},
        MalformedCase{"jobinfoText", "jobinfo", QStringLiteral("1,2"), [] { vx::jobinfo(); }},
        MalformedCase{"jobinfoElementNumber", "jobinfo", QVariantList{7}, [] { vx::jobinfo(); }},
        MalformedCase{"jobinfoAgendaText", "jobinfo",
                      QVariantList{QVariantMap{{"id", 1}, {"agenda", "1-10"}}}, [] { vx::jobinfo(); }},
        MalformedCase{"jobinfoCallbackElementText", "jobinfo",
                      QVariantList{QVariantMap{{"id", 1}, {"callbacks", QVariantList{"done-job-self"}}}},
                      [] { vx::jobinfo(); }},
        MalformedCase{"submitSubjobsText", "submit",
                      QVariantList{QVariantMap{{"id", 1}, {"subjobs", "0"}}},
                      [] { vx::submit(QVariantMap{{"name", "j"}}); }},
        MalformedCase{"hostinfoElementText", "hostinfo", QVariantList{"w1"}, [] { vx::hostinfo(); }},
        MalformedCase{"joborderNumber", "joborder", 3, [] { vx::joborder(); }},
        MalformedCase{"bannedworkersElementList", "bannedworkers", QVariantList{QVariantList{"w1"}},
                      [] { vx::bannedworkers(); }}),
    [](const auto &info) { return std::string(info.param.label); });

// --- pass-through operations: the core operation of the same name, the arguments unchanged, the
// answer returned as it came

struct PassCase {
    const char *operation;
    std::function<QVariant()> call;
    // sent is the argument list the core must receive; answer is both the scripted reply and the
    // expected return value.
    QVariantList sent;
    QVariant answer;
};
void PrintTo(const PassCase &c, std::ostream *os) { *os << c.operation; }

class PassThrough : public Operations, public ::testing::WithParamInterface<PassCase> {
protected:
    void SetUp() override
    {
        vx::VX_API_XML();  // the module constants are copied from the core before the calls are counted
        // Resetting after the constant read clears any call that read made, so the count of one in
        // the test sees only the operation.
        Operations::SetUp();
    }
};

TEST_P(PassThrough, SendsItsNameAndArgumentsAndReturnsTheAnswer)
{
    const PassCase &c = GetParam();
    const QString operation = QString::fromLatin1(c.operation);
    fakecore::answer(operation, c.answer);
    // The return must equal the scripted answer, and exactly one call must reach the core, under
    // the operation's name and with sent as its arguments.
    EXPECT_EQ(c.call(), c.answer);
    const QList<fakecore::Call> calls = fakecore::calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.at(0).operation, operation);
    EXPECT_EQ(calls.at(0).arguments, c.sent);
}

// bannedworkers returns Host objects; each is cast to its QVariantMap base so the list compares
// equal to the plain scripted answer.
QVariant asPlainList(const QList<vx::Host> &hosts)
{
    QVariantList list;
    for (const vx::Host &host : hosts)
        list << QVariant(static_cast<const QVariantMap &>(host));
    return list;
}

const QVariantList kAffectedSubjobs{QStringLiteral("250.0"), QStringLiteral("251.0")};
const QVariantList kAffectedJobs{250, 251};
// Mixes a number and a text id: the rows show each id is sent with its own type, 250 as int and
// "251" as string.
const QVariantList kJobIds{250, QStringLiteral("251")};

// The first id and the further ids go out as one flat list, so hist(250, {"251.0"}) sends 250 and
// "251.0"; calls without arguments send an empty list; archivejob without a format sends 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassThrough,
    ::testing::Values(
        PassCase{"bannedworkers", [] { return asPlainList(vx::bannedworkers()); }, {},
                 QVariantList{QVariantMap{{"name", "w1"}, {"macaddress", "aa:bb"}, {"address", "10.0.0.9"}}}},
        PassCase{"jobtagvalues", [] { return vx::jobtagvalues(QStringLiteral("prod_show")); }, {"prod_show"},
                 QVariantList{"show1", "show2"}},
        PassCase{"hist", [] { return vx::hist(250, {QStringLiteral("251.0")}); }, {250, "251.0"},
                 QVariantList{QVariantMap{{"jobid", 250}, {"subid", -1}, {"workid", -1}, {"comment", "submitted"},
                                          {"stamp", "2024-01-02 03:04:05"}, {"timestamp", 1704164645}}}},
        PassCase{"top", [] { return vx::top(250, {QStringLiteral("251")}); }, kJobIds, kAffectedJobs},
        PassCase{"bottom", [] { return vx::bottom(250, {QStringLiteral("251")}); }, kJobIds, kAffectedJobs},
        PassCase{"migrate", [] { return vx::migrate(QStringLiteral("250.0"), {251}); }, {"250.0", 251},
                 kAffectedSubjobs},
        PassCase{"remove", [] { return vx::remove(250, {QStringLiteral("251")}); }, kJobIds, kAffectedJobs},
        PassCase{"interrupt", [] { return vx::interrupt(250, {QStringLiteral("251")}); }, kJobIds,
                 kAffectedSubjobs},
        PassCase{"preempt", [] { return vx::preempt(250, {QStringLiteral("251")}); }, kJobIds, kAffectedSubjobs},
        PassCase{"block", [] { return vx::block(250, {QStringLiteral("251")}); }, kJobIds, kAffectedSubjobs},
        PassCase{"unblock", [] { return vx::unblock(250, {QStringLiteral("251")}); }, kJobIds, kAffectedSubjobs},
        PassCase{"retry", [] { return vx::retry(250, {QStringLiteral("251")}); }, kJobIds, kAffectedSubjobs},
        PassCase{"requeue", [] { return vx::requeue(250, {QStringLiteral("251")}); }, kJobIds, kAffectedSubjobs},
        PassCase{"suspend", [] { return vx::suspend(250, {QStringLiteral("251")}); }, kJobIds, kAffectedSubjobs},
        PassCase{"resume", [] { return vx::resume(250, {QStringLiteral("251")}); }, kJobIds, kAffectedSubjobs},
        PassCase{"shove", [] { return vx::shove(250, {QStringLiteral("251")}); }, kJobIds, kAffectedJobs},
        PassCase{"checkpassword", [] { return vx::checkpassword(); }, {}, true},
        PassCase{"_init_assign", [] { return vx::_init_assign({250, 0}); }, {250, 0}, QVariantMap{{"ok", true}}},
        PassCase{"_assignment", [] { return vx::_assignment(); }, {}, QVariantMap{{"jobid", 250}, {"subid", 0}}},
        PassCase{"_setjob", [] { return vx::_setjob({QStringLiteral("/tmp/job.xml")}); }, {"/tmp/job.xml"}, true},
        PassCase{"jobid", [] { return vx::jobid(); }, {}, 250},
        PassCase{"subid", [] { return vx::subid(); }, {}, 3},
        PassCase{"jobobj", [] { return vx::jobobj(); }, {}, QVariantMap{{"id", 250}, {"name", "render"}}},
        PassCase{"requestwork", [] { return vx::requestwork({QStringLiteral("250.0")}); }, {"250.0"},
                 QVariantMap{{"name", "1-10"}, {"status", "running"}}},
        PassCase{"reportwork", [] { return vx::reportwork({QVariantMap{{"name", "1"}, {"status", "complete"}}}); },
                 {QVariantMap{{"name", "1"}, {"status", "complete"}}}, true},
        PassCase{"reportjob", [] { return vx::reportjob({QStringLiteral("complete")}); }, {"complete"}, true},
        PassCase{"workerpathmap", [] { return vx::workerpathmap(); }, {},
                 QVariantMap{{"/mnt/proj", "P:/proj"}}},
        PassCase{"convertpath", [] { return vx::convertpath({QStringLiteral("/mnt/proj/a.ma"), QStringLiteral("win")}); },
                 {"/mnt/proj/a.ma", "win"}, "P:/proj/a.ma"},
        PassCase{"version", [] { return vx::version(); }, {}, "7.4.1"},
        PassCase{"waitfor", [] { return vx::waitfor(QStringLiteral("done-job-250"), 30); }, {"done-job-250", 30},
                 QVariantMap{{"event", "done-job-250"}}},
        PassCase{"currenttime", [] { return vx::currenttime(); }, {}, 1704164645},
        PassCase{"jobconfig",
                 [] { return vx::jobconfig(QStringLiteral("cmdrange"), QStringLiteral("max_retries")); },
                 {"cmdrange", "max_retries"}, "3"},
        PassCase{"jobtypeavailable", [] { return vx::jobtypeavailable(QStringLiteral("/opt/vexa/jobtypes")); },
                 {"/opt/vexa/jobtypes"}, QVariantList{"cmdline", "cmdrange"}},
        PassCase{"archivejob",  // the format defaults to VX_API_XML
                 [] { return vx::archivejob(QStringLiteral("/tmp/a.xml"), QVariantMap{{"name", "j"}}); },
                 {"/tmp/a.xml", QVariantMap{{"name", "j"}}, 2}, 2048}),
    [](const auto &info) {
        std::string name(info.param.operation);
        // An operation name starting with "_" gets "underscore" in front, so "_setjob" runs as
        // "underscore_setjob"; other names are used as they are.
        return name.front() == '_' ? "underscore" + name : name;
    });

TEST_F(Operations, ArchiveJobPassesAGivenFormat)
{
    // A given format replaces the default: VX_API_BINARY sends 1 as the third argument.
    vx::archivejob(QStringLiteral("/tmp/a.bin"), QVariantMap{{"name", "j"}}, vx::VX_API_BINARY());
    EXPECT_EQ(onlyCall(QStringLiteral("archivejob")),
              (QVariantList{"/tmp/a.bin", QVariantMap{{"name", "j"}}, 1}));
}

TEST_F(Operations, RetireWorkTextIsPassedOn)
{
    // Text work ids are sent as they are, the first and the rest in one flat list.
    vx::retirework(QStringLiteral("250:0"), {QStringLiteral("250:1")});
    EXPECT_EQ(onlyCall(QStringLiteral("retirework")), (QVariantList{"250:0", "250:1"}));
}

TEST_F(Operations, UpdatePasswordPassesExactlyTheGivenFormAndComparesWithTrue)
{
    // Only a boolean true answer counts: "yes" converts to true under QVariant::toBool, yet the
    // result is false. One, three and two strings are each sent exactly as given.
    fakecore::answer(QStringLiteral("updatepassword"), true);
    EXPECT_TRUE(vx::updatepassword({QStringLiteral("secret")}));
    EXPECT_TRUE(vx::updatepassword({QStringLiteral("ann"), QStringLiteral("secret"), QStringLiteral("CORP")}));
    fakecore::answer(QStringLiteral("updatepassword"), QStringLiteral("yes"));
    EXPECT_FALSE(vx::updatepassword({QStringLiteral("ann"), QStringLiteral("secret")}));
    const QList<fakecore::Call> calls = fakecore::callsOf(QStringLiteral("updatepassword"));
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls.at(0).arguments, QVariantList{"secret"});
    EXPECT_EQ(calls.at(1).arguments, (QVariantList{"ann", "secret", "CORP"}));
    EXPECT_EQ(calls.at(2).arguments, (QVariantList{"ann", "secret"}));
}

// --- deprecated names and other shortcuts

TEST_F(Operations, DeprecatedWorkNamesWarnAndCallTheirReplacement)
{
    // Pairs each deprecated work name with the operation it must call instead and the call that
    // uses the old name.
    struct Renamed {
        const char *oldName;
        const char *newName;
        std::function<void()> call;
    };
    const QVariant work = QStringLiteral("250:0");
    const std::vector<Renamed> table{
        {"workkill", "killwork", [&] { vx::workkill(work); }},
        {"workretry", "retrywork", [&] { vx::workretry(work); }},
        {"workrequeue", "requeuework", [&] { vx::workrequeue(work); }},
        {"workcomplete", "retirework", [&] { vx::workcomplete(work); }},
        {"workblock", "blockwork", [&] { vx::workblock(work); }},
        {"workunblock", "unblockwork", [&] { vx::workunblock(work); }},
    };
    // The fake core is reset and a new Capture made for each entry, so each check sees only that
    // entry's call and warning.
    for (const Renamed &entry : table) {
        fakecore::reset();
        Capture capture;
        entry.call();
        EXPECT_EQ(capture.messages(), QStringList{QStringLiteral("the '%1' function is deprecated.  Instead use '%2'.")
                                                      .arg(entry.oldName, entry.newName)});
        const QList<fakecore::Call> calls = fakecore::calls();
        ASSERT_EQ(calls.size(), 1) << entry.oldName;
        // The core receives the new name, never the old one, and the work id unchanged.
        EXPECT_EQ(calls.at(0).operation, QString::fromLatin1(entry.newName));
        EXPECT_EQ(calls.at(0).arguments, QVariantList{work});
    }
}

TEST_F(Operations, CompleteAndCompleteworkCallRetireWithoutWarning)
{
    Capture capture;
    // complete sends retire with its ids flattened and completework sends retirework, neither
    // raising the warning that the old work names raise.
    vx::complete(12, {13});
    vx::completework(QStringLiteral("12:1"));
    EXPECT_TRUE(capture.messages().isEmpty());
    EXPECT_EQ(onlyCall(QStringLiteral("retire")), (QVariantList{12, 13}));
    EXPECT_EQ(onlyCall(QStringLiteral("retirework")), QVariantList{"12:1"});
}

TEST_F(Operations, LogsFlattenIdentifierListsAndPassPositionAndLength)
{
    // The identifiers, including a nested QStringList, are flattened into one list as the first
    // argument; position and length default to 0 and -1.
    vx::stdout_({QStringLiteral("250.0"), QStringList{QStringLiteral("250.1"), QStringLiteral("251.0")}});
    vx::stderr_({QStringLiteral("9.0")}, 100, 50);
    EXPECT_EQ(onlyCall(QStringLiteral("stdout")),
              (QVariantList{QVariantList{"250.0", "250.1", "251.0"}, 0, -1}));
    EXPECT_EQ(onlyCall(QStringLiteral("stderr")), (QVariantList{QVariantList{"9.0"}, 100, 50}));
}

TEST_F(Operations, StatsWarnsWhenOnlyAJobIsNamed)
{
    Capture capture;
    // A single identifier gives no warning; adding a further id raises exactly one warning, in the
    // Runtime category.
    vx::stats(QStringLiteral("250.0"));
    EXPECT_TRUE(capture.messages().isEmpty());
    vx::stats(QStringLiteral("250.0"), {251});
    EXPECT_EQ(capture.messages(),
              QStringList{QStringLiteral("Current functionality only returns output for subjob 0 when only job "
                                         "specified. This funcionality may change in the future.")});
    EXPECT_EQ(capture.warnings().at(0).category, vx::warnings::Category::Runtime);
}

TEST_F(Operations, RecoverJobWrapsAMappingAndWarnsOtherwise)
{
    // A mapping answer becomes a Job; a false answer gives an empty optional and a deprecation
    // warning instead of an exception.
    fakecore::answer(QStringLiteral("recoverjob"), QVariantMap{{"id", 3}});
    const std::optional<vx::Job> job = vx::recoverjob(QStringLiteral("/tmp/a.xml"));
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->value("id").toInt(), 3);

    Capture capture;
    fakecore::answer(QStringLiteral("recoverjob"), false);
    EXPECT_FALSE(vx::recoverjob(QStringLiteral("/tmp/b.xml")).has_value());
    EXPECT_EQ(capture.messages(),
              QStringList{QStringLiteral("Failed to load job, returning 0 (deprecated).  In the future, an IOError "
                                         "exception will be thrown.")});
}

TEST_F(Operations, ModifyAndIdentifierListsPassInOrder)
{
    // modify sends the changes mapping first, then the first id and the rest flattened, each
    // keeping its type; kill with one id sends only that id.
    vx::modify({{"priority", 3}}, 10, {11, QStringLiteral("12")});
    vx::kill(QStringLiteral("250.0"));
    EXPECT_EQ(onlyCall(QStringLiteral("modify")), (QVariantList{QVariantMap{{"priority", 3}}, 10, 11, "12"}));
    EXPECT_EQ(onlyCall(QStringLiteral("kill")), QVariantList{"250.0"});
}
