// The recording tasks' makers for the task runtime.
#pragma once

#include "runtime/PlrnTaskCatalog.h"

namespace plrn {

// T2, T3, ITTR-T and ITTR-M.
void RegisterRecordingTaskMakers(CPlrnTaskCatalog& registry);

}  // namespace plrn
