/*
 * Finds the farm key file and signs request lines with it. farmKeyFilePath takes the first
 * non-empty path from VX_FARM_KEY_FILE, then vx.conf's farm_key_file, then vxfarm's default.
 * signForFarm asks vxfarm whether the operation needs a key, and leaves the line untouched when it
 * does not.
 */
#include "vx/core/clientFarmKey.h"

#include <QFile>

#include "vx/core/configText.h"
#include "vx/core/coreState.h"
#include "vx/core/farmSigning.h"

namespace vxcore {

QString farmKeyFilePath()
{
    const QString overridden = qEnvironmentVariable("VX_FARM_KEY_FILE");
    if (!overridden.isEmpty())
        return overridden;
    // Read each time, like the supervisor setting, so an installed key takes effect at once.
    QFile file(localConfigPath());
    if (file.open(QIODevice::ReadOnly)) {
        const QString configured =
            configStrToDict(QString::fromUtf8(file.readAll())).value(QStringLiteral("farm_key_file")).trimmed();
        if (!configured.isEmpty())
            return configured;
    }
    return vxfarm::defaultFarmKeyFile();
}

bool signForFarm(const QString &operation, QByteArray *requestLine, QString *problem)
{
    if (!vxfarm::needsFarmKey(operation))
        return true;
    QString keyProblem;
    const QByteArray key = vxfarm::readFarmKey(farmKeyFilePath(), &keyProblem);
    // An empty key is treated as no key. The request line is then left unsigned and the reason
    // from readFarmKey goes into problem.
    if (!key.isEmpty()) {
        *requestLine = vxfarm::signRequestLine(*requestLine, key);
        return true;
    }
    *problem = QStringLiteral("'%1' needs the farm key: %2").arg(operation, keyProblem);
    return false;
}

}  // namespace vxcore
