// Farm users and their permissions. A user's rights are one integer of bits: 21 basic permissions
// on bits 0 to 20 and four administrative ones on fixed higher bits.
//
//   vx::setusers(QStringLiteral("add"), QStringLiteral("ann"), QStringList{"submit_job", "kill"});
//   vx::getusers();  // {"ann": {"": ["submit_job", "kill"]}, ...}
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace vx {

struct Permission {
    QString name;
    qint64 value;
};

// The permission table in its order: submit_job (1) ... reset (1 << 20), then lock_host,
// sudo_admin, impersonate and admin on bits 27 to 30.
const QList<Permission> &permissionTable();
// "all": every basic permission (bits 0 to 20).
constexpr qint64 kAllBasicPermissions = 2097151;
// What the supervisor's -1 ("every bit") stands for.
constexpr qint64 kEveryPermission = 4294967295LL;

// The names of a permission integer: "all" first when every basic bit is set (those bits then
// named no further), then each set permission of the table in table order. -1 is every bit.
QStringList permissionNames(qint64 permissions);
// The OR of the bits of the names ("all" gives every basic bit). Throws InvalidArgument
// "Invalid 'permissions' string in value list." for a name outside the table and "all".
qint64 permissionBits(const QStringList &names);

// The user table: user name -> group name -> permissions ("" is the user's own standard ones).
// With convert, each permission integer becomes its list of names.
QVariantMap getusers(bool convert = true);
// Adds ("add"), removes ("delete" or "remove"), sets ("set") permissions of a user in a group, or
// drops the user ("drop"). permissions is an integer used as it is, or a list of names. Throws
// InvalidArgument for another action or a permissions value of another kind.
bool setusers(const QString &action, const QString &user, const QVariant &permissions = QVariantList(),
              const QString &group = QString());
// Whether the user is a farm administrator; false on any error.
bool isadmin(const QString &user);
// The password's encrypted text, as the supervisor makes it.
QVariant encryptpassword(const QString &password);

}  // namespace vx
