/*
 * In-memory administration state of the sample supervisor: users with permission bits per group,
 * farm resources, worker locks, worker resources and properties, submission preferences and
 * pipeline variables. handle answers administrative operations by name: queries without a
 * permission check, workerlock with lock_host or admin, the remaining listed changes only with
 * admin, and std::nullopt for any operation it does not know. maySubmit checks a submission's
 * permissions on its own, while decorateHost and isLocked let host listings and scheduling see
 * what is stored here. Answers are built with errorAnswer and resultAnswer.
 */
#include "farmAdministration.h"

#include <QRegularExpression>

#include "daemonRuntime.h"
#include "lineServer.h"
#include "recordQuery.h"
#include "vx/core/farmProtocol.h"

namespace samplefarm {

namespace {

using vxfarm::valueText;

constexpr qint64 kLow32Bits = 0xFFFFFFFFLL;

// Permissions are 32 bits wide; all of them set is written -1, as the farm does.
qint64 normalised(qint64 bits)
{
    // Example: -1 masked is 0xFFFFFFFF and becomes kEvery; 0x100000003 keeps only its low bits and
    // becomes 3.
    bits &= kLow32Bits;
    return bits == kLow32Bits ? permission::kEvery : bits;
}

QString permissionName(qint64 bit)
{
    // Any bit other than these three is named admin; callers pass the first bit of a refusal's
    // list.
    if (bit == permission::kSubmitJob)
        return QStringLiteral("submit_job");
    if (bit == permission::kLockHost)
        return QStringLiteral("lock_host");
    if (bit == permission::kImpersonate)
        return QStringLiteral("impersonate");
    return QStringLiteral("admin");
}

// "key=value,key=value" as an ordered mapping; false for an item without a key.
bool parsePairs(const QString &text, QList<QPair<QString, QString>> *pairs)
{
    // Empty items are skipped: "a=1,,b=2" gives two pairs. "=1", "a b=1" and "a" (no '=', so
    // equals is -1) make it return false.
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int equals = item.indexOf(QLatin1Char('='));
        const QString key = item.left(equals).trimmed();
        if (equals <= 0 || key.isEmpty() || key.contains(QLatin1Char(' ')))
            return false;
        // Items read before a bad one stay appended even though false is returned.
        pairs->append({key, item.mid(equals + 1).trimmed()});
    }
    return true;
}

QString joinPairs(const QMap<QString, QString> &pairs)
{
    QStringList items;
    // QMap iterates in key order, so the text is sorted by key: {b: 2, a: 1} gives "a=1,b=2".
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
        items << it.key() + QLatin1Char('=') + it.value();
    return items.join(QLatin1Char(','));
}

bool isLockingValue(const QString &value)
{
    static const QRegularExpression watchdog(QStringLiteral("^watchdog \\d+$"));
    static const QRegularExpression calendar(QStringLiteral("^weekcalendar \\{[\\s0-9\"]*\\}$"));
    // Accepted values: "0", "1", "watchdog 30", or "weekcalendar {…}" holding only digits,
    // whitespace and double quotes.
    return value == QLatin1String("0") || value == QLatin1String("1") || watchdog.match(value).hasMatch()
        || calendar.match(value).hasMatch();
}

bool isWholeNumber(const QJsonValue &value, qint64 *number)
{
    if (!value.isDouble())
        return false;
    const double given = value.toDouble();
    // A whole number must survive the round trip through qint64: 3.0 gives 3, 3.5 is refused, and
    // a string or bool fails the isDouble check.
    if (given != static_cast<double>(static_cast<qint64>(given)))
        return false;
    *number = static_cast<qint64>(given);
    return true;
}

bool hostKnown(const QList<QJsonObject> &hosts, const QString &name)
{
    for (const QJsonObject &host : hosts) {
        if (host.value(QLatin1String("name")).toString() == name)
            return true;
    }
    return false;
}

QJsonObject preferenceRow(const QString &type, const QString &path, const QString &value, const QString &tier,
                          const QString &preset, const QString &user, bool mandate)
{
    return QJsonObject{{QStringLiteral("type"), type},     {QStringLiteral("entity_path"), path},
                       {QStringLiteral("entity_value"), value}, {QStringLiteral("tier"), tier},
                       {QStringLiteral("preset"), preset}, {QStringLiteral("user"), user},
                       {QStringLiteral("mandate"), mandate}};
}

bool samePreference(const QJsonObject &row, const QJsonObject &other)
{
    // entity_value and mandate are left out, so rows that differ only in them count as the same
    // preference.
    for (const char *key : {"type", "entity_path", "tier", "preset", "user"}) {
        if (row.value(QLatin1String(key)) != other.value(QLatin1String(key)))
            return false;
    }
    return true;
}

QString checkTypeAndTier(const QString &type, const QString &tier)
{
    // Only the submission type and the common and specific tiers are known; an empty string means
    // both are fine.
    if (type != QLatin1String("submission"))
        return QStringLiteral("unknown preference type '%1'").arg(type);
    if (tier != QLatin1String("common") && tier != QLatin1String("specific"))
        return QStringLiteral("unknown preference tier '%1'").arg(tier);
    return {};
}

}  // namespace

FarmAdministration::FarmAdministration(const QStringList &administrators,
                                       const QList<PipelineVariable> &pipelineVariables)
{
    // Administrators get every permission under the empty group name, the entry permissionsOf
    // reads.
    for (const QString &name : administrators)
        m_users[name].insert(QString(), permission::kEvery);
    for (const PipelineVariable &variable : pipelineVariables)
        m_pipelineVariables.append(QJsonObject{{QStringLiteral("key"), variable.key},
                                               {QStringLiteral("type"), QStringLiteral("str")},
                                               {QStringLiteral("level"), QStringLiteral("global")},
                                               {QStringLiteral("level_order"), 0},
                                               {QStringLiteral("value"), variable.value},
                                               {QStringLiteral("user"), QString()},
                                               {QStringLiteral("version"), 1},
                                               {QStringLiteral("mandate"), false}});
}

qint64 FarmAdministration::permissionsOf(const QString &user) const
{
    const auto entry = m_users.constFind(user);
    // A user with no entry, or with only named groups, gets the basic permissions; named groups
    // never count here.
    if (entry == m_users.constEnd() || !entry->contains(QString()))
        return permission::kAllBasic;
    return entry->value(QString());
}

std::optional<QJsonObject> FarmAdministration::refusal(const QString &caller, const QList<qint64> &anyOf,
                                                       const QString &what) const
{
    // A request without a user is refused before any bit is looked at.
    if (caller.isEmpty())
        return errorAnswer(QStringLiteral("permission denied: the request names no user"));
    const qint64 held = permissionsOf(caller);
    // Holding any one of the listed bits is enough.
    for (const qint64 bit : anyOf) {
        if (held & bit)
            return std::nullopt;
    }
    // Both texts name only the first listed bit, e.g. lock_host for a refused workerlock.
    logLine(QStringLiteral("refused %1 for %2: no '%3' permission").arg(what, caller, permissionName(anyOf.first())));
    return errorAnswer(QStringLiteral("permission denied: user '%1' lacks the '%2' permission")
                           .arg(caller, permissionName(anyOf.first())));
}

bool FarmAdministration::maySubmit(const QString &caller, const QJsonArray &jobs, QString *problem) const
{
    if (const auto refused = refusal(caller, {permission::kSubmitJob}, QStringLiteral("submit"))) {
        *problem = refused->value(QLatin1String("error")).toString();
        return false;
    }
    for (const QJsonValue &job : jobs) {
        const QString user = valueText(job.toObject().value(QLatin1String("user")));
        // A job without a user, or in the caller's own name, needs no impersonate permission; the
        // first other user refused ends the check.
        if (user.isEmpty() || user == caller)
            continue;
        if (const auto refused = refusal(caller, {permission::kImpersonate}, QStringLiteral("a submit as %1").arg(user))) {
            *problem = refused->value(QLatin1String("error")).toString();
            return false;
        }
    }
    return true;
}

std::optional<QJsonObject> FarmAdministration::handle(const QString &operation, const QJsonArray &arguments,
                                                      const QString &caller, const QList<QJsonObject> &hosts)
{
    // Queries anyone may ask.
    if (operation == QLatin1String("getusers")) {
        // No permission check: the result maps each user to its groups and their bits, stored as
        // JSON numbers.
        QJsonObject users;
        for (auto user = m_users.cbegin(); user != m_users.cend(); ++user) {
            QJsonObject groups;
            for (auto group = user->cbegin(); group != user->cend(); ++group)
                groups.insert(group.key(), static_cast<double>(group.value()));
            users.insert(user.key(), groups);
        }
        return resultAnswer(users);
    }
    if (operation == QLatin1String("isadmin"))
        return resultAnswer((permissionsOf(valueText(arguments.at(0))) & permission::kAdmin) != 0);
    if (operation == QLatin1String("getresources")) {
        QJsonObject resources;
        for (auto it = m_resources.cbegin(); it != m_resources.cend(); ++it)
            resources.insert(it.key(), QJsonObject{{QStringLiteral("used"), static_cast<double>(it->first)},
                                                   {QStringLiteral("total"), static_cast<double>(it->second)}});
        return resultAnswer(resources);
    }
    if (operation == QLatin1String("getpreferences"))
        return getPreferences(arguments);
    if (operation == QLatin1String("getpipelinevariables"))
        return getPipelineVariables(arguments);

    // Changes: each needs its permission, and a refused one changes nothing.
    if (operation == QLatin1String("workerlock")) {
        if (const auto refused = refusal(caller, {permission::kLockHost, permission::kAdmin}, operation))
            return refused;
        return workerLock(arguments, hosts);
    }
    static const QStringList administrative{"setusers", "admincommandstr", "admincommand", "updateresource",
                                            "updateworkerresources", "updateworkerproperties",
                                            "deleteworkerresources", "deleteworkerproperties", "setpreference",
                                            "deletepreference"};
    // Operations outside this list are not answered here.
    if (!administrative.contains(operation))
        return std::nullopt;
    // One admin check guards every operation in the list, before any of them is dispatched.
    if (const auto refused = refusal(caller, {permission::kAdmin}, operation))
        return refused;
    if (operation == QLatin1String("setusers"))
        return setUsers(arguments);
    if (operation == QLatin1String("admincommandstr") || operation == QLatin1String("admincommand")) {
        const QString command = valueText(arguments.at(0));
        // Only update_workers is known, and it is only logged and answered true.
        if (command != QLatin1String("update_workers"))
            return errorAnswer(QStringLiteral("unknown administrative command '%1'").arg(command));
        logLine(QStringLiteral("%1 asked to push the worker configuration to every worker").arg(caller));
        return resultAnswer(true);
    }
    if (operation == QLatin1String("updateresource"))
        return updateResource(arguments);
    if (operation == QLatin1String("updateworkerresources"))
        return updateWorkerPairs(arguments, hosts, true);
    if (operation == QLatin1String("updateworkerproperties"))
        return updateWorkerPairs(arguments, hosts, false);
    if (operation == QLatin1String("deleteworkerresources"))
        return deleteWorkerPairs(arguments, true);
    if (operation == QLatin1String("deleteworkerproperties"))
        return deleteWorkerPairs(arguments, false);
    if (operation == QLatin1String("setpreference"))
        return setPreference(arguments);
    // deletepreference is the only listed operation left at this point.
    return deletePreference(arguments);
}

QJsonObject FarmAdministration::setUsers(const QJsonArray &arguments)
{
    // setusers(action, user, group, permissions)
    const QString action = valueText(arguments.at(0));
    const QString user = valueText(arguments.at(1));
    const QString group = valueText(arguments.at(2));
    qint64 bits = 0;
    if (user.isEmpty())
        return errorAnswer(QStringLiteral("setusers needs a user name"));
    // The permissions must be a whole number even for drop, which does not use them.
    if (!isWholeNumber(arguments.at(3), &bits))
        return errorAnswer(QStringLiteral("setusers needs the permissions as an integer"));
    if (action == QLatin1String("drop")) {
        // Drop with no group removes the user entirely; with a group it removes only that group.
        if (group.isEmpty())
            m_users.remove(user);
        else if (m_users.contains(user))
            m_users[user].remove(group);
        logLine(QStringLiteral("user %1 dropped%2").arg(user, group.isEmpty() ? QString() : QStringLiteral(" from ") + group));
        return resultAnswer(true);
    }
    const auto entry = m_users.constFind(user);
    // Starting value: the stored group entry; failing that, the empty group starts from
    // permissionsOf (basic for an unknown user) and a named group from 0. Example: add with bits 4
    // for a new user in the empty group gives kAllBasic | 4.
    const qint64 current = entry != m_users.constEnd() && entry->contains(group)
        ? entry->value(group)
        : (group.isEmpty() ? permissionsOf(user) : 0);
    qint64 changed = 0;
    if (action == QLatin1String("add"))
        changed = current | bits;
    else if (action == QLatin1String("delete"))
        changed = current & ~bits;
    else if (action == QLatin1String("set"))
        changed = bits;
    else
        return errorAnswer(QStringLiteral("unknown setusers action '%1'").arg(action));
    // Stores the normalised value, so a set of -1 is kept and reported as kEvery.
    m_users[user].insert(group, normalised(changed));
    logLine(QStringLiteral("user %1 now has permissions %2").arg(user).arg(normalised(changed)));
    return resultAnswer(true);
}

QJsonObject FarmAdministration::workerLock(const QJsonArray &arguments, const QList<QJsonObject> &hosts)
{
    const QJsonObject filters = arguments.at(0).toObject();
    // Without a name filter the request is refused before any host is looked at.
    if (!filters.contains(QLatin1String("name")))
        return errorAnswer(QStringLiteral("workerlock needs a name filter"));
    QList<QPair<QString, QString>> items;
    static const QRegularExpression processorKey(QStringLiteral("^host\\.processor_(all|\\d+)$"));
    // The whole locking string is checked before any host is changed, so one bad item changes
    // nothing.
    if (!parsePairs(valueText(arguments.at(1)), &items) || items.isEmpty())
        return errorAnswer(QStringLiteral("invalid locking string"));
    for (const auto &item : items) {
        // host.lock_mode=aggressive passes the check but is never stored.
        const bool mode = item.first == QLatin1String("host.lock_mode") && item.second == QLatin1String("aggressive");
        if (!mode && !(processorKey.match(item.first).hasMatch() && isLockingValue(item.second)))
            return errorAnswer(QStringLiteral("invalid locking item '%1=%2'").arg(item.first, item.second));
    }
    QJsonArray affected;
    QString error;
    for (const QJsonObject &host : hosts) {
        bool matches = false;
        if (!matchesFilters(host, filters, &matches, &error))
            return errorAnswer(error);
        if (!matches)
            continue;
        const QString name = host.value(QLatin1String("name")).toString();
        QMap<QString, QString> &locks = m_locks[name];
        for (const auto &item : items) {
            if (item.first == QLatin1String("host.lock_mode"))
                continue;
            if (item.first == QLatin1String("host.processor_all"))
                locks.clear();  // one setting for every processor replaces the single ones
            locks.insert(item.first, item.second);
        }
        // Value 0 means unlocked, so such entries are dropped: host.processor_all=0 clears every
        // lock of the host and then removes the 0 itself.
        for (auto it = locks.begin(); it != locks.end();)
            it = it.value() == QLatin1String("0") ? locks.erase(it) : std::next(it);
        // Removing empty entries keeps only locked hosts in m_locks.
        if (locks.isEmpty())
            m_locks.remove(name);
        logLine(QStringLiteral("worker %1 locks: %2").arg(name, joinPairs(m_locks.value(name))));
        // Every matching host is reported, whether or not its locks changed.
        affected.append(name);
    }
    return resultAnswer(affected);
}

QJsonObject FarmAdministration::updateResource(const QJsonArray &arguments)
{
    const QString name = valueText(arguments.at(0));
    qint64 used = 0;
    qint64 total = 0;
    // Example: used 3 of total 2 answers false, as does a negative count or a name containing a
    // comma; failures answer false rather than an error.
    if (name.isEmpty() || name.contains(QLatin1Char(',')) || !isWholeNumber(arguments.at(1), &used)
        || !isWholeNumber(arguments.at(2), &total) || used < 0 || total < 0 || used > total)
        return resultAnswer(false);
    // Replaces any earlier counts for the same name.
    m_resources.insert(name, {used, total});
    return resultAnswer(true);
}

QJsonObject FarmAdministration::updateWorkerPairs(const QJsonArray &arguments, const QList<QJsonObject> &hosts,
                                                  bool resources)
{
    const QString worker = valueText(arguments.at(0));
    QList<QPair<QString, QString>> items;
    // An unknown worker, a malformed text or an empty one answers false.
    if (!hostKnown(hosts, worker) || !parsePairs(valueText(arguments.at(1)), &items) || items.isEmpty())
        return resultAnswer(false);
    static const QRegularExpression count(QStringLiteral("^(\\d+)/(\\d+)$"));
    for (const auto &item : items) {
        const QRegularExpressionMatch match = count.match(item.second);
        // Resource values must be "n/m" with n not above m: "2/4" passes, "5/4" and "two" fail;
        // properties only need a non-empty value.
        if (resources && (!match.hasMatch() || match.captured(1).toLongLong() > match.captured(2).toLongLong()))
            return resultAnswer(false);
        if (!resources && item.second.isEmpty())
            return resultAnswer(false);
    }
    // New pairs are merged into the stored ones, replacing equal keys; the rest stay.
    QMap<QString, QString> &stored = resources ? m_workerResources[worker] : m_workerProperties[worker];
    for (const auto &item : items)
        stored.insert(item.first, item.second);
    return resultAnswer(true);
}

QJsonObject FarmAdministration::deleteWorkerPairs(const QJsonArray &arguments, bool resources)
{
    const QString worker = valueText(arguments.at(0));
    QMap<QString, QMap<QString, QString>> &table = resources ? m_workerResources : m_workerProperties;
    // The names come as an array or as one single value.
    const QJsonArray names = arguments.at(1).isArray() ? arguments.at(1).toArray() : QJsonArray{arguments.at(1)};
    bool removed = false;
    for (const QJsonValue &name : names) {
        // Names for a worker with no entry change nothing, and removed then stays false.
        if (table.contains(worker))
            removed = table[worker].remove(valueText(name)) > 0 || removed;
    }
    // An emptied worker entry is removed, so decorateHost reports an empty string for it.
    if (table.contains(worker) && table[worker].isEmpty())
        table.remove(worker);
    return resultAnswer(removed);
}

QJsonObject FarmAdministration::getPreferences(const QJsonArray &arguments) const
{
    const QString type = valueText(arguments.at(0));
    const QString path = valueText(arguments.at(1));
    QJsonArray rows;
    for (const QJsonObject &row : m_preferences) {
        // An empty path returns every row of the type.
        if (row.value(QLatin1String("type")).toString() == type
            && (path.isEmpty() || row.value(QLatin1String("entity_path")).toString() == path))
            rows.append(row);
    }
    return resultAnswer(rows);
}

QJsonObject FarmAdministration::setPreference(const QJsonArray &arguments)
{
    // setpreference(type, entity path, entity value, tier, preset, user, mandate)
    const QString type = valueText(arguments.at(0));
    const QString tier = valueText(arguments.at(3));
    const QString problem = checkTypeAndTier(type, tier);
    if (!problem.isEmpty())
        return errorAnswer(problem);
    const QString path = valueText(arguments.at(1));
    // A preference needs an entity path, although getPreferences treats an empty path as every
    // path.
    if (path.isEmpty())
        return errorAnswer(QStringLiteral("a preference needs an entity path"));
    const QJsonObject row = preferenceRow(type, path, valueText(arguments.at(2)), tier, valueText(arguments.at(4)),
                                          valueText(arguments.at(5)), arguments.at(6).toBool());
    // A row with the same key is replaced in place, so each key has at most one row.
    for (QJsonObject &existing : m_preferences) {
        if (samePreference(existing, row)) {
            existing = row;
            return resultAnswer(true);
        }
    }
    m_preferences.append(row);
    return resultAnswer(true);
}

QJsonObject FarmAdministration::deletePreference(const QJsonArray &arguments)
{
    // deletepreference(type, entity path, tier, preset, user)
    const QString type = valueText(arguments.at(0));
    const QString tier = valueText(arguments.at(2));
    const QString problem = checkTypeAndTier(type, tier);
    if (!problem.isEmpty())
        return errorAnswer(problem);
    // Value and mandate in this key play no part, because samePreference ignores them.
    const QJsonObject key = preferenceRow(type, valueText(arguments.at(1)), QString(), tier,
                                          valueText(arguments.at(3)), valueText(arguments.at(4)), false);
    for (int i = 0; i < m_preferences.size(); ++i) {
        if (samePreference(m_preferences.at(i), key)) {
            // Only the first match is removed; setPreference keeps one row per key.
            m_preferences.removeAt(i);
            return resultAnswer(true);
        }
    }
    return resultAnswer(false);
}

QJsonObject FarmAdministration::getPipelineVariables(const QJsonArray &arguments) const
{
    QStringList names;
    for (const QJsonValue &name : arguments.at(0).toArray())
        names << valueText(name);
    QJsonArray rows;
    for (const QJsonObject &row : m_pipelineVariables) {
        // An empty list of names returns every variable.
        if (names.isEmpty() || names.contains(row.value(QLatin1String("key")).toString()))
            rows.append(row);
    }
    return resultAnswer(rows);
}

QJsonObject FarmAdministration::decorateHost(const QJsonObject &record) const
{
    const QString name = record.value(QLatin1String("name")).toString();
    QJsonObject decorated = record;
    // Locks and resources are always present, empty strings when nothing is stored.
    decorated.insert(QStringLiteral("locks"), joinPairs(m_locks.value(name)));
    decorated.insert(QStringLiteral("resources"), joinPairs(m_workerResources.value(name)));
    const QMap<QString, QString> set = m_workerProperties.value(name);
    // Without administrator-set properties the worker's own text is passed on unchanged.
    if (set.isEmpty())
        return decorated;
    // The properties the worker reports, with those an administrator set taking precedence.
    QList<QPair<QString, QString>> reported;
    // The result is not checked: a malformed reported text contributes only the pairs before its
    // first bad item.
    parsePairs(record.value(QLatin1String("properties")).toString(), &reported);
    QMap<QString, QString> properties;
    for (const auto &pair : reported)
        properties.insert(pair.first, pair.second);
    for (auto it = set.cbegin(); it != set.cend(); ++it)
        properties.insert(it.key(), it.value());
    // The merged text comes out sorted by key, even where the reported text had another order.
    decorated.insert(QStringLiteral("properties"), joinPairs(properties));
    return decorated;
}

bool FarmAdministration::isLocked(const QString &host) const
{
    // Only host.processor_all=1 counts; per-processor locks, watchdog and calendar values do not
    // lock the host here.
    return m_locks.value(host).value(QStringLiteral("host.processor_all")) == QLatin1String("1");
}

}  // namespace samplefarm
