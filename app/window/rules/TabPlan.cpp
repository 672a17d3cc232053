#include "TabPlan.h"

namespace rules {

namespace {

constexpr int kCoincidenceTask = 4;
constexpr int kCountMonitorTask = 40;

}  // namespace

TabPlan tabPlan(bool ittrTab) {
    TabPlan plan;
    if (!ittrTab) {
        plan.ittr = -1;
        plan.coincidence = 3;
        plan.countMonitor = 4;
    }
    return plan;
}

int taskTypeOfTab(const TabPlan& plan, int index, std::optional<int> tttrMode, std::optional<int> ittrMode) {
    if (index < 0) return index;
    if (index == plan.tttr && tttrMode) return *tttrMode;
    if (index == plan.ittr && ittrMode) return *ittrMode;
    if (index == plan.coincidence) return kCoincidenceTask;
    if (index == plan.countMonitor) return kCountMonitorTask;
    return index;
}

}  // namespace rules
