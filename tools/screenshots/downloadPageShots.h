// The download page after a finished round with one damaged component, in both themes.
#pragma once

#include <QString>

bool saveDownloadPageStates(const QString &dir);
