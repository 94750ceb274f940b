// Screenshots of the welcome page in each state of its search for a newer installer, against
// download areas served on loopback by python's http.server.
#pragma once

#include <QString>

// Saves intro-<theme>-<state>-<w>x<h>.png in `dir`; false when a grab or the server failed.
bool saveIntroPageStates(const QString &dir);
