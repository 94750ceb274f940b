// Records: the Job constructor's rules, nested record lists, and the deprecated accessor methods
// with their warnings.
#include "vx/errors.h"
#include "vx/host.h"
#include "vx/job.h"
#include "vx/warnings.h"

#include <gmock/gmock.h>

using vx::warnings::Capture;

namespace {

// Each test fills %1 with arg(), so the expected message names the field the accessor stores
// under. For the agendatimeout alias that field is "agenda_timeout", not the method's name.
const QString kAccessorWarning =
    QStringLiteral("Method-style access for vxObject attributes is deprecated, use dictionary-style access: job['%1']");
// A list accessor that reads an absent or null field is expected to raise this message on its own,
// with no accessor warning beside it.
const QString kNoneWarning =
    QStringLiteral("Converting from None to [].  This adjustment will be deprecated in the future.");

// Builds a QVariantMap from a braced list of pairs so expected records can be written inline.
// QMap::insert replaces, so a repeated key keeps its later value.
QVariantMap mapping(std::initializer_list<std::pair<QString, QVariant>> items)
{
    QVariantMap map;
    for (const auto &item : items)
        map.insert(item.first, item.second);
    return map;
}

}  // namespace

// The default Job is compared as a whole mapping, so any extra default field fails this test. Name
// and prototype must be null strings and package an empty map.
TEST(JobConstructor, WithoutArgumentsHasExactlyNamePrototypeAndPackage)
{
    const vx::Job job;
    EXPECT_EQ(QVariantMap(job), mapping({{"name", QString()}, {"prototype", QString()}, {"package", QVariantMap()}}));
}

// One row of the name-rule table. label becomes the generated test's suffix and is all that
// PrintTo shows on failure.
struct NameCase {
    const char *label;
    QVariantMap data;
    QString nameArgument;
    QString expected;
};
// gtest calls this overload to print a parameter. Printing only the label keeps the QVariantMap
// contents out of failure output.
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

class JobNameRule : public ::testing::TestWithParam<NameCase> {};

// The second constructor argument overrides data's "name" only when it is non-empty. For example,
// data {"name":"a"} with "" yields "a", while an empty map with "" yields an empty name.
TEST_P(JobNameRule, NonEmptyArgumentReplacesTheField)
{
    const NameCase &c = GetParam();
    EXPECT_EQ(vx::Job(c.data, c.nameArgument).value("name").toString(), c.expected);
}

// The final lambda turns each label into the test name, so labels must stay unique and be valid
// identifier text.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobNameRule,
    ::testing::Values(NameCase{"argumentWins", mapping({{"name", "a"}}), "b", "b"},
                      NameCase{"emptyArgumentKeeps", mapping({{"name", "a"}}), "", "a"},
                      NameCase{"missingFieldTakesArgument", QVariantMap(), "b", "b"},
                      NameCase{"missingFieldAndArgumentGivesEmpty", QVariantMap(), "", ""}),
    [](const auto &info) { return std::string(info.param.label); });

// Prototype and package arguments follow the name rule. Here an empty name argument leaves name
// alone, while a non-empty prototype "cmdline" and package {"cmdline":"set"} replace the stored
// "cmdrange" and {"range":"1-10"}.
TEST(JobConstructor, PrototypeAndPackageArgumentsReplaceOnlyWhenNotEmpty)
{
    const QVariantMap data = mapping({{"prototype", "cmdrange"}, {"package", mapping({{"range", "1-10"}})}});
    const vx::Job kept(data);
    EXPECT_EQ(kept.value("prototype").toString(), QStringLiteral("cmdrange"));
    EXPECT_EQ(kept.value("package").toMap(), mapping({{"range", "1-10"}}));

    const vx::Job replaced(data, QString(), QStringLiteral("cmdline"), mapping({{"cmdline", "set"}}));
    EXPECT_EQ(replaced.value("prototype").toString(), QStringLiteral("cmdline"));
    EXPECT_EQ(replaced.value("package").toMap(), mapping({{"cmdline", "set"}}));
}

// The job is changed after construction and data is then compared with an earlier copy, which
// shows the constructor does not write through to the caller's map. prod_show, a field the
// constructor has no rule for, passes through as it is.
TEST(JobConstructor, KeepsUnknownFieldsAndLeavesTheArgumentUntouched)
{
    const QVariantMap data = mapping({{"priority", 7}, {"prod_show", "tea"}});
    const QVariantMap before = data;
    vx::Job job(data, QStringLiteral("x"));
    job.insert(QStringLiteral("priority"), 1);
    EXPECT_EQ(data, before);
    EXPECT_EQ(job.value("prod_show").toString(), QStringLiteral("tea"));
    EXPECT_EQ(job.value("priority").toInt(), 1);
}

TEST(JobConstructor, NestedListsBecomeNewRecordsAndTheCallersMappingStaysUnchanged)
{
    const QVariantList agenda{mapping({{"name", "1"}}), mapping({{"name", "2"}})};
    const QVariantMap data = mapping({{"agenda", agenda},
                                      {"p_agenda", QVariantList{mapping({{"name", "5"}})}},
                                      {"subjobs", QVariantList{mapping({{"id", 0}})}},
                                      {"callbacks", QVariantList{mapping({{"code", "x"}})}}});
    vx::Job job(data);
    // agenda() without an argument returns the stored mappings as Work records in stored order, so
    // index 1 is the mapping named "2".
    QList<vx::Work> works = job.agenda();
    ASSERT_EQ(works.size(), 2);
    EXPECT_EQ(works.at(1).value("name").toString(), QStringLiteral("2"));
    EXPECT_EQ(job.p_agenda().size(), 1);
    EXPECT_EQ(job.subjobs().size(), 1);
    EXPECT_EQ(job.callbacks().size(), 1);

    // Changing the copy's nested records leaves the mapping that was passed in as it was.
    QVariantList changed = job.value("agenda").toList();
    // The first agenda element is taken out, changed and written back into the job. Only the job's
    // copy should see "status".
    QVariantMap first = changed.at(0).toMap();
    first.insert(QStringLiteral("status"), QStringLiteral("complete"));
    changed[0] = first;
    job.insert(QStringLiteral("agenda"), changed);
    // Comparing with the original agenda list shows that converting the nested lists at
    // construction did not alias the caller's inner mappings.
    EXPECT_EQ(data.value("agenda").toList(), agenda);

    // A copy of a job is independent of the original.
    vx::Job copy(job);
    // Emptying the copy's agenda must leave the original's two entries, so copying a Job does not
    // share its nested list.
    copy.insert(QStringLiteral("agenda"), QVariantList());
    EXPECT_EQ(job.value("agenda").toList().size(), 2);
}

// Nested-list conversion must not create keys. A mapping without these four fields yields a job
// without them, unlike name, prototype and package, which a default Job holds.
TEST(JobConstructor, AbsentNestedListsStayAbsent)
{
    const vx::Job job(mapping({{"name", "n"}}));
    for (const char *field : {"agenda", "p_agenda", "subjobs", "callbacks"})
        EXPECT_FALSE(job.contains(QString::fromLatin1(field))) << field;
}

// field is the nested key under test, and value is the wrongly typed content placed under it.
struct NestedCase {
    const char *label;
    const char *field;
    QVariant value;
};
void PrintTo(const NestedCase &c, std::ostream *os) { *os << c.label; }

class JobNestedFieldRejected : public ::testing::TestWithParam<NestedCase> {};

// A nested field that is not a list of mappings is the caller's argument error; it is never
// emptied quietly.
TEST_P(JobNestedFieldRejected, RaisesTheArgumentTypeErrorAndLeavesTheArgumentUntouched)
{
    const NestedCase &c = GetParam();
    const QVariantMap data = mapping({{QString::fromLatin1(c.field), c.value}});
    // Braces make vx::Job{data} an expression creating a temporary. With parentheses, the
    // statement inside EXPECT_THROW would parse as a declaration of a variable named data.
    EXPECT_THROW(vx::Job{data}, vx::ArgumentTypeError);
    // Even though construction throws, the caller's value under the field must be exactly what was
    // passed in.
    EXPECT_EQ(data.value(QString::fromLatin1(c.field)), c.value);
}

// Rejected shapes include a list with a non-mapping element, plain text, a single mapping where a
// list is expected, a number, and a QStringList, which is a list but of texts rather than
// mappings.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobNestedFieldRejected,
    ::testing::Values(NestedCase{"agendaElementNumber", "agenda", QVariantList{5}},
                      NestedCase{"agendaText", "agenda", QStringLiteral("1-10")},
                      NestedCase{"callbacksText", "callbacks", QStringLiteral("done-job-self")},
                      NestedCase{"priorityAgendaMapping", "p_agenda", QVariantMap{{"name", "1"}}},
                      NestedCase{"subjobsNumber", "subjobs", 3},
                      NestedCase{"callbacksListOfTexts", "callbacks", QStringList{QStringLiteral("done-job-self")}}),
    [](const auto &info) { return std::string(info.param.label); });

// A null QVariant is not treated as a wrong type. The key stays present with a null value instead
// of throwing or being removed.
TEST(JobConstructor, NullNestedFieldIsKeptAsItIs)
{
    const vx::Job job(mapping({{"agenda", QVariant()}}));
    EXPECT_TRUE(job.contains(QStringLiteral("agenda")));
    EXPECT_TRUE(job.value("agenda").isNull());
}

TEST(Accessors, ReadWarnsWithTheFieldNameAndReturnsTheValue)
{
    // Capture collects the warnings raised while it is alive. Comparing the full message list
    // shows that one read raises exactly one warning, and that it names the field.
    Capture capture;
    vx::Job job(mapping({{"localorder", 12}}));
    EXPECT_EQ(job.localorder().toInt(), 12);
    EXPECT_EQ(capture.messages(), QStringList{kAccessorWarning.arg("localorder")});
}

TEST(Accessors, WriteStoresThenReturns)
{
    Capture capture;
    vx::Job job;
    // Calling an accessor with an argument is the write form. It stores the value under the field
    // and returns the stored value, here 50.
    EXPECT_EQ(job.priority(50).toInt(), 50);
    EXPECT_EQ(job.value("priority").toInt(), 50);
    EXPECT_TRUE(capture.contains(kAccessorWarning.arg("priority")));
}

TEST(Accessors, AgendaTimeoutAliasWritesAgendaTimeout)
{
    Capture capture;
    vx::Job job;
    // The method is named agendatimeout but writes the agenda_timeout key, and no key spelled like
    // the method appears. The warning names agenda_timeout, the key dictionary-style access must
    // use.
    job.agendatimeout(30);
    EXPECT_EQ(job.value("agenda_timeout").toInt(), 30);
    EXPECT_FALSE(job.contains(QStringLiteral("agendatimeout")));
    EXPECT_TRUE(capture.contains(kAccessorWarning.arg("agenda_timeout")));
}

TEST(Accessors, AbsentFieldIsAMissingKeyError)
{
    Capture capture;
    vx::Host host;
    try {
        // A fresh Host lacks "state", so the read throws KeyError whose message is the bare field
        // name. The deprecation warning is still recorded for that call.
        host.state();
        // Reached only if state() returns normally instead of throwing.
        FAIL() << "no error";
    } catch (const vx::KeyError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("state"));
    }
    EXPECT_TRUE(capture.contains(kAccessorWarning.arg("state")));
}

TEST(Accessors, WarningIsShownOncePerCallingLocation)
{
    Capture capture;
    vx::Job job(mapping({{"priority", 1}}));
    // Warnings are kept once per call site. The loop body is a single source location, so its
    // three calls add one warning, and the separate call adds a second, giving a count of 2.
    for (int i = 0; i < 3; ++i)
        job.priority();  // one location, three calls
    job.priority();      // a second location
    EXPECT_EQ(capture.count(kAccessorWarning.arg("priority")), 2);
    const QList<vx::warnings::Warning> warnings = capture.warnings();
    ASSERT_EQ(warnings.size(), 2);
    // Each captured warning carries the file and line of the calling test code rather than of the
    // accessor, and the Deprecation category.
    EXPECT_TRUE(warnings.at(0).file.endsWith(QStringLiteral("recordsTest.cpp")));
    EXPECT_NE(warnings.at(0).line, warnings.at(1).line);
    EXPECT_EQ(warnings.at(0).category, vx::warnings::Category::Deprecation);
}

// Every accessor of every record type reads and writes the field named after it.
template <typename R>
void checkAccessorTable(const std::vector<std::pair<const char *, std::function<QVariant(R &, const QVariant &)>>> &table)
{
    // A fresh Capture and record per entry keep one accessor's warnings or stored value from
    // satisfying another entry's checks.
    for (const auto &entry : table) {
        Capture capture;
        R record;
        // The value embeds the field name, for example "value-of-pid", so an accessor that stored
        // under another table entry's key would fail the value check.
        const QVariant value = QStringLiteral("value-of-%1").arg(QString::fromLatin1(entry.first));
        EXPECT_EQ(entry.second(record, value), value) << entry.first;
        EXPECT_EQ(record.value(QString::fromLatin1(entry.first)), value) << entry.first;
        EXPECT_TRUE(capture.contains(kAccessorWarning.arg(QString::fromLatin1(entry.first)))) << entry.first;
    }
}

// #method turns the method name into the expected key, so every method listed with this macro must
// store under a key spelled exactly like itself. The lambda calls the write form.
#define ACCESSOR(Type, method) {#method, [](Type &r, const QVariant &v) { return r.method(v); }}

TEST(Accessors, EveryJobAccessorUsesItsField)
{
    // Only accessors whose key equals their name belong here. The agendatimeout alias is left out,
    // and the list accessors, which return typed lists, are checked separately.
    checkAccessorTable<vx::Job>({
        ACCESSOR(vx::Job, id), ACCESSOR(vx::Job, pid), ACCESSOR(vx::Job, pgrp), ACCESSOR(vx::Job, priority),
        ACCESSOR(vx::Job, localorder), ACCESSOR(vx::Job, globalorder), ACCESSOR(vx::Job, status),
        ACCESSOR(vx::Job, user), ACCESSOR(vx::Job, domain), ACCESSOR(vx::Job, name), ACCESSOR(vx::Job, cluster),
        ACCESSOR(vx::Job, cpus), ACCESSOR(vx::Job, todo), ACCESSOR(vx::Job, data), ACCESSOR(vx::Job, prototype),
        ACCESSOR(vx::Job, kind), ACCESSOR(vx::Job, flags), ACCESSOR(vx::Job, flagsstring),
        ACCESSOR(vx::Job, account), ACCESSOR(vx::Job, label), ACCESSOR(vx::Job, groups), ACCESSOR(vx::Job, hosts),
        ACCESSOR(vx::Job, hostorder), ACCESSOR(vx::Job, requirements), ACCESSOR(vx::Job, reservations),
        ACCESSOR(vx::Job, restrictions), ACCESSOR(vx::Job, serverid), ACCESSOR(vx::Job, lastupdate),
        ACCESSOR(vx::Job, timesubmit), ACCESSOR(vx::Job, timestart), ACCESSOR(vx::Job, timecomplete),
        ACCESSOR(vx::Job, timeout), ACCESSOR(vx::Job, timelimit), ACCESSOR(vx::Job, agenda_timeout),
        ACCESSOR(vx::Job, agenda_timelimit), ACCESSOR(vx::Job, waitfor), ACCESSOR(vx::Job, dependency),
        ACCESSOR(vx::Job, package),
    });
}

TEST(Accessors, EverySubjobWorkCallbackAndHostAccessorUsesItsField)
{
    checkAccessorTable<vx::Subjob>({
        ACCESSOR(vx::Subjob, id), ACCESSOR(vx::Subjob, pid), ACCESSOR(vx::Subjob, host),
        ACCESSOR(vx::Subjob, count), ACCESSOR(vx::Subjob, retry), ACCESSOR(vx::Subjob, resultpackage),
        ACCESSOR(vx::Subjob, status), ACCESSOR(vx::Subjob, lastupdate), ACCESSOR(vx::Subjob, timesubmit),
        ACCESSOR(vx::Subjob, timestart), ACCESSOR(vx::Subjob, timecomplete),
    });
    // Work::data raises an extra warning, but this table only checks that the accessor warning is
    // among the captured messages, so the entry still passes.
    checkAccessorTable<vx::Work>({
        ACCESSOR(vx::Work, pid), ACCESSOR(vx::Work, subid), ACCESSOR(vx::Work, host), ACCESSOR(vx::Work, name),
        ACCESSOR(vx::Work, status), ACCESSOR(vx::Work, address), ACCESSOR(vx::Work, package),
        ACCESSOR(vx::Work, result), ACCESSOR(vx::Work, count), ACCESSOR(vx::Work, retry),
        ACCESSOR(vx::Work, retrydelay), ACCESSOR(vx::Work, resultpackage), ACCESSOR(vx::Work, lastupdate),
        ACCESSOR(vx::Work, timesubmit), ACCESSOR(vx::Work, timestart), ACCESSOR(vx::Work, timecomplete),
        ACCESSOR(vx::Work, data),
    });
    checkAccessorTable<vx::Callback>({
        ACCESSOR(vx::Callback, id), ACCESSOR(vx::Callback, pid), ACCESSOR(vx::Callback, triggers),
        ACCESSOR(vx::Callback, code), ACCESSOR(vx::Callback, language), ACCESSOR(vx::Callback, user),
        ACCESSOR(vx::Callback, count), ACCESSOR(vx::Callback, maximum), ACCESSOR(vx::Callback, ready),
    });
    checkAccessorTable<vx::Host>({
        ACCESSOR(vx::Host, state), ACCESSOR(vx::Host, name), ACCESSOR(vx::Host, cluster),
        ACCESSOR(vx::Host, resources), ACCESSOR(vx::Host, restrictions), ACCESSOR(vx::Host, properties),
        ACCESSOR(vx::Host, stats), ACCESSOR(vx::Host, groups), ACCESSOR(vx::Host, address),
        ACCESSOR(vx::Host, subjobs),
    });
}

TEST(Accessors, WorkDataSetterWarnsAboutPackageThenBehavesLikeTheOthers)
{
    Capture capture;
    vx::Work work;
    // The write form of Work's data must raise the package warning first and then the accessor
    // warning. The exact list comparison fixes both their order and their count.
    EXPECT_EQ(work.data(QStringLiteral("encoded")).toString(), QStringLiteral("encoded"));
    EXPECT_EQ(work.value("data").toString(), QStringLiteral("encoded"));
    EXPECT_EQ(capture.messages(),
              (QStringList{QStringLiteral("data property should not be set directly.  Get/Set package instead."),
                           kAccessorWarning.arg("data")}));
}

TEST(ListAccessors, AbsentListReadsEmptyWithWarningAndIsNotStored)
{
    using Reader = std::function<int(vx::Job &)>;
    // Each reader returns only the list size, so one loop can check the four list accessors even
    // though they return different record types.
    const std::vector<std::pair<const char *, Reader>> readers{
        {"agenda", [](vx::Job &j) { return j.agenda().size(); }},
        {"p_agenda", [](vx::Job &j) { return j.p_agenda().size(); }},
        {"subjobs", [](vx::Job &j) { return j.subjobs().size(); }},
        {"callbacks", [](vx::Job &j) { return j.callbacks().size(); }},
    };
    for (const auto &reader : readers) {
        Capture capture;
        vx::Job job;
        // Reading an absent list gives zero records, does not insert the key, and raises only the
        // None conversion message without the accessor warning.
        EXPECT_EQ(reader.second(job), 0) << reader.first;
        EXPECT_FALSE(job.contains(QString::fromLatin1(reader.first))) << reader.first;
        EXPECT_EQ(capture.messages(), QStringList{kNoneWarning}) << reader.first;

        // A null field reads the same way.
        capture.clear();
        job.insert(QString::fromLatin1(reader.first), QVariant());
        EXPECT_EQ(reader.second(job), 0) << reader.first;
        EXPECT_EQ(capture.messages(), QStringList{kNoneWarning}) << reader.first;
    }
}

TEST(ListAccessors, SetterStoresAndReadsBackWithoutAccessorWarning)
{
    Capture capture;
    vx::Job job;
    // Passing a QVariantList to a list accessor stores it under the field and returns typed
    // records built from the stored list.
    const QList<vx::Work> works = job.agenda(QVariantList{mapping({{"name", "1"}}), mapping({{"name", "2"}})});
    ASSERT_EQ(works.size(), 2);
    EXPECT_EQ(works.at(0).value("name").toString(), QStringLiteral("1"));
    EXPECT_EQ(job.value("agenda").toList().size(), 2);
    const QList<vx::Callback> callbacks = job.callbacks(QVariantList{mapping({{"code", "fail-subjob-self"}})});
    EXPECT_EQ(callbacks.at(0).value("code").toString(), QStringLiteral("fail-subjob-self"));
    // Neither form of the list accessor may warn. join puts any unexpected messages into the
    // failure output.
    EXPECT_TRUE(capture.messages().isEmpty()) << capture.messages().join("|").toStdString();
}

TEST(ListAccessors, EmptyListIsReturnedWithoutWarning)
{
    Capture capture;
    // A present but empty list is not treated as a null conversion, so it reads back empty without
    // the None message.
    vx::Job job(mapping({{"subjobs", QVariantList()}}));
    EXPECT_TRUE(job.subjobs().isEmpty());
    EXPECT_TRUE(capture.messages().isEmpty());
}

TEST(Records, PlainMappingServesAsRecordAndRecordsCompareAsMappings)
{
    // A plain mapping builds a Host that converts back to an equal map and equals another Host
    // built from the same map.
    const QVariantMap plain = mapping({{"name", "w1"}, {"state", "active"}});
    const vx::Host host(plain);
    EXPECT_EQ(QVariantMap(host), plain);
    EXPECT_EQ(vx::Host(plain), host);
    EXPECT_EQ(host.at(QStringLiteral("name")).toString(), QStringLiteral("w1"));
    // at() throws KeyError for a key that is absent, here "address".
    EXPECT_THROW(host.at(QStringLiteral("address")), vx::KeyError);
}

// A record as a program builds it and the same record as the core gives it back (JSON arrays and
// objects: QVariantList and QVariantMap) compare by value, as they do in python; Qt 6's QVariant
// alone no longer equates a QStringList with a QVariantList or a QVariantHash with a QVariantMap.
TEST(Records, CompareByValueWhicheverListOrMappingTypeHoldsTheValue)
{
    // built holds its values in QStringList, QVariantHash and a nested QStringList, while fromCore
    // holds the same values in QVariantList and QVariantMap. They must compare equal through both
    // operators.
    const vx::Job built(mapping({{"name", "comp"},
                                 {"pools", QStringList{"gpu", "cpu"}},
                                 {"env", QVariantHash{{"SHOT", "010"}}},
                                 {"subjobs", QVariantList{mapping({{"tags", QStringList{"a"}}})}}}));
    const vx::Job fromCore(mapping({{"name", "comp"},
                                    {"pools", QVariantList{"gpu", "cpu"}},
                                    {"env", mapping({{"SHOT", "010"}})},
                                    {"subjobs", QVariantList{mapping({{"tags", QVariantList{"a"}}})}}}));
    EXPECT_TRUE(built == fromCore);
    EXPECT_FALSE(built != fromCore);

    // Each row replaces one field in a copy of fromCore, and every row must make the records
    // unequal. This includes reordered items and a list whose strings match the mapping's key and
    // value.
    const struct {
        const char *name;
        const char *field;
        QVariant value;
    } differences[] = {
        {"another list item", "pools", QVariantList{"gpu", "ram"}},
        {"a list item more", "pools", QVariantList{"gpu", "cpu", "ram"}},
        {"items in another order", "pools", QVariantList{"cpu", "gpu"}},
        {"a mapping value", "env", mapping({{"SHOT", "020"}})},
        {"a mapping key more", "env", mapping({{"SHOT", "010"}, {"SEQ", "a"}})},
        {"a nested record's list", "subjobs", QVariantList{mapping({{"tags", QVariantList{"b"}}})}},
        {"a list for a mapping", "env", QVariantList{"SHOT", "010"}},
    };
    for (const auto &d : differences) {
        // Labels any failure inside this iteration with the row's name.
        SCOPED_TRACE(d.name);
        vx::Job other = fromCore;
        other.insert(QString::fromLatin1(d.field), d.value);
        EXPECT_FALSE(built == other);
        EXPECT_TRUE(built != other);
    }
    // An added field also makes the records unequal, so equality covers the whole key set and not
    // only the keys both records share.
    vx::Job fieldMore = fromCore;
    fieldMore.insert(QStringLiteral("priority"), 50);
    EXPECT_FALSE(built == fieldMore);
}
