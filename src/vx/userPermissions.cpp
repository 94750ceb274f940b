/*
 * Converts farm permissions between the supervisor's integer of bits and lists of names, and wraps
 * the supervisor's user calls. permissionTable builds a fixed name-to-bit table once.
 * permissionNames and permissionBits translate through that table in opposite directions, with
 * "all" standing for the whole basic range. getusers fetches the user table through callCore and,
 * when asked, turns each group's integer into names. setusers accepts either form, reduces it to
 * bits and sends it with the action, while isadmin and encryptpassword pass their argument
 * straight to the core.
 */
#include "vx/userPermissions.h"

#include "vx/coreCalls.h"
#include "vx/errors.h"

namespace vx {

namespace {

// Only QVariants holding a true integer type pass. A double or numeric text returns false, so
// setusers sends such a value on to its list check, where it is rejected.
bool isInteger(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// A permission value from the supervisor: an integer, or a whole number written as a floating
// number or text (what a JSON answer may give).
bool readPermissionValue(const QVariant &value, qint64 *bits)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || number != static_cast<double>(static_cast<qint64>(number)))
        return false;
    *bits = static_cast<qint64>(number);
    return true;
}

}  // namespace

const QList<Permission> &permissionTable()
{
    // The lambda runs only on the first call. A basic name's bit is its index in the list, so
    // submit_job is 1, bump is 1 << 3 = 8 and reset is 1 << 20. Bits 21 to 26 are left without a
    // name.
    static const QList<Permission> table = [] {
        const QStringList basic{"submit_job", "submit_callback", "submit_global_callback", "bump", "kill", "remove",
                                "modify", "preempt", "block", "interrupt", "complete", "unblock", "suspend",
                                "resume", "retry", "requeue", "migrate", "shove", "fail", "retire", "reset"};
        QList<Permission> permissions;
        for (int bit = 0; bit < basic.size(); ++bit)
            permissions.append({basic.at(bit), qint64(1) << bit});
        permissions.append({QStringLiteral("lock_host"), qint64(1) << 27});
        permissions.append({QStringLiteral("sudo_admin"), qint64(1) << 28});
        permissions.append({QStringLiteral("impersonate"), qint64(1) << 29});
        permissions.append({QStringLiteral("admin"), qint64(1) << 30});
        return permissions;
    }();
    return table;
}

QStringList permissionNames(qint64 permissions)
{
    // For example, -1 gives "all", lock_host, sudo_admin, impersonate and admin.
    if (permissions == -1)
        permissions = kEveryPermission;
    QStringList names;
    // Once "all" is emitted, the basic bits are cleared so the loop names only administrative
    // ones: 2097151 | (1 << 30) gives ["all", "admin"], while 3 gives ["submit_job",
    // "submit_callback"]. Set bits with no table entry add no name.
    if ((permissions & kAllBasicPermissions) == kAllBasicPermissions) {
        names << QStringLiteral("all");
        permissions &= ~kAllBasicPermissions;
    }
    for (const Permission &permission : permissionTable()) {
        if (permissions & permission.value)
            names << permission.name;
    }
    return names;
}

// An empty list gives 0, and a repeated name changes nothing because bits are OR'd. The first
// unknown name throws, so no partial result is returned.
qint64 permissionBits(const QStringList &names)
{
    qint64 bits = 0;
    for (const QString &name : names) {
        if (name == QLatin1String("all")) {
            bits |= kAllBasicPermissions;
            continue;
        }
        bool known = false;
        for (const Permission &permission : permissionTable()) {
            if (permission.name == name) {
                bits |= permission.value;
                known = true;
                break;
            }
        }
        if (!known)
            throw InvalidArgument(QStringLiteral("Invalid 'permissions' string in value list."));
    }
    return bits;
}

QVariantMap getusers(bool convert)
{
    const QVariant answer = detail::callCore(QStringLiteral("getusers"));
    // Any answer other than a mapping throws before conversion, so callers never see a malformed
    // table.
    if (!detail::isMapping(answer))
        throw ProtocolError(QStringLiteral("getusers: the supervisor answered no user table"));
    QVariantMap users = answer.toMap();
    if (!convert)
        return users;
    for (auto user = users.begin(); user != users.end(); ++user) {
        // The group mapping is taken out by value, changed, and written back into the user entry
        // afterwards; changing the copy alone would leave users unchanged.
        QVariantMap groups = user.value().toMap();
        for (auto group = groups.begin(); group != groups.end(); ++group) {
            qint64 bits = 0;
            // One value that is not a whole number aborts the whole call, even if other users
            // converted.
            if (!readPermissionValue(group.value(), &bits))
                throw ProtocolError(QStringLiteral("getusers: the permissions of '%1' are not an integer").arg(user.key()));
            group.value() = permissionNames(bits);
        }
        user.value() = groups;
    }
    return users;
}

bool setusers(const QString &action, const QString &user, const QVariant &permissions, const QString &group)
{
    // "remove" is mapped to "delete" before validation, so both are accepted and the core only
    // ever receives "delete".
    const QString coreAction = action == QLatin1String("remove") ? QStringLiteral("delete") : action;
    static const QStringList actions{"add", "delete", "set", "drop"};
    if (!actions.contains(coreAction))
        throw InvalidArgument(QStringLiteral("Action needs to be either 'add', 'remove'/'delete', 'set', 'drop'"));
    qint64 bits = 0;
    // An integer is sent as it is, without checking it against the table.
    if (isInteger(permissions))
        bits = permissions.toLongLong();
    else if (detail::isList(permissions)) {
        QStringList names;
        for (const QVariant &name : permissions.toList()) {
            // Only QString elements are accepted. A number inside the list throws the same message
            // as an unknown name.
            if (name.userType() != QMetaType::QString)
                throw InvalidArgument(QStringLiteral("Invalid 'permissions' string in value list."));
            names << name.toString();
        }
        bits = permissionBits(names);
    }
    else
        throw InvalidArgument(QStringLiteral("'permissions' must be either an int or a list of strings"));
    // The core's answer is reduced to a bool with toBool.
    return detail::callCore(QStringLiteral("setusers"), {coreAction, user, group, bits}).toBool();
}

bool isadmin(const QString &user)
{
    // Any exception derived from std::exception becomes false, so a failed call cannot be told
    // apart from a user who is not an administrator.
    try {
        return detail::callCore(QStringLiteral("isadmin"), {user}).toBool();
    } catch (const std::exception &) {
        return false;
    }
}

QVariant encryptpassword(const QString &password)
{
    return detail::callCore(QStringLiteral("encryptpassword"), {password});
}

}  // namespace vx
