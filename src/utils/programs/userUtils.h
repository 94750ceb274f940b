// Local user accounts: listing them and removing one (the product's service accounts after an
// uninstall). Home folders are left in place.
#pragma once

#include <QString>
#include <QStringList>

class User {
public:
    explicit User(const QString &username);

    const QString &username() const { return username_; }

    // True when the account is gone afterwards or never existed.
    bool remove();

    // The names of the local accounts; empty when they cannot be listed.
    static QStringList users();

private:
    bool remove_Windows();
    bool remove_OSX();
    bool remove_Linux();
    bool runRemoval(const QString &command);

    static QStringList users_Windows();
    static QStringList users_OSX();
    static QStringList users_Linux();

    QString username_;
};

namespace userUtils {
// The same as User::users().
QStringList users();
}  // namespace userUtils
