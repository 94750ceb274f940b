// Fixture of the recorded Program tests: a temporary root for every fixed OS path, a recording
// command runner, the Windows API stand-in, and the distribution named by a fake os-release.
#pragma once

#include "recordedMachineTest.h"

#include "tests/support/tempRoot.h"
#include "utils/base/platform.h"

#include <QDir>

class ProgramTest : public RecordedMachineTest {
protected:
    // The host's /etc/os-release, as Ubuntu, Debian or CentOS name themselves.
    void distribution(const QString &name, const QString &version, const QString &id)
    {
        testsupport::writeFile(root, QStringLiteral("etc/os-release"),
                               QStringLiteral("NAME=\"%1\"\nVERSION_ID=\"%2\"\nID=%3\n")
                                   .arg(name, version, id)
                                   .toUtf8());
    }
    void ubuntu() { distribution(QStringLiteral("Ubuntu"), QStringLiteral("22.04"), QStringLiteral("ubuntu")); }
    void debian() { distribution(QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"), QStringLiteral("debian")); }
    void centos(const QString &version = QStringLiteral("7.9"))
    {
        distribution(QStringLiteral("CentOS Linux"), version, QStringLiteral("centos"));
    }

    // A file below the temporary root, for a path as the machine names it.
    QString makeFile(const QString &absolutePath, const QByteArray &bytes = QByteArray("x"))
    {
        return testsupport::writeFile(root, absolutePath.mid(1), bytes);
    }

    // The recorded commands whose display text matches.
    QStringList recorded(const QString &pattern) const
    {
        return runner.texts().filter(QRegularExpression(pattern));
    }
};
