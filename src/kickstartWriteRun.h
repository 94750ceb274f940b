// --write-kickstart PATH key=value...: writes a kickstart from the command line through the
// installer's own writer, so fleet tools never hand-craft pickles.
#pragma once

#include <QString>
#include <QStringList>

namespace kickstartWriteRun {

// Writes the kickstart of the given assignments ("vx_supervisor=render-sup", one per kickstart
// key; keys not given are written empty) to path. Returns the exit status: 0 when written, 2 when
// an assignment is not key=value, names a key a kickstart does not hold, gives a key twice or
// holds a component list that does not read back, or when the file cannot be written (the reason
// goes to standard error).
int run(const QString &path, const QStringList &assignments);

}  // namespace kickstartWriteRun
