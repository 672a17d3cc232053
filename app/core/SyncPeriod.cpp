/*
 * Converts the panel's sync value and unit to a frequency in Hz, and then to a whole period in
 * nanoseconds.
 */
#include "app/core/SyncPeriod.h"

#include <climits>
#include <cmath>

float syncFrequencyHz(double value, int unitIndex) {
    const double factor = unitIndex == 0 ? 1000000.0 : (unitIndex == 1 ? 1000.0 : 1.0);
    return float(value * factor);
}

int syncPeriodNs(float frequencyHz) {
    if (!(frequencyHz > 0.0f) || !std::isfinite(frequencyHz)) return 0;
    // One rounding to single precision per step.
    float ns = 1.0f / frequencyHz;
    ns = ns * 1000.0f;
    ns = ns * 1000.0f;
    ns = ns * 1000.0f;
    // 2147483648 is 2^31, the first value an int cannot hold.
    if (!std::isfinite(ns) || ns >= 2147483648.0f) return 0;
    return int(ns);
}
