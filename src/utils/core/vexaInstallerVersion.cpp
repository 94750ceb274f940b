/*
 * Joins the build-defined VERSION numbers into one text: the first two with a full stop, the rest
 * after a hyphen, rebuilt on every call.
 */
#include "utils/core/vexaInstallerVersion.h"

#include <QStringList>

namespace vexaInstallerVersion {

QString versionString()
{
    QStringList rest;
    for (size_t i = 2; i < VERSION.size(); ++i)
        rest << QString::number(VERSION[i]);
    return QStringLiteral("%1.%2-%3").arg(VERSION[0]).arg(VERSION[1]).arg(rest.join(QLatin1Char('.')));
}

}  // namespace vexaInstallerVersion
