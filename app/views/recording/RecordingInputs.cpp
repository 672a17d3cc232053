/*
 * Turns the raw values of the TTTR and ITTR forms into the values a run uses. Split-size texts map
 * to megabytes and to combo-box indices, and each numeric field has its own limit. The count and
 * period limits are built from truncated, which cuts a double to an unsigned 64-bit count, and
 * within, which holds that count in a range. recordPeriodUs ties the period to the stop time, two
 * checks judge a typed file name and the save folder, and progressView builds the progress
 * read-outs.
 */
#include "app/views/recording/RecordingInputs.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <limits>

#include "app/core/Progress.h"

namespace recording {

namespace {

// Negative, zero and NaN values all fail `value > 0.0` and give 0; values at or above the 64-bit
// maximum saturate instead of overflowing the cast, so 1e20 gives the maximum and 7.9 gives 7.
std::uint64_t truncated(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// Inclusive bounds; every caller here passes a low bound below its high bound.
std::uint64_t within(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
    return value < low ? low : (value > high ? high : value);
}

}  // namespace

// Exact, case-sensitive matches; the sizes count binary megabytes, so "1G" is 1024.
int splitSizeFromText(const QString& text, int current) {
    if (text == QLatin1String("100M")) return 100;
    if (text == QLatin1String("500M")) return 500;
    if (text == QLatin1String("1G")) return 1024;
    if (text == QLatin1String("2G")) return 2048;
    if (text == QLatin1String("4G")) return 4096;
    return current;
}

// The order of the size choice, the inverse of splitSizeFromText, so a stored 2048 selects entry
// 3.
int splitSizeIndex(int sizeMB) {
    switch (sizeMB) {
        case 100:
            return 0;
        case 500:
            return 1;
        case 1024:
            return 2;
        case 2048:
            return 3;
        case 4096:
            return 4;
        default:
            return -1;
    }
}

double capStatTime(double seconds) { return seconds > kMaxStatTimeSec ? kMaxStatTimeSec : seconds; }

// Narrowing first means the result is what single precision holds, so 0.1 comes back as the float
// nearest 0.1; NaN fails `>=` and yields the minimum.
double clampStatTime(double seconds) {
    const float narrowed = static_cast<float>(seconds);
    if (!(narrowed >= static_cast<float>(kMinStatTimeSec))) return kMinStatTimeSec;
    if (narrowed > static_cast<float>(kMaxStatTimeSec)) return kMaxStatTimeSec;
    return narrowed;
}

// For example 1200.9 truncates to 1200 and is then raised to 5000.
std::uint64_t clampEventCount(double count) { return within(truncated(count), 5000, 4294967295ULL); }

std::uint64_t clampCycleCount(double count) { return within(truncated(count), 1, 16777215); }

std::uint64_t clampPeriodUs(double periodUs) { return within(truncated(periodUs), 1, 4294967295ULL); }

double clampSplitMs(double ms) { return ms < kMinSplitMs ? kMinSplitMs : ms; }

// Worked case: a stop time of 2.5 s gives 2500000 us, so a period of 3000000.7 us becomes 2500000,
// while 1500.9 us stays within and truncates to 1500.
int recordPeriodUs(double periodUs, float statTimeSec) {
    const float stopUs = statTimeSec * 1000.0f * 1000.0f;
    double period = std::trunc(periodUs);
    if (static_cast<float>(periodUs) > stopUs) period = std::trunc(static_cast<double>(stopUs));
    if (period > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (period < 0.0) return 0;
    return static_cast<int>(period);
}

// Every character is checked, so a separator anywhere, as in "a/b", rejects the name and keeps the
// file inside the chosen folder.
bool isPlainFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isWritableFolder(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.isDir() && info.isWritable();
}

// Worked case: elapsedMs 1500, target 2 s and largest collection 2340 ms give the read-outs "2.3"
// and "1.5"; a target of 0.5 s shows "0.5" instead. The percentage comes from progressPercent with
// both times in milliseconds.
ProgressView progressView(int elapsedMs, float targetSec, int maxCollectMs) {
    ProgressView view;
    view.percent = progressPercent(static_cast<float>(elapsedMs), targetSec * 1000.0f).percent;
    const double shown = targetSec < 1.0f ? static_cast<double>(targetSec) : maxCollectMs / 1000.0;
    view.collectText = QString::number(shown, 'f', 1);
    view.elapsedText = QString::number(elapsedMs / 1000.0, 'f', 1);
    return view;
}

}  // namespace recording
