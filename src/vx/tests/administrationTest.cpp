// The administration operations' own work on the way to the core, against the scripted core:
// permission names and bits, the arguments of setusers and workerlock, the preference checks, the
// resource updates and the rejected calls' messages.
#include "fakeCore.h"

#include "vx/vx.h"

#include <gmock/gmock.h>

namespace {

class Administration : public ::testing::Test {
protected:
    // Clears the scripted answers and the recorded calls before each test.
    void SetUp() override { fakecore::reset(); }

    QVariantList onlyCall(const QString &operation)
    {
        const QList<fakecore::Call> calls = fakecore::callsOf(operation);
        // A non-fatal check, so the helper can still return. With no call it returns an empty
        // list, which also makes the caller's comparison fail.
        EXPECT_EQ(calls.size(), 1) << operation.toStdString();
        return calls.isEmpty() ? QVariantList() : calls.first().arguments;
    }
};

template <typename Call>
QString rejection(Call call)
{
    try {
        call();
    } catch (const vx::InvalidArgument &error) {
        return error.message();
    }
    return QStringLiteral("<not rejected>");
}

// --- The permission table: every name with its bit, both ways.

struct PermissionCase {
    const char *name;
    qint64 value;
};

class PermissionTable : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionTable, NameAndBitTranslateBothWays)
{
    const QString name = QString::fromLatin1(GetParam().name);
    // Each single name maps to exactly one bit, and that bit maps back to just that name.
    EXPECT_EQ(vx::permissionBits({name}), GetParam().value);
    EXPECT_EQ(vx::permissionNames(GetParam().value), QStringList{name});
}

// 1 to 1048576 are the 21 basic permissions on bits 0 to 20. The other four sit on bits 27 to 30.
INSTANTIATE_TEST_SUITE_P(
    Table, PermissionTable,
    ::testing::Values(PermissionCase{"submit_job", 1}, PermissionCase{"submit_callback", 2},
                      PermissionCase{"submit_global_callback", 4}, PermissionCase{"bump", 8},
                      PermissionCase{"kill", 16}, PermissionCase{"remove", 32}, PermissionCase{"modify", 64},
                      PermissionCase{"preempt", 128}, PermissionCase{"block", 256}, PermissionCase{"interrupt", 512},
                      PermissionCase{"complete", 1024}, PermissionCase{"unblock", 2048},
                      PermissionCase{"suspend", 4096}, PermissionCase{"resume", 8192}, PermissionCase{"retry", 16384},
                      PermissionCase{"requeue", 32768}, PermissionCase{"migrate", 65536},
                      PermissionCase{"shove", 131072}, PermissionCase{"fail", 262144},
                      PermissionCase{"retire", 524288}, PermissionCase{"reset", 1048576},
                      PermissionCase{"lock_host", 134217728}, PermissionCase{"sudo_admin", 268435456},
                      PermissionCase{"impersonate", 536870912}, PermissionCase{"admin", 1073741824}),
    [](const ::testing::TestParamInfo<PermissionCase> &info) { return std::string(info.param.name); });

TEST(PermissionNames, TheTableHasTwentyFivePermissionsOnDistinctBits)
{
    qint64 seen = 0;
    for (const vx::Permission &permission : vx::permissionTable()) {
        // A nonzero overlap would mean two names share a bit.
        EXPECT_EQ(seen & permission.value, 0) << permission.name.toStdString();
        seen |= permission.value;
    }
    EXPECT_EQ(vx::permissionTable().size(), 25);
    // Every basic bit is covered by some name in the table.
    EXPECT_EQ(seen & vx::kAllBasicPermissions, vx::kAllBasicPermissions);
}

struct ConversionCase {
    const char *label;
    qint64 value;
    QStringList names;
};

class PermissionConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(PermissionConversion, IntegerBecomesNamesWithAllFirst)
{
    EXPECT_EQ(vx::permissionNames(GetParam().value), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionConversion,
    ::testing::Values(ConversionCase{"Nothing", 0, {}},
                      ConversionCase{"AllBasic", 2097151, {"all"}},
                      ConversionCase{"AllAndAdmin", 2097151 + 1073741824, {"all", "admin"}},
                      ConversionCase{"MinusOneIsEveryBit", -1, {"all", "lock_host", "sudo_admin", "impersonate", "admin"}},
                      ConversionCase{"EveryBitWritten", 4294967295LL, {"all", "lock_host", "sudo_admin", "impersonate", "admin"}},
                      ConversionCase{"AllButOneBasic", 2097151 - 16,
                                     {"submit_job", "submit_callback", "submit_global_callback", "bump", "remove",
                                      "modify", "preempt", "block", "interrupt", "complete", "unblock", "suspend",
                                      "resume", "retry", "requeue", "migrate", "shove", "fail", "retire", "reset"}},
                      ConversionCase{"TableOrderNotBitOrderOfTheCall", 1073741824 + 1 + 128, {"submit_job", "preempt", "admin"}}),
    [](const ::testing::TestParamInfo<ConversionCase> &info) { return std::string(info.param.label); });

TEST(PermissionNames, AllAndAdminAddUp)
{
    // all (2097151) plus admin (1073741824) is 1075838975. A repeated name counts once, 16 and not
    // 32, and no names give 0.
    EXPECT_EQ(vx::permissionBits({"all", "admin"}), 1075838975);
    EXPECT_EQ(vx::permissionBits({"kill", "kill"}), 16);
    EXPECT_EQ(vx::permissionBits({}), 0);
}

TEST(PermissionNames, AnUnknownNameIsRejected)
{
    // Names are case-sensitive: "Admin" is not "admin", so the whole list is refused.
    EXPECT_EQ(rejection([] { vx::permissionBits({"submit_job", "Admin"}); }),
              QStringLiteral("Invalid 'permissions' string in value list."));
}

// --- getusers and setusers

TEST_F(Administration, GetusersConvertsEveryGroupsPermissions)
{
    // -1 in the default group "" becomes all plus the four extra names. 17 = 16 + 1 becomes
    // submit_job and kill.
    fakecore::answer(QStringLiteral("getusers"),
                     QVariantMap{{"ann", QVariantMap{{"", -1}, {"lighting", 17}}}, {"bob", QVariantMap{{"", 2097151}}}});
    const QVariantMap users = vx::getusers();
    EXPECT_EQ(users.value("ann").toMap().value("").toStringList(),
              (QStringList{"all", "lock_host", "sudo_admin", "impersonate", "admin"}));
    EXPECT_EQ(users.value("ann").toMap().value("lighting").toStringList(), (QStringList{"submit_job", "kill"}));
    EXPECT_EQ(users.value("bob").toMap().value("").toStringList(), QStringList{"all"});
    // Unconverted, the integers come as the core gave them.
    EXPECT_EQ(vx::getusers(false).value("bob").toMap().value("").toLongLong(), 2097151);
}

TEST_F(Administration, SetusersSendsActionUserGroupAndTheIntegerInThatOrder)
{
    fakecore::answer(QStringLiteral("setusers"), true);
    // The names become 1075838975 as a 64-bit integer, and the missing group is sent as "".
    EXPECT_TRUE(vx::setusers(QStringLiteral("add"), QStringLiteral("ann"), QStringList{"all", "admin"}));
    EXPECT_EQ(onlyCall(QStringLiteral("setusers")), (QVariantList{"add", "ann", "", qint64(1075838975)}));

    fakecore::reset();
    fakecore::answer(QStringLiteral("setusers"), true);
    // "remove" reaches the core as "delete". A list of variants works like a QStringList, and the
    // group fx is passed through.
    EXPECT_TRUE(vx::setusers(QStringLiteral("remove"), QStringLiteral("bob"), QVariantList{"preempt"},
                             QStringLiteral("fx")));
    EXPECT_EQ(onlyCall(QStringLiteral("setusers")), (QVariantList{"delete", "bob", "fx", qint64(128)}));

    fakecore::reset();
    fakecore::answer(QStringLiteral("setusers"), false);
    // An integer is sent as it is, and the core's false answer is returned unchanged.
    EXPECT_FALSE(vx::setusers(QStringLiteral("set"), QStringLiteral("bob"), 5));
    EXPECT_EQ(onlyCall(QStringLiteral("setusers")), (QVariantList{"set", "bob", "", qint64(5)}));
}

TEST_F(Administration, SetusersRejectsBadActionsAndPermissionsWithoutCallingTheCore)
{
    EXPECT_EQ(rejection([] { vx::setusers(QStringLiteral("grant"), QStringLiteral("ann"), 1); }),
              QStringLiteral("Action needs to be either 'add', 'remove'/'delete', 'set', 'drop'"));
    EXPECT_EQ(rejection([] { vx::setusers(QStringLiteral("add"), QStringLiteral("ann"), QStringList{"everything"}); }),
              QStringLiteral("Invalid 'permissions' string in value list."));
    // A non-text entry in the list is refused with the same message as an unknown name.
    EXPECT_EQ(rejection([] { vx::setusers(QStringLiteral("add"), QStringLiteral("ann"), QVariantList{1}); }),
              QStringLiteral("Invalid 'permissions' string in value list."));
    // A single text is neither an integer nor a list, so it is refused.
    EXPECT_EQ(rejection([] { vx::setusers(QStringLiteral("add"), QStringLiteral("ann"), QStringLiteral("admin")); }),
              QStringLiteral("'permissions' must be either an int or a list of strings"));
    // None of the four rejected calls reached the core.
    EXPECT_TRUE(fakecore::callsOf(QStringLiteral("setusers")).isEmpty());
}

TEST_F(Administration, IsadminIsFalseOnAnyError)
{
    fakecore::answer(QStringLiteral("isadmin"), true);
    EXPECT_TRUE(vx::isadmin(QStringLiteral("ann")));
    // A core failure is swallowed and reported as false.
    fakecore::fail(QStringLiteral("isadmin"), QStringLiteral("no such user"));
    EXPECT_FALSE(vx::isadmin(QStringLiteral("ann")));
}

// --- workerlock

TEST_F(Administration, WorkerlockShortcutsBuildTheLockingString)
{
    fakecore::answer(QStringLiteral("workerlock"), QStringList{"render01"});
    const QVariantMap filters{{"cluster", "/"}};
    // With both lock and purge set, name is added to a copy of the filters. The locking string
    // becomes host.lock_mode=aggressive,host.processor_all=1.
    EXPECT_EQ(vx::workerlock(filters, QString(), QStringLiteral("render01"), true, true).toStringList(),
              QStringList{"render01"});
    EXPECT_EQ(onlyCall(QStringLiteral("workerlock")),
              (QVariantList{QVariantMap{{"cluster", "/"}, {"name", "render01"}},
                            "host.lock_mode=aggressive,host.processor_all=1"}));
    EXPECT_EQ(filters, (QVariantMap{{"cluster", "/"}}));  // the caller's filters are left alone

    fakecore::reset();
    // lock false gives host.processor_all=0. The null worker argument adds nothing to filters that
    // already name render02.
    vx::workerlock({{"name", "render02"}}, QString(), QVariant(), false);
    EXPECT_EQ(onlyCall(QStringLiteral("workerlock")),
              (QVariantList{QVariantMap{{"name", "render02"}}, "host.processor_all=0"}));

    fakecore::reset();
    // A given locking string is sent unchanged.
    vx::workerlock({{"name", "render02"}}, QStringLiteral("host.processor_1=1"));
    EXPECT_EQ(onlyCall(QStringLiteral("workerlock")),
              (QVariantList{QVariantMap{{"name", "render02"}}, "host.processor_1=1"}));
}

TEST_F(Administration, WorkerlockRejections)
{
    // No name in the arguments or in the filters.
    EXPECT_EQ(rejection([] { vx::workerlock({}, QStringLiteral("host.processor_all=1")); }),
              QStringLiteral("The workerlock() function needs 'name' specified as either keyword argument or filter key"));
    // Both a locking string and the lock shortcut given.
    EXPECT_EQ(rejection([] { vx::workerlock({}, QStringLiteral("host.processor_all=1"), QStringLiteral("r1"), true); }),
              QStringLiteral("The workerlock() function not have both 'lockingString' and 'lock' shortcut set"));
    // Neither a locking string nor the lock shortcut given.
    EXPECT_EQ(rejection([] { vx::workerlock({}, QString(), QStringLiteral("r1")); }),
              QStringLiteral("The workerlock() function needs 'lockingString' specified either directly or by 'lock' "
                             "shortcut bool"));
    EXPECT_TRUE(fakecore::callsOf(QStringLiteral("workerlock")).isEmpty());
}

TEST_F(Administration, ReconfiguringWorkersSendsTheUpdateWorkersCommand)
{
    // Reconfiguring goes through admincommandstr with the single argument "update_workers".
    fakecore::answer(QStringLiteral("admincommandstr"), true);
    vx::vxadmin_reconfigureworkers();
    EXPECT_EQ(onlyCall(QStringLiteral("admincommandstr")), QVariantList{"update_workers"});
}

// --- resources

TEST_F(Administration, ResourceUpdatesGoOneByOneAndOneFailureMakesTheResultFalse)
{
    fakecore::answer(QStringLiteral("updateresource"), true);
    // One scripted answer serves every call. The map is walked in key order, so gpus is sent
    // before licenses.
    EXPECT_TRUE(vx::updateresources({{"licenses", QVariantList{2, 10}}, {"gpus", QVariantList{0, 4}}}));
    const QList<fakecore::Call> calls = fakecore::callsOf(QStringLiteral("updateresource"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.at(0).arguments, (QVariantList{"gpus", 0, 4}));
    EXPECT_EQ(calls.at(1).arguments, (QVariantList{"licenses", 2, 10}));

    fakecore::reset();
    fakecore::answer(QStringLiteral("updateresource"), false);
    // The second entry is still sent after the first false answer.
    EXPECT_FALSE(vx::updateresources({{"licenses", QVariantList{2, 10}}, {"gpus", QVariantList{0, 4}}}));
    EXPECT_EQ(fakecore::callsOf(QStringLiteral("updateresource")).size(), 2);

    fakecore::reset();
    // A CoreError from the core counts as a false result, not an exception.
    fakecore::fail(QStringLiteral("updateresource"), QStringLiteral("permission denied"));
    EXPECT_FALSE(vx::updateresources({{"licenses", QVariantList{2, 10}}}));
}

// --- preferences and pipeline variables

TEST_F(Administration, SetpreferenceSendsTextValuesAndEmptyPresetAndUser)
{
    fakecore::answer(QStringLiteral("setpreference"), true);
    // true arrives as "1". Preset and user default to "" and mandate to false, seven arguments in
    // all.
    EXPECT_TRUE(vx::setpreference(QStringLiteral("submission"), QStringLiteral("/job/retrywork"), true,
                                  QStringLiteral("common")));
    EXPECT_EQ(onlyCall(QStringLiteral("setpreference")),
              (QVariantList{"submission", "/job/retrywork", "1", "common", "", "", false}));

    fakecore::reset();
    fakecore::answer(QStringLiteral("setpreference"), true);
    // 300 arrives as the text "300", and preset, user and mandate pass through.
    vx::setpreference(QStringLiteral("submission"), QStringLiteral("/job/priority"), 300, QStringLiteral("specific"),
                      QStringLiteral("comp"), QStringLiteral("ann"), true);
    EXPECT_EQ(onlyCall(QStringLiteral("setpreference")),
              (QVariantList{"submission", "/job/priority", "300", "specific", "comp", "ann", true}));

    fakecore::reset();
    fakecore::answer(QStringLiteral("deletepreference"), true);
    EXPECT_TRUE(vx::deletepreference(QStringLiteral("submission"), QStringLiteral("/job/priority"),
                                     QStringLiteral("common")));
    // deletepreference sends five arguments, with no value and no mandate.
    EXPECT_EQ(onlyCall(QStringLiteral("deletepreference")),
              (QVariantList{"submission", "/job/priority", "common", "", ""}));
}

TEST_F(Administration, PreferenceRejections)
{
    EXPECT_EQ(rejection([] {
                  vx::setpreference(QStringLiteral("job"), QStringLiteral("/p"), 1, QStringLiteral("common"));
              }),
              QStringLiteral("Only 'submission' preferences types are allowed at this time. 'job' is unrecognized"));
    EXPECT_EQ(rejection([] {
                  vx::deletepreference(QStringLiteral("submission"), QStringLiteral("/p"), QStringLiteral("global"));
              }),
              QStringLiteral("submission tier must be either 'common' or 'specific'. 'global' given"));
    // The message for a missing value is checked only by substring.
    EXPECT_THAT(rejection([] {
                    vx::setpreference(QStringLiteral("submission"), QStringLiteral("/p"), QVariant(),
                                      QStringLiteral("common"));
                }).toStdString(),
                ::testing::HasSubstr("entity_value"));
    // calls() covers every operation, so an empty list shows none of the rejected calls reached
    // the core.
    EXPECT_TRUE(fakecore::calls().isEmpty());
}

TEST_F(Administration, PipelineVariablesAskForTheNamesOrAll)
{
    fakecore::answer(QStringLiteral("getpipelinevariables"), QVariantList());
    // Even with no names the call sends one argument, an empty array.
    vx::getpipelinevariables();
    vx::getpipelinevariables({"SHOW", "SHOT"});
    const QList<fakecore::Call> calls = fakecore::callsOf(QStringLiteral("getpipelinevariables"));
    ASSERT_EQ(calls.size(), 2);
    // The core receives the names as a JSON array, which reads back as a QVariantList.
    EXPECT_EQ(calls.at(0).arguments, QVariantList{QVariant(QVariantList())});
    EXPECT_EQ(calls.at(1).arguments, (QVariantList{QVariantList{"SHOW", "SHOT"}}));
}

}  // namespace
