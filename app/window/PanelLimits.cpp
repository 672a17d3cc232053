/*
 * Bounds each left-panel entry and derives the plot axis ranges. Most functions are plain clamps.
 * windowBack and gate also cut the value to a multiple of 4 or 8, and xRange and yRange settle an
 * axis maximum against a limit before the minimum.
 */
#include "app/window/PanelLimits.h"

#include <algorithm>

#include "app/views/plot/CustomPlotZoom.h"
#include "app/views/recording/RecordingInputs.h"

namespace panel {

quint32 totalBins(double entered) { return quint32(qBound(65536.0, entered, 1048576.0)); }

int windowBack(double entered) {
    int value = int(qBound(-1.0, entered, 262141.0));
    if (value > 262140) return 262140;
    // Truncation goes toward zero: 1003 becomes 1000, and 262141 is caught above as 262140.
    return value - value % 4;
}

int gate(double entered) {
    int value = entered > 655360.0 ? 655360 : int(entered);
    // There is no lower bound, and truncation goes toward zero for both signs: 1001 becomes 1000,
    // and -9.5 becomes -8.
    return value - value % 8;
}

// The lower bound is the float nearest 0.1.
float singleTime(float entered) { return qBound(0.1f, entered, 2.0f); }

double stopTime(double entered) { return qBound(0.1, entered, recording::kMaxStatTimeSec); }

double maxCounter(double entered) { return std::min(entered, CustomPlotZoom::kMaxCount); }

double loopInterval(double entered) { return qBound(0.1, entered, 100.0); }

float coTotalTime(float entered) { return qBound(0.1f, entered, float(recording::kMaxStatTimeSec)); }

float coLoopInterval(float entered) { return qBound(0.1f, entered, 100.0f); }

float delay(float entered) { return qBound(-kDelayLimit, entered, kDelayLimit); }

int position(int entered, int count) { return count <= 0 ? 0 : qBound(0, entered, count - 1); }

double xLimit(bool timeAxis, double resolutionPs) { return timeAxis ? resolutionPs * kMaxBins : kMaxBins; }

double xAbove(double min, double max) { return min > max ? min + 1 : max; }

double xBelow(double min, double max) { return min > max ? max - 1 : min; }

quint64 yAbove(quint64 min, quint64 max) { return min >= max ? min + 1 : max; }

quint64 yBelow(quint64 min, quint64 max) { return min >= max && max > 0 ? max - 1 : min; }

// With min 10, max 5 and limit 100, top is 11, giving {10, 11}. With limit 8, top is 8 and the
// minimum becomes 7, giving {7, 8}.
Range<double> xRange(double min, double max, double limit) {
    const double top = std::min(xAbove(min, max), limit);
    return {xBelow(min, top), top};
}

// With min and max both 5, the range becomes {5, 6}. With both at 0, it becomes {0, 1}.
Range<quint64> yRange(quint64 min, quint64 max) {
    const quint64 top = std::min(yAbove(min, max), quint64(CustomPlotZoom::kMaxCount));
    return {yBelow(min, top), top};
}

}  // namespace panel
