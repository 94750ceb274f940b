// Statements run through the PostgreSQL client program that comes with the product. Values such
// as a user name are handed to psql as variables (-v name=value) and the statement text, read from
// standard input, names them as :'name' (a literal) or :"name" (an identifier): psql quotes them
// itself, so no value is ever pasted into the text of a statement.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace psqlClient {

struct Access {
    QString program;                              // the client program (pgsql/bin/psql under the product)
    QString port = QStringLiteral("50055");
    QString database = QStringLiteral("zmt");
    QString host;                                 // empty: the client's default (its socket folder)
};

struct Result {
    bool ran = false;       // the client could be started and finished
    int exitCode = -1;
    QString output;         // standard output, trimmed
    QString error;          // standard error, or why the client could not run

    bool succeeded() const { return ran && exitCode == 0; }
};

// The arguments of one run as the database user, without the statement.
QStringList arguments(const Access &access, const QString &databaseUser, const QMap<QString, QString> &variables);

// Runs one statement as the database user, fed on standard input, with the variables it names.
// The run stops at the first error, so a failed statement is a non-zero exit status.
Result run(const Access &access, const QString &databaseUser, const QString &statement,
           const QMap<QString, QString> &variables = {});

// Runs a statement without variables as "-c" on the command line with the options "-At".
Result runCommand(const Access &access, const QString &databaseUser, const QString &statement);

}  // namespace psqlClient
