// The measurement tasks of the library, by task type. A task type without a
// maker starts no task (the scheduler returns to idle).
#include "runtime/PlrnTaskCatalog.h"

#include "recording/PlrnRecordingTasks.h"

namespace plrn {

void RegisterStandardTaskMakers(CPlrnTaskCatalog& registry) {
    // T2, T3, ITTR-T, ITTR-M.
    RegisterRecordingTaskMakers(registry);
}

}  // namespace plrn
