// Making the installing user an administrator in the farm's user table after a supervisor was
// installed. Problems are logged and the caller goes on; the note is what the finished page shows.
#pragma once

#include "utils/cleanup/psqlClient.h"
#include "utils/services/databaseConnection.h"

#include <QString>

namespace adminGrant {

struct Outcome {
    bool added = false;
    QString note;   // "Added user ..." or "ERROR: Unable to add user ..."; empty when no row was tried
};

// Supervisors 7.0 and later: the product's PostgreSQL, table vexa.userinfo.
Outcome addCurrentUserAsAdminPgsql(const QString &userName, const psqlClient::Access &access);

// Earlier supervisors: MySQL, table vexa.user (the target's database is "vexa").
Outcome addCurrentUserAsAdminMysql(const QString &userName, const databaseConnection::Target &target);

}  // namespace adminGrant
