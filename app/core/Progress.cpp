/*
 * Turns done and total into a truncated whole percent, clamped to 0..100, flagging overshoot.
 */
#include "app/core/Progress.h"

#include <cmath>

ProgressPercent progressPercent(float done, float total) {
    if (!(total > 0.0f)) return {0, false};
    const float raw = std::trunc(done / total * 100.0f);
    if (!(raw >= 0.0f)) return {0, false};  // negative or NaN
    // For example, done 3 and total 2 give raw 150, returned as {100, true}.
    if (raw > 100.0f) return {100, true};
    return {int(raw), false};
}
