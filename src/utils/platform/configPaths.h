// Where the local configuration lives: the configuration folder and vx.conf.
#pragma once

#include <QString>

namespace generalUtils {

QString getConfDir();
QString getVxConfPath();

}  // namespace generalUtils
