/*
 * Fills the task catalog with one maker for each recording task type, each a lambda that builds a
 * new task from the TaskConfig it is given, so that the runtime can create a recording from its
 * type alone.
 */
#include "recording/PlrnRecordingTasks.h"

#include <memory>

#include "recording/PlrnCorrelationTask.h"
#include "recording/PlrnG2Task.h"
#include "recording/PlrnIttrTask.h"
#include "recording/PlrnTTTRTask.h"

namespace plrn {

void RegisterRecordingTaskMakers(CPlrnTaskCatalog& registry) {
    registry.Add(TT_T2, [](const TaskConfig& c) { return std::make_shared<CPlrnT2Task>(c); });
    registry.Add(TT_T3, [](const TaskConfig& c) { return std::make_shared<CPlrnT3Task>(c); });
    registry.Add(TT_CO, [](const TaskConfig& c) { return std::make_shared<PlrnCorrelationTask>(c); });
    registry.Add(TT_ITTR_T, [](const TaskConfig& c) { return std::make_shared<CPlrnITTRTTask>(c); });
    registry.Add(TT_ITTR_M, [](const TaskConfig& c) { return std::make_shared<CPlrnITTRMTask>(c); });
    registry.Add(TT_G2, [](const TaskConfig& c) { return std::make_shared<CPlrn2ndOrdCoTask>(c); });
}

}  // namespace plrn
