// Percentages of progress bars. A divisor of 0 or less (a total time of 0
// from the form or from a loaded file) gives 0 %, and the value is clamped
// to 0..100 before it is turned into an int.
#pragma once

struct ProgressPercent {
    int percent;  // 0..100
    bool over;    // the unclamped value exceeded 100
};

// Truncated done / total * 100, computed in single precision.
ProgressPercent progressPercent(float done, float total);
