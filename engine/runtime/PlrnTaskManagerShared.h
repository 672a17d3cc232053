// What the task manager's files share: the groups of run modes and the
// waits of the scheduler thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "runtime/PlrnTaskManager.h"

namespace plrn::taskmanager {

using namespace std::chrono_literals;

// Waits of the scheduler thread.
constexpr auto kIdleStopWait = 10s;
constexpr auto kPauseStartWait = 2s;
constexpr auto kShutdownTaskWait = 30s;
constexpr auto kShutdownPoolWait = 5s;
constexpr auto kStopOneSettle = 100ms;

inline bool IsTttrGroup(std::int32_t mode) {
    return mode == RM_T2 || mode == RM_T3 || mode == RM_CO || mode == RM_G2;
}
inline bool IsIttrGroup(std::int32_t mode) { return mode == RM_ITTR_T || mode == RM_ITTR_M; }
inline bool IsPausableMode(std::int32_t mode) {
    return mode == RM_T1 || mode == RM_ITTR_T || mode == RM_ITTR_M || mode == RM_G2;
}

}  // namespace plrn::taskmanager
