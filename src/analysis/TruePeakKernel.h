#pragma once

namespace quorvale::detail
{

// The largest |y| over the interpolated values of `count` new samples. `samples` holds, oldest
// first, the 11 samples before the first new one and then the new ones; `phases` points at
// `phaseCount` (4 or 2) rows of 12 taps (tap k multiplies the k-th newest sample). Each y is summed
// over k = 0..11 in that order with separate multiplies and adds, so every machine and every code
// path gives the same bits. Values that are not numbers are passed over, as std::max would. Starts
// from `peak`.
double truePeakOfBlock(const double* samples, int count, const double* phases, int phaseCount, double peak);

// The same computed one value at a time (the reference the vectorised path is tested against).
double truePeakOfBlockPlain(const double* samples, int count, const double* phases, int phaseCount,
                            double peak);

// Widens `count` samples to double into `out` and answers max(peak, largest |sample|), skipping
// values that are not numbers.
double widenAndPeak(const float* in, double* out, int count, double peak);

} // namespace quorvale::detail
