// The input rules the TTTR and ITTR windows share: the split-size choices,
// the limits of the stop time, event and cycle counts, period and split
// interval (one function per field, used by the editing slot and by the
// configuration loader alike), the checks of a start, and the progress
// read-outs.
#pragma once

#include <QString>
#include <cstdint>

namespace recording {

inline constexpr double kMaxStatTimeSec = 604080.0;
inline constexpr double kMinStatTimeSec = 0.1;
inline constexpr int kMinSplitMs = 100;
// The split size while splitting is off and the size choice changes.
inline constexpr int kUnsplitSizeMB = 512000;

// "100M" 100, "500M" 500, "1G" 1024, "2G" 2048, "4G" 4096; any other text
// keeps `current`.
int splitSizeFromText(const QString& text, int current);
// Index of a split size in the size choice (100 .. 4096 -> 0 .. 4), -1 for others.
int splitSizeIndex(int sizeMB);

// While typing: a stop time above the largest is set back to it.
double capStatTime(double seconds);
// After editing: narrowed to single precision and held within 0.1 .. 604080 s.
double clampStatTime(double seconds);
// TTTR event stop: truncated, 5000 .. 4294967295.
std::uint64_t clampEventCount(double count);
// ITTR cycle stop: truncated, 1 .. 16777215.
std::uint64_t clampCycleCount(double count);
// ITTR statistics period in us: truncated, 1 .. 4294967295.
std::uint64_t clampPeriodUs(double periodUs);
// Split interval in ms: at least 100.
double clampSplitMs(double ms);

// The period a record can hold: limited to the stop time in us (computed in
// single precision) and to the largest 32-bit signed value.
int recordPeriodUs(double periodUs, float statTimeSec);

// A typed data-file name the library and the worker can use as one plain
// name: not empty, not "." or "..", without "/", "\" or control characters.
bool isPlainFileName(const QString& name);
// An existing folder this program may write into.
bool isWritableFolder(const QString& path);

struct ProgressView {
    int percent;          // 0 .. 100
    QString collectText;  // the acquisition-time read-out
    QString elapsedText;  // the running-time read-out
};
// The read-outs of a progress report: the percentage of the elapsed time of
// the target (0 for a target of 0 or less), the target itself while it is
// below one second and the largest collection time otherwise, both in
// seconds with one decimal, and the elapsed time.
ProgressView progressView(int elapsedMs, float targetSec, int maxCollectMs);

}  // namespace recording
