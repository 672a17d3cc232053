// The limits of the left panel's entries, one function per field. The
// editing slots and the configuration loader both pass a value through the
// same function, so a value read from a file ends where a typed one would.
#pragma once

#include <QtGlobal>

namespace panel {

inline constexpr double kMaxBins = 1048576.0;  // x axis in bins
inline constexpr float kDelayLimit = 1000.0f;  // ns, either sign

// T1 bin count: 65536 .. 1048576.
quint32 totalBins(double entered);
// Window-back (ns): -1 .. 262140, cut down to a multiple of 4.
int windowBack(double entered);
// Gate width and delay (ns): up to 655360, cut down to a multiple of 8.
int gate(double entered);
// Single acquisition time (s), in single precision: 0.1 .. 2.0.
float singleTime(float entered);
// Total acquisition time (s): 0.1 .. 604080.
double stopTime(double entered);
// Maximum count: up to 4294967295.
double maxCounter(double entered);
// Repeat interval (s): 0.1 .. 100.
double loopInterval(double entered);
// Coincidence statistics time (s), in single precision: 0.1 .. 604080.
float coTotalTime(float entered);
// Coincidence repeat interval (s), in single precision: 0.1 .. 100.
float coLoopInterval(float entered);
// Channel delay (ns): -1000 .. 1000.
float delay(float entered);
// A list position: 0 .. count - 1 (0 for an empty list).
int position(int entered, int count);
// Largest x value: the bin limit, times the resolution (ps) on a time axis.
double xLimit(bool timeAxis, double resolutionPs);

// Axis ranges. An x maximum below the minimum becomes minimum + 1, an x
// minimum above the maximum becomes maximum - 1; a y maximum not above the
// minimum becomes minimum + 1, a y minimum not below a non-zero maximum
// becomes maximum - 1.
double xAbove(double min, double max);
double xBelow(double min, double max);
quint64 yAbove(quint64 min, quint64 max);
quint64 yBelow(quint64 min, quint64 max);

template <class T>
struct Range {
    T min;
    T max;
};
// Both ends of a range read together: the maximum first (at most the
// limit), then the minimum against it.
Range<double> xRange(double min, double max, double limit);
Range<quint64> yRange(quint64 min, quint64 max);

}  // namespace panel
