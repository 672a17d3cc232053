// The sync period of a coincidence start, from the panel's sync frequency.
#pragma once

// The frequency in Hz: the value times 1e6 (unit 0, "MHZ"), 1e3 (unit 1,
// "KHZ") or 1 (any other unit, "HZ"), formed in double precision and then
// rounded to single precision.
float syncFrequencyHz(double value, int unitIndex);

// The period in ns: ((1 / f) * 1000 * 1000) * 1000, every step in single
// precision, truncated toward zero (80 MHz gives 12, 12.5 MHz gives 80).
// 0 when f is not a positive number or the period does not fit an int.
int syncPeriodNs(float frequencyHz);
