// The finished page's grant and clean-up, done on this machine by the clean-up library.
#pragma once

#include "stages/postRemovalActions.h"

class MachinePostRemovalActions : public PostRemovalActions {
public:
    QString add_current_user_as_admin_pgsql(const QString &userName) override;
    QString add_current_user_as_admin_mysql(const QString &userName) override;
    bool removeVexasupeAccount() override;
    bool removeVexaproxyAccount() override;
    bool removeLogs() override;
    QStringList removeDb(double supervisorVersion) override;
    void removeVxdir() override;
};
