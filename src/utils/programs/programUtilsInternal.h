// Pieces shared by the files of Program: package identifiers, receipt paths, result helpers.
#pragma once

#include "utils/base/commandRunner.h"

#include <QString>
#include <QStringList>

namespace programUtilsInternal {

// The macOS package identifier of a program: "com.zemtrow." + name.
QString packageIdentifier(const QString &name);

// The folder of the old-style macOS package receipts, as written in commands and log lines.
QString receiptsDir();
// The old receipt folder of a version: /Library/Receipts/<name>-<version>.pkg.
QString oldReceiptPath(const QString &name, const QString &version);

// A captured run of an argument list; never nothing.
CommandResult run(const QStringList &args);

// A captured run with the package tool's messages in English (LC_ALL=C.UTF-8, no LANGUAGE), for
// output that is read, not only logged.
CommandResult runWithEnglishMessages(const QStringList &args);

// A captured msiexec run that, while another installation holds Windows Installer (1618), waits
// and runs again, up to Program::kInstallerBusyAttempts runs in all. The last run's result.
CommandResult runMsiexec(const QStringList &args);

// Text of an error for log lines, each line after the first indented by a tab.
QString indented(const QString &trace);

void logInstallProblem(const QString &packageBaseName, const CommandResult &result);

}  // namespace programUtilsInternal
