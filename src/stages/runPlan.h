// What a headless run would do, worked out without doing any of it: the components it would
// download (and which stored packages it would reuse), uninstall, install or leave alone, the
// versions before and after, and the vx.conf settings it would write. The choices come from the
// same stage code the run uses, so a plan and the run that follows cannot disagree.
#pragma once

#include "stages/runReport.h"
#include "utils/core/registration.h"

#include <QString>
#include <optional>

namespace runPlan {

struct Outcome {
    runReport::RunReport plan;  // planned is set; every action's result is "planned"
    std::optional<int> failure;  // the status the run would end with at once (no usable manifest, ...)
};

// Reads what is installed and what is in the storage directory; writes nothing, fetches nothing
// and runs no package tool other than its queries.
Outcome compute(const Registration &registration, const QString &vksPath);

// The plan as lines for a person.
QString text(const runReport::RunReport &plan);

}  // namespace runPlan
