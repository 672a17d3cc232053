/*
 * Computes the page indices, moving the last two pages down by one when there is no ITTR page, and
 * maps a page index to its task type.
 */
#include "app/window/rules/TabPlan.h"

#include "app/core/TaskTypes.h"

namespace rules {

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
    // Without a mode, the TTTR or ITTR page falls through and returns its own index.
    if (index == plan.tttr && tttrMode) return *tttrMode;
    if (index == plan.ittr && ittrMode) return *ittrMode;
    if (index == plan.coincidence) return task::Coincidence;
    if (index == plan.countMonitor) return task::CountMonitor;
    return index;
}

}  // namespace rules
