// Whether the Python and Perl interpreters on the search path match the product's language APIs,
// checked on Windows after a worker was installed. Widget-free: the finished page shows the texts.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace interpreterCheck {

using Version = QPair<int, int>;  // major, minor
using Versions = QList<Version>;

struct Supported {
    Versions python;
    Versions perl;
};

Versions pythonFallback();  // 3.6 to 3.14
Versions perlFallback();    // 5.26 and 5.42

// The versions the API folder supports: python\vx\_vxMN.pyd files and perl\MN folders; a language
// with none found gets its fallback. An empty folder path gives both fallbacks.
Supported supportedVersions(const QString &apiFolder);

// The first existing API folder of the installed product, or empty.
QString installedApiFolder();

// The version an interpreter printed: digits, a full stop and digits after optional white space.
std::optional<Version> parseVersion(const QString &output);

// "3.6-3.8, 3.13": consecutive minor versions of one major version joined as runs.
QString formatVersions(Versions versions);

// The warning for a language, or nothing when its version is supported.
std::optional<QString> warning(const QString &language, const std::optional<Version> &found,
                               const Versions &supported);

// Runs an interpreter's version question (15-second time-out, both outputs captured); the
// program's output, or nothing when it could not run, timed out or failed.
using Runner = std::function<std::optional<QString>(const QString &program, const QStringList &arguments)>;
std::optional<QString> runInterpreter(const QString &program, const QStringList &arguments);

// Checks Python then Perl; returns the warnings by language name ("Python", "Perl").
QList<QPair<QString, QString>> check(const Supported &supported, const Runner &run = runInterpreter);

}  // namespace interpreterCheck
