// Small helpers shared by the tests: files under a temporary directory and the paths of built
// programs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// Writes bytes to root/relativePath, creating folders; returns the full path.
QString writeFile(const QTemporaryDir &root, const QString &relativePath, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// The source tree and the build tree of the project.
QString sourceDir();
QString buildDir();

}  // namespace testsupport
