// The values a kickstart may hold, checked before a run acts on them. A value the run would
// misread is refused as a whole instead: a worker mode of "Service" used to start the worker in
// desktop mode, and a group held as a number turned the run into one that did nothing.
#pragma once

#include "utils/core/registration.h"

#include <QString>
#include <optional>

namespace kickstartValues {

// The registration with its values normalised (the worker mode in lower case), or why it cannot
// be used: a known key whose value is not a text (None counts as absent), a worker mode other than
// service or desktop in any letter case, or a vx_conf key (only the --conf option replaces
// vx.conf; a kickstart naming a file for root to copy over the farm's settings is refused).
struct Checked {
    Registration registration;
    QString problem;  // empty when the registration can be used
};
Checked check(Registration registration);

}  // namespace kickstartValues
