// The core's side of the farm key: the key file named by vx.conf's farm_key_file (the packages'
// default path when unset; VX_FARM_KEY_FILE for tests), read with the caller's own rights, so a
// program that can read the key signs its requests and one that cannot is told why.
#pragma once

#include <QByteArray>
#include <QString>

namespace vxcore {

QString farmKeyFilePath();

// Signs the request line of an operation that needs the key. Without a readable key such a request
// is not sent: false, with the reason in problem. Other requests go as they are.
bool signForFarm(const QString &operation, QByteArray *requestLine, QString *problem);

}  // namespace vxcore
