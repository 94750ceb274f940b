// The install page mid-run with one failed row and at the end, in both themes.
#pragma once

#include <QString>

bool saveInstallPageStates(const QString &dir);
