// The finished page after an install and after an uninstall, in both themes, at the wizard's own
// size and at its minimum size.
#pragma once

#include <QString>

bool saveFinishedPageStates(const QString &dir);
