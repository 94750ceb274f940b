// The farm API library: records, module constants, operations and the warning channel.
#pragma once

#include "vx/callback.h"
#include "vx/configOperations.h"
#include "vx/constants.h"
#include "vx/controlOperations.h"
#include "vx/errors.h"
#include "vx/frameRangeOperations.h"
#include "vx/host.h"
#include "vx/job.h"
#include "vx/jobOperations.h"
#include "vx/jobValidator.h"
#include "vx/literal.h"
#include "vx/subjob.h"
#include "vx/vxObject.h"
#include "vx/warnings.h"
#include "vx/work.h"
