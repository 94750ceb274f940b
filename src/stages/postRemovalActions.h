// What the finished page asks of the machine after a supervisor install (the administrator grant)
// and after an uninstall (the clean-up buttons). The page owns the buttons, labels and boxes; an
// implementation does the work and answers in plain data, so it needs no widgets.
#pragma once

#include <QString>
#include <QStringList>

class PostRemovalActions {
public:
    virtual ~PostRemovalActions() = default;

    // Makes userName an administrator in the farm's user table. Returns the text for the page's
    // administrator note, or an empty text when there is nothing to show (the user existed, or
    // the database could not be reached and that was only logged).
    virtual QString add_current_user_as_admin_pgsql(const QString &userName) = 0;
    virtual QString add_current_user_as_admin_mysql(const QString &userName) = 0;

    // Remove the service account; true when it is gone (an account that never existed counts).
    virtual bool removeVexasupeAccount() = 0;
    virtual bool removeVexaproxyAccount() = 0;
    // True when none of the platform's log folders exists afterwards.
    virtual bool removeLogs() = 0;
    // Removes the product's database for the uninstalled supervisor's version number (7.0 and
    // later: PostgreSQL, else MySQL). Returns the texts to show in "DB Error" boxes, in order.
    virtual QStringList removeDb(double supervisorVersion) = 0;
    virtual void removeVxdir() = 0;
};
