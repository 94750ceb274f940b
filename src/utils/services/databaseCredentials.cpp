/*
 * Parses vx.conf's database_* lines into Credentials, starting from the struct's defaults, so an
 * absent key or an unopenable file leaves that default.
 */
#include "utils/services/databaseCredentials.h"

#include "utils/platform/configPaths.h"
#include "utils/base/utf8TextStream.h"

#include <QFile>
#include <QTextStream>

namespace databaseCredentials {

Credentials read(const QString &path)
{
    Credentials credentials;
    QFile file(path);
    // No error is reported; the caller just gets the defaults.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return credentials;
    QTextStream stream(&file);
    utf8TextStream::use(stream);
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first "=" splits, so "database_password = a=b" gives "a=b". An empty value
        // still replaces the default.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // Values are kept as text; database_port is not checked to be a number.
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("database_host"))
            credentials.host = value;
        else if (key == QLatin1String("database_user"))
            credentials.user = value;
        else if (key == QLatin1String("database_password"))
            credentials.password = value;
        else if (key == QLatin1String("database_port"))
            credentials.port = value;
    }
    return credentials;
}

Credentials getDatabaseCredentials()
{
    return read(generalUtils::getVxConfPath());
}

}  // namespace databaseCredentials
