// The recording tasks' makers for the task runtime.
#pragma once

#include "runtime/PlrnTaskCatalog.h"

namespace plrn {

// T2, T3, live coincidence, ITTR-T, ITTR-M and the second-order correlation
// recording.
void RegisterRecordingTaskMakers(CPlrnTaskCatalog& registry);

}  // namespace plrn
