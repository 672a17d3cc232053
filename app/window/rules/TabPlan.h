// The pages of the main window's tab widget for a model, and the task type
// a start on each page runs. No widgets: the window reads these.
#pragma once

#include <optional>

namespace rules {

// Index of each page; -1 where the model has no such page.
struct TabPlan {
    int devParams = 0, t1 = 1, tttr = 2;
    int ittr = 3;
    int coincidence = 4, countMonitor = 5;
};

// The pages in order: device parameters, T1, TTTR, ITTR (only when the model
// has one), coincidence, count monitor.
TabPlan tabPlan(bool ittrTab);

// The library's task type of a start on page index: the index itself except
// that the TTTR and ITTR pages run their windows' own run modes (when the
// windows exist), the coincidence page runs 4 and the count monitor 40.
int taskTypeOfTab(const TabPlan& plan, int index, std::optional<int> tttrMode, std::optional<int> ittrMode);

}  // namespace rules
