// The component selection page and its two dialogs, in both themes.
#pragma once

#include <QString>

bool saveComponentPageStates(const QString &dir);
