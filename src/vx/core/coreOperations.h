// The operations of our native core: local ones (configuration text, frame ranges, settings of the
// process) answered here, farm ones sent to the supervisor or a worker.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace vxcore {

// Runs one operation; the answer is {"result": value} or {"error": reason}.
QJsonObject callOperation(const QString &operation, const QJsonArray &arguments);

}  // namespace vxcore
