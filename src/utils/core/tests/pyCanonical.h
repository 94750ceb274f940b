// The canonical text of a plain-data value (see support/pyCanonical.py): equal texts from python3
// and from the installer's readers mean equal values, types included.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace testsupport {

QString canonical(const QVariant &value);

// Runs python3 with a script of src/tests/support and its arguments; returns standard output.
// Fails the calling test (through an exception) when python3 cannot run or the script fails.
QByteArray runPythonSupport(const QString &script, const QStringList &arguments);

}  // namespace testsupport
